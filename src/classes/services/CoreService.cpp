/*
 * Sends a web request under the stored access token and turns its failures into events. send()
 * first looks at the token: it posts the form at once, refreshes the token first, signs the
 * learner out or refuses to send. A fault of the channel returns to serviceErrorEvent, which may
 * start one refresh and have the same record sent again. Both ways into a refresh end in
 * onRefreshTokenResult or onRefreshTokenFault, which tell the cases apart by forcedCheck_ and
 * retried419_.
 */
#include "classes/services/CoreService.h"

#include <exception>
#include <utility>

#include "classes/CoreModelLocator.h"
#include "classes/connectors/ConnecterToken.h"
#include "classes/events/ServiceInvokeEvent.h"
#include "classes/events/TokenExpiredEvent.h"
#include "classes/services/CoreDataClearing.h"
#include "classes/services/ServiceReply.h"
#include "classes/services/ServiceToken.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"

namespace corelib {

namespace {

// Ends an earlier refresh: it calls nobody and sends nothing more, and the
// object goes on the next turn of the loop, as it may be the source of the
// notification being handled.
void retire(std::unique_ptr<ServiceToken> old) {
    if (!old) return;
    // Listeners go before cancel(), so nothing the cancelling might announce can reach this
    // service.
    old->removeAllEventListeners();
    old->cancel();
    if (!platform::RunLoop::hasCurrent()) return;  // it goes now
    // The closure does nothing but own the object until the loop drops it. A shared_ptr keeps the
    // closure copyable, which a captured unique_ptr would not.
    platform::RunLoop::current().post([keep = std::shared_ptr<ServiceToken>(std::move(old))] {});
}

}  // namespace

CoreService::CoreService(std::string databasePrefix, std::string refreshTokenUrl)
    : databasePrefix_(std::move(databasePrefix)), refreshTokenUrlArgument_(std::move(refreshTokenUrl)) {
    ConnecterToken tokens(databasePrefix_);
    token_ = tokens.getToken();
    // An absent token has two meanings: none stored, or a failed read, which leaves an error text.
    // send() posts without a token in the first case and refuses in the second.
    tokenUnreadable_ = !token_ && !tokens.lastError().empty();
}

CoreService::~CoreService() = default;

// The header is worked out anew on each call, so a request after a refresh carries the new token,
// and one without a sendable token drops the header left by an earlier one.
HttpService& CoreService::httpService() {
    if (token_ && token_->sendable())
        channel_.setHeader("Authorization", "Bearer " + token_->tkn_access_token);
    else
        channel_.removeHeader("Authorization");
    return channel_;
}

void CoreService::setServiceParameter(std::shared_ptr<const ServiceParameter> parameter) {
    parameter_ = std::move(parameter);
}

// The handler detaches itself at its first event, so it has to be attached again before a later
// request that should be announced.
void CoreService::attachInvokeHandler() {
    channel_.attach<HttpServiceEvent>(HttpServiceEvent::INVOKE, INVOKE_HANDLER,
                                      [this](const HttpServiceEvent& e) { serviceInvokeEvent(e); });
}

void CoreService::attachFaultHandler() {
    channel_.attach<HttpServiceFaultEvent>(HttpServiceFaultEvent::FAULT, FAULT_HANDLER,
                                           [this](const HttpServiceFaultEvent& e) { serviceErrorEvent(e); });
}

void CoreService::send() {
    // Each send() may answer one 419 with a refresh and a resend.
    retried419_ = false;
    platform::log("SEND REQUEST TO URL : " + channel_.url);
    if (!token_ && tokenUnreadable_) {
        // Sent without its token the request would be refused, and that
        // refusal would sign the learner out and empty the core database.
        platform::log("Error : the stored token cannot be read; nothing is sent");
        // The fault is announced from the loop, after send() has returned, not from inside the
        // call.
        pendingFault_ = platform::RunLoop::current().setTimeout(0, [this] { announceFault(LOCAL_WRITE_ERROR_TEXT); });
        return;
    }
    if (!token_) {
        platform::log("[NON-SSL] allow to send request immediately");
        sendRequest();
        return;
    }
    // Tested before the status, so a token that cannot be sent leads to neither a refresh nor a
    // sign-out here.
    if (!token_->sendable()) {
        // Its line breaks or blanks would become headers of their own.
        platform::log("Error : the token holds characters that cannot be sent; nothing is sent");
        pendingFault_ = platform::RunLoop::current().setTimeout(0, [this] { announceFault(LOCAL_WRITE_ERROR_TEXT); });
        return;
    }
    switch (token_->status()) {
        case Token::EXPIRED:
            platform::log("[SSL] refresh token expired clear data and kick off");
            forcedSignOut();
            return;
        case Token::ALIVE:
            platform::log("[SSL] Token alive");
            sendRequest();
            return;
        case Token::ALLOW_REFRESH:
            platform::log("[SSL] access token expired will try to refresh token");
            // This refresh is for the request, also when it replaces one that
            // a forced check started.
            forcedCheck_ = false;
            // Nothing is posted yet; onRefreshTokenResult sends the request once the new token is
            // there.
            refreshToken();
            return;
        default:
            platform::log("[NON-SSL] allow to send request immediately");
            sendRequest();
            return;
    }
}

// The form is built from the record at every sending, so a resend needs no saved copy. Without a
// record the form is empty.
void CoreService::sendRequest() {
    platform::FormFields form = parameter_ ? parameter_->form() : platform::FormFields{};
    httpService().send(std::move(form));
}

void CoreService::forceCheckTokenExpired() {
    platform::log("forceCheckTokenExpired");
    if (!token_) return;
    switch (token_->status()) {
        case Token::EXPIRED:
            forcedSignOut();
            return;
        case Token::ALIVE:
            platform::log("[SSL] Token alive");
            return;
        case Token::ALLOW_REFRESH:
            if (refreshing_) {
                // The refresh under way serves the check too; a request that
                // waits for it is still sent when it succeeds.
                platform::log("[SSL] a refresh is under way");
                return;
            }
            // Makes onRefreshTokenResult stop after taking over the token, as no request waits for
            // it.
            forcedCheck_ = true;
            refreshToken();
            return;
        default:
            platform::log("[NON-SSL]");
            return;
    }
}

void CoreService::serviceInvokeEvent(const HttpServiceEvent&) {
    setLoading(true);
    // Detached here and not attached again for the resend after a 419, so that resend announces no
    // second ServiceInvokeEvent.
    channel_.detach(HttpServiceEvent::INVOKE, INVOKE_HANDLER);
    dispatchEvent(ServiceInvokeEvent());
}

// Decides by the code in the reply's body; a body without one counts as a connection error.
// Without credentials, a first 419 refreshes and resends, while a second 419 for the same send()
// falls through to the last branch and is announced as a plain fault.
void CoreService::serviceErrorEvent(const HttpServiceFaultEvent& event) {
    platform::log("serviceErrorEvent");
    setLoading(false);
    channel_.detach(HttpServiceFaultEvent::FAULT, FAULT_HANDLER);
    ServiceReply reply(event.body);
    if (!reply.hasCode()) {
        announceFault(CONNECTION_ERROR_TEXT);
        return;
    }
    if (parameter_ && parameter_->hasCredentials()) {
        // A failed credential request never leads to token handling.
        announceFault(reply.errorText());
    } else if (reply.codeIs(419) && !retried419_) {
        retried419_ = true;
        forcedCheck_ = false;  // this refresh sends the record again
        refreshToken();
    } else if (reply.codeIs(401)) {
        // Kept for forcedSignOut(), which passes it on in the TokenExpiredEvent.
        expiryMessage_ = reply.colonErrorText();
        forcedSignOut();
    } else {
        announceFault(reply.errorText());
    }
}

// The first choice is kept for later refreshes: the constructor's argument, then the locator's
// address, then the built-in one.
void CoreService::chooseRefreshUrl() {
    if (!chosenRefreshUrl_.empty()) return;
    const auto& locator = CoreModelLocator::instance();
    if (!refreshTokenUrlArgument_.empty())
        chosenRefreshUrl_ = refreshTokenUrlArgument_;
    else if (!locator.REFRESH_TOKEN_URL().empty())
        chosenRefreshUrl_ = locator.REFRESH_TOKEN_URL();
    else
        chosenRefreshUrl_ = locator.builtInRefreshTokenUrl();
}

void CoreService::refreshToken() {
    chooseRefreshUrl();
    platform::log("REFRESH TOKEN URL : " + chosenRefreshUrl_);
    // The earlier refresh is silenced before its successor exists, so a late result of it cannot
    // be taken for the new one's.
    retire(std::move(serviceToken_));
    serviceToken_ = std::make_unique<ServiceToken>(databasePrefix_);
    refreshing_ = true;
    refreshResultId_ = serviceToken_->on<TokenResultEvent>(
        TokenResultEvent::REFRESHED, [this](const TokenResultEvent& e) { onRefreshTokenResult(e); });
    refreshFaultId_ = serviceToken_->on<ServiceFaultEvent>(
        ServiceFaultEvent::FAULT, [this](const ServiceFaultEvent& e) { onRefreshTokenFault(e); });
    serviceToken_->refreshToken(chosenRefreshUrl_);
}

void CoreService::onRefreshTokenResult(const TokenResultEvent& event) {
    refreshing_ = false;
    serviceToken_->removeEventListener(refreshResultId_);
    serviceToken_->removeEventListener(refreshFaultId_);
    // Must precede sendRequest(), which takes the Authorization header from the current token.
    setToken(event.token);
    const bool forced = std::exchange(forcedCheck_, false);
    if (forced) return;
    // The status is not tested again. A record that a 419 sent back gets
    // its fault handled again.
    if (retried419_) attachFaultHandler();
    sendRequest();
}

void CoreService::onRefreshTokenFault(const ServiceFaultEvent& event) {
    refreshing_ = false;
    serviceToken_->removeEventListener(refreshResultId_);
    serviceToken_->removeEventListener(refreshFaultId_);
    forcedCheck_ = false;
    // Soft validation ends the session on 419 alone. A 401 is then only announced and the stored
    // data stay, whereas without soft validation the same 401 clears them.
    const bool ending = CoreModelLocator::instance().isSoftValidateToken()
                            ? event.code == 419
                            : (event.code == 401 || event.code == 410 || event.code == 419);
    if (ending) {
        expiryMessage_ = event.errorMessage;
        forcedSignOut();
    } else {
        announceFault(event.errorMessage, event.code);
    }
}

bool CoreService::clearData() { return clearCoreData(databasePrefix_); }

// A successful clearing is announced on the shared locator, not on this service, so listeners for
// the sign-out belong there.
void CoreService::forcedSignOut() {
    if (clearData()) {
        CoreModelLocator::instance().dispatchEvent(TokenExpiredEvent(expiryMessage_));
    } else {
        // Nobody is signed out; the caller still gets its one outcome.
        announceFault(LOCAL_WRITE_ERROR_TEXT);
    }
}

void CoreService::announceFault(const std::string& errorMessage, int code) {
    dispatchEvent(ServiceFaultEvent(errorMessage, code));
}

}  // namespace corelib
