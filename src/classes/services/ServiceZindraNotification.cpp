#include "classes/services/ServiceZindraNotification.h"

#include <cmath>
#include <memory>
#include <utility>

#include "classes/CoreModelLocator.h"
#include "classes/connectors/ConnecterSetting.h"
#include "classes/connectors/ConnecterZindraNotification.h"
#include "classes/events/ZindraGetNotificationEvent.h"
#include "classes/parameters/ServiceGetZindraNotificationByUser.h"
#include "classes/parameters/ServiceZindraNotificationParameter.h"
#include "classes/services/ZindraReply.h"
#include "common/ValueConvert.h"
#include "platform/Log.h"

namespace corelib {

namespace convert = common::convert;

namespace {

// Attaching in startRequest and detaching in fetchResult must name the same handler, hence one
// constant for both.
constexpr const char* kResultHandler = "zindraNotificationResult";

// A notice of a reply; the read mark of a notice from the server is false.
ZindraNotification fromJson(const nlohmann::json& v) {
    // The arguments go by position, and the two ids have the same type, so swapping them would
    // still compile.
    return ZindraNotification(convert::toInt(convert::member(v, "mn_id")), convert::toInt(convert::member(v, "crs_id")),
                              convert::toFieldText(convert::member(v, "mn_message")),
                              convert::toNumber(convert::member(v, "mn_created")),
                              convert::toFieldText(convert::member(v, "mn_created_by")), false);
}

}  // namespace

ServiceZindraNotification::ServiceZindraNotification(std::string databasePrefix, std::string refreshTokenUrl)
    : CoreService(std::move(databasePrefix), std::move(refreshTokenUrl)) {}

std::string ServiceZindraNotification::builtInUrl(const char* path) {
    // The slash after the port is added here, so path is given without a leading one. The host is
    // read at each call, not kept.
    return "http://" + CoreModelLocator::instance().ACCOUNT_SERVER_HOST() + ":8080/" + path;
}

// The caller must have set the parameter record already, since sending is the last step here. The
// handlers are attached before it so that an outcome cannot arrive without a receiver.
void ServiceZindraNotification::startRequest(Fetch fetch, const std::string& url) {
    httpService().url = url;
    attachInvokeHandler();
    // fetch is captured by value because the reply comes after this method has returned; the
    // handler also holds this and is valid only as long as the service is.
    httpService().attach<HttpServiceResultEvent>(
        HttpServiceResultEvent::RESULT, kResultHandler,
        [this, fetch](const HttpServiceResultEvent& e) { fetchResult(fetch, e); });
    attachFaultHandler();
    send();
}

void ServiceZindraNotification::getOnlineZindraNotificationById(const std::string& p_app_id,
                                                                const std::string& p_app_secret, int32_t p_mn_id,
                                                                const std::string& p_url) {
    setServiceParameter(std::make_shared<ServiceZindraNotificationParameter>(p_app_id, p_app_secret, p_mn_id));
    startRequest(Fetch::ById, p_url.empty() ? builtInUrl(NOTIFICATION_BY_ID_PATH) : p_url);
}

void ServiceZindraNotification::getLatestZindraNotificationByUser(const std::string& p_app_id,
                                                                  const std::string& p_app_secret,
                                                                  int32_t p_user_id, const std::string& p_url) {
    const double latest = ConnecterZindraNotification(databasePrefix()).getLatestTimestamp();
    platform::log("latestTimestamp = " + parameterText(latest));
    if (std::isnan(latest)) {
        ConnecterSetting settings(databasePrefix());
        const auto stored = settings.getProperty(ConnecterZindraNotification::LATEST_GET_TIMESTAMP_KEY);
        if (!stored) {
            // The time could be neither read nor made: the core database
            // cannot be used, and a failed read is never "nothing new".
            platform::log("Error : the last fetch time of the notices cannot be read" +
                          (settings.lastError().empty() ? std::string() : ": " + settings.lastError()));
            announceFault(LOCAL_WRITE_ERROR_TEXT);
            return;
        }
        // A stored time that is not a number: nothing is asked for this
        // time, and the time starts again from now, as a new one does, so
        // that the next fetch asks the server again.
        platform::log("Error : the last fetch time of the notices \"" + stored->value +
                      "\" is not a number; it starts again from now");
        if (!ConnecterZindraNotification(databasePrefix()).setTimestamp())
            platform::log("Error : the last fetch time of the notices cannot be set");
        dispatchEvent(ZindraGetNotificationEvent(std::vector<ZindraNotification>{}));  // at once, as without a time
        return;
    }
    setServiceParameter(
        std::make_shared<ServiceGetZindraNotificationByUser>(p_app_id, p_app_secret, p_user_id, latest / 1000.0));
    startRequest(Fetch::Latest, p_url.empty() ? builtInUrl(LATEST_NOTIFICATION_PATH) : p_url);
}

void ServiceZindraNotification::fetchResult(Fetch fetch, const HttpServiceResultEvent& event) {
    // The next request attaches its own handler under this key, so this one is taken off first.
    // fetch is a by-value parameter and stays usable even if detaching destroys the handler it
    // came from.
    httpService().detach(HttpServiceResultEvent::RESULT, kResultHandler);
    setLoading(false);
    std::vector<ZindraNotification> notices;
    // settle calls this lambda before it returns, so capturing the locals by reference is sound.
    // It is reached only for a reply of code 200, and a returned text becomes the fault.
    auto fault = ZindraReply::settle(event.body, [&](const ZindraReply& reply) -> std::optional<std::string> {
        const auto& list = reply.list("zindra_notification");
        if (fetch == Fetch::ById) {
            // A success without a notice stores nothing.
            if (list.empty()) return std::nullopt;
            // Only the first element counts for a fetch by id; further ones are ignored.
            notices.push_back(fromJson(list.front()));
        } else {
            notices.reserve(list.size());
            for (const auto& v : list) notices.push_back(fromJson(v));
        }
        // The notices are stored before the fetch time moves on. In the other order a failed
        // insert would leave a newer time behind, and the next fetch would no longer ask for the
        // notices just lost. An empty list from a latest fetch still goes through both steps, so
        // the time advances then too.
        ConnecterZindraNotification store(databasePrefix());
        if (!store.insertNotification(notices)) return LOCAL_WRITE_ERROR_TEXT;
        if (fetch == Fetch::Latest && !store.setTimestamp()) return LOCAL_WRITE_ERROR_TEXT;
        return std::nullopt;
    });
    if (fault) {
        announceFault(*fault);
        return;
    }
    // The notices are moved into the event, so the local list must not be used after this.
    dispatchEvent(ZindraGetNotificationEvent(std::move(notices)));
}

std::optional<ZindraNotification> ServiceZindraNotification::getZindraNotificationOfflineById(int32_t mn_id) {
    // The connecter is a temporary that ends with this statement, as in the calls below, so the
    // service holds none between calls.
    return ConnecterZindraNotification(databasePrefix()).getZindraNotificationById(mn_id);
}

std::vector<ZindraNotification> ServiceZindraNotification::getOfflineZindraNotificationList() {
    return ConnecterZindraNotification(databasePrefix()).getZindraNotifications();
}

int32_t ServiceZindraNotification::numberOfUnreadNotification() {
    return ConnecterZindraNotification(databasePrefix()).getNumberOfUnreadNotification();
}

bool ServiceZindraNotification::markAllAsRead() { return ConnecterZindraNotification(databasePrefix()).markAllAsRead(); }

bool ServiceZindraNotification::deleteZindraNotification(const std::vector<ZindraNotification>& notifications) {
    return ConnecterZindraNotification(databasePrefix()).deleteZindraNotification(notifications);
}

}  // namespace corelib
