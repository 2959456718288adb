#include "classes/services/ServiceLogin.h"

#include <cmath>
#include <memory>
#include <utility>

#include "classes/CoreModelLocator.h"
#include "classes/SystemData.h"
#include "classes/connectors/ConnecterUser.h"
#include "classes/events/CheckLoginResultEvent.h"
#include "classes/events/LoginResultEvent.h"
#include "classes/parameters/ServiceFacebookLoginParameter.h"
#include "classes/parameters/ServiceLoginCheckParameter.h"
#include "classes/parameters/ServiceLoginParameter.h"
#include "classes/services/ServiceReply.h"
#include "classes/services/SignInReply.h"
#include "common/ValueConvert.h"
#include "platform/WallClock.h"

namespace corelib {

namespace {

constexpr const char* kSignInHandler = "signInResult";
constexpr const char* kCheckHandler = "checkLoginResult";

}  // namespace

ServiceLogin::ServiceLogin(std::string databasePrefix, std::string refreshTokenUrl)
    : CoreService(std::move(databasePrefix), std::move(refreshTokenUrl)) {}

// signIn picks the reply handler: true leads to signInResult, for both kinds of sign-in, and false
// to checkLoginResult. The two handler names differ so that each of these methods can detach its
// own.
void ServiceLogin::attachHandlers(bool signIn) {
    attachInvokeHandler();
    if (signIn) {
        httpService().attach<HttpServiceResultEvent>(HttpServiceResultEvent::RESULT, kSignInHandler,
                                                     [this](const HttpServiceResultEvent& e) { signInResult(e); });
    } else {
        httpService().attach<HttpServiceResultEvent>(HttpServiceResultEvent::RESULT, kCheckHandler,
                                                     [this](const HttpServiceResultEvent& e) { checkLoginResult(e); });
    }
    attachFaultHandler();
}

void ServiceLogin::login(const std::string& p_app_id, const std::string& p_app_secret, const std::string& p_username,
                         const std::string& p_password, const std::string& p_url,
                         const std::string& p_user_thumbnail_url) {
    setLoading(false);
    // Assigned even when empty, unlike in loginByFacebook: a login without a picture base clears
    // the one remembered earlier.
    pictureBase_ = p_user_thumbnail_url;
    connectionErrorText_ = LOGIN_CONNECTION_ERROR_TEXT;
    httpService().url = p_url.empty() ? CoreModelLocator::instance().builtInSignInUrl() : p_url;
    attachHandlers(true);
    setServiceParameter(std::make_shared<ServiceLoginParameter>(p_app_id, p_app_secret, p_username, p_password,
                                                                SystemData::UID(), SystemData::OS()));
    send();
}

void ServiceLogin::loginByFacebook(const std::string& p_app_id, const std::string& p_app_secret,
                                   const std::string& p_facebook_id, const std::string& p_user_display_name,
                                   const std::string& p_user_email, const std::string& p_url,
                                   const std::string& p_user_thumbnail_url) {
    // An empty argument keeps the remembered base: after a login with base "A", a Facebook sign-in
    // without one still uses "A".
    if (!p_user_thumbnail_url.empty()) pictureBase_ = p_user_thumbnail_url;
    connectionErrorText_ = CONNECTION_ERROR_TEXT;
    // Taken as given: unlike in login, an empty address is not replaced by a built-in one.
    httpService().url = p_url;
    attachHandlers(true);
    setServiceParameter(std::make_shared<ServiceFacebookLoginParameter>(
        p_app_id, p_app_secret, p_user_display_name, p_facebook_id, p_user_email, SystemData::UID(), SystemData::OS()));
    send();
}

void ServiceLogin::signInResult(const HttpServiceResultEvent& event) {
    // Detached before anything is announced: a listener may start another sign-in at once, and
    // detaching afterwards would remove the handler which that call has just attached.
    httpService().detach(HttpServiceResultEvent::RESULT, kSignInHandler);
    setLoading(false);
    auto outcome = SignInReply(event.body, event.status).settle(databasePrefix(), pictureBase_, connectionErrorText_);
    // The missing user is what marks a failed sign-in; the fault text is read in that case alone.
    if (!outcome.user) {
        announceFault(outcome.fault);
        return;
    }
    dispatchEvent(LoginResultEvent(std::move(*outcome.user)));
}

void ServiceLogin::checkLogin(const std::string& p_app_id, const std::string& p_app_secret, int32_t p_user_id,
                              const std::string& p_url) {
    setLoading(false);
    httpService().url = p_url.empty() ? CoreModelLocator::instance().builtInCheckSignInUrl() : p_url;
    attachHandlers(false);
    setServiceParameter(std::make_shared<ServiceLoginCheckParameter>(p_app_id, p_app_secret, p_user_id,
                                                                     SystemData::UID(), SystemData::OS()));
    send();
}

void ServiceLogin::checkLoginResult(const HttpServiceResultEvent& event) {
    httpService().detach(HttpServiceResultEvent::RESULT, kCheckHandler);
    setLoading(false);
    ServiceReply reply(event.body);
    if (!reply.hasCode()) {
        announceFault(CONNECTION_ERROR_TEXT);
        return;
    }
    if (!reply.codeIs(200)) {
        announceFault("Error : " + reply.text("statusCode") + " : " + reply.message());
        return;
    }
    dispatchEvent(CheckLoginResultEvent(common::convert::toFlag(reply.member("active"))));
}

void ServiceLogin::loginAsGuest() {
    const double now = platform::WallClock::nowMs();
    // Cut to a whole number because to_string on a double would append decimals: 1700000000123.7
    // gives the name "guest1700000000123".
    const long long wholeMs = static_cast<long long>(std::floor(now));
    User guest(0, "guest" + std::to_string(wholeMs), "Guest", {}, false, {}, {}, false, now, now, {}, {}, {}, {}, true,
               false, 0, now, {});
    // Stored before it is announced, so a listener that reads the database during the event
    // already finds the guest there.
    if (!ConnecterUser(databasePrefix()).insertUser(guest)) {
        announceFault(LOCAL_WRITE_ERROR_TEXT);
        return;
    }
    dispatchEvent(LoginResultEvent(std::move(guest)));
}

void ServiceLogin::logout() { clearData(); }

bool ServiceLogin::updateActivation(int32_t p_user_id) {
    return ConnecterUser(databasePrefix()).updateUserActivation(p_user_id);
}

std::optional<User> ServiceLogin::getLoggedInUser() { return ConnecterUser(databasePrefix()).readUser(); }

}  // namespace corelib
