/*
 * Runs two sign-in calls over the request channel of CoreService: one validates a user with the
 * app's credentials, the other signs in with a token already obtained. Both finish in result(),
 * which lets SignInReply settle the reply and announces either the user or a fault. The handlers
 * are attached on each call because the base detaches its own once they have run.
 */
#include "classes/services/ServiceExternalAuthenication.h"

#include <memory>
#include <utility>

#include "classes/CoreModelLocator.h"
#include "classes/SystemData.h"
#include "classes/events/ExternalAuthenicationResultEvent.h"
#include "classes/parameters/ServiceSignInByTokenParameter.h"
#include "classes/parameters/ServiceValidateTVUUserParameter.h"
#include "classes/services/ServiceReply.h"
#include "classes/services/SignInReply.h"

namespace corelib {

ServiceExternalAuthenication::ServiceExternalAuthenication(std::string databasePrefix, std::string refreshTokenUrl)
    : CoreService(std::move(databasePrefix), std::move(refreshTokenUrl)) {}

void ServiceExternalAuthenication::attachResultHandler() {
    httpService().attach<HttpServiceResultEvent>(HttpServiceResultEvent::RESULT, "externalAuthenicationResult",
                                                 [this](const HttpServiceResultEvent& e) { result(e); });
}

void ServiceExternalAuthenication::validateTVUUser(const std::string& p_app_id, const std::string& p_app_secret,
                                                   const std::string& p_username,
                                                   const std::string& p_user_display_name, int32_t p_fac_id,
                                                   const std::string& p_access_token, const std::string& p_url) {
    setLoading(true);
    httpService().url = p_url.empty() ? CoreModelLocator::instance().builtInValidateTVUUserUrl() : p_url;
    attachInvokeHandler();
    attachResultHandler();
    attachFaultHandler();
    setServiceParameter(std::make_shared<ServiceValidateTVUUserParameter>(
        p_app_id, p_app_secret, p_username, p_user_display_name, p_fac_id, p_access_token));
    send();
}

void ServiceExternalAuthenication::signInByToken(const std::string& p_api_app_id, const Token& p_token,
                                                 const std::string& p_url, const std::string& p_user_thumbnail_url) {
    setLoading(true);
    // The token must be in place before send(), which tests its status and stamps it on the
    // request. Setting it also lifts the block that an unreadable stored token puts on sending.
    setToken(p_token);
    // Kept in the object because the reply arrives after this method has returned; result() hands
    // it to settle().
    pictureBase_ = p_user_thumbnail_url;
    httpService().url = p_url.empty() ? CoreModelLocator::instance().builtInSignInByTokenUrl() : p_url;
    attachResultHandler();
    attachFaultHandler();
    setServiceParameter(
        std::make_shared<ServiceSignInByTokenParameter>("", "", p_api_app_id, SystemData::UID(), SystemData::OS()));
    send();
}

void ServiceExternalAuthenication::result(const HttpServiceResultEvent& event) {
    setLoading(false);
    auto outcome = SignInReply(event.body, event.status).settle(databasePrefix(), pictureBase_, CONNECTION_ERROR_TEXT);
    // A reply that came in as a "result" can still fail to sign in: without a user, the outcome's
    // fault text is announced and no result event follows.
    if (!outcome.user) {
        announceFault(outcome.fault);
        return;
    }
    dispatchEvent(ExternalAuthenicationResultEvent(std::move(*outcome.user)));
}

}  // namespace corelib
