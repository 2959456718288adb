#include "classes/services/ServiceToken.h"

#include <utility>

#include "classes/CoreModelLocator.h"
#include "classes/connectors/ConnecterToken.h"
#include "classes/events/ServiceFaultEvent.h"
#include "classes/events/TokenResultEvent.h"
#include "classes/parameters/RefreshTokenParameter.h"
#include "classes/services/ServiceReply.h"

namespace corelib {

ServiceToken::ServiceToken(std::string databasePrefix) : databasePrefix_(std::move(databasePrefix)) {}

ServiceToken::~ServiceToken() = default;

std::optional<Token> ServiceToken::token() const { return ConnecterToken(databasePrefix_).getToken(); }

void ServiceToken::refreshToken(const std::string& p_url) {
    channel_ = std::make_unique<HttpService>();
    channel_->url = p_url.empty() ? CoreModelLocator::instance().builtInRefreshTokenUrl() : p_url;
    channel_->attach<HttpServiceResultEvent>(HttpServiceResultEvent::RESULT, "result",
                                             [this](const HttpServiceResultEvent& e) { onResult(e); });
    channel_->attach<HttpServiceFaultEvent>(HttpServiceFaultEvent::FAULT, "fault",
                                            [this](const HttpServiceFaultEvent& e) { onFault(e); });

    std::optional<Token> stored = token();
    if (!stored || !stored->sendable()) {
        // Without a stored pair there is nothing to refresh with (nor with
        // one whose tokens could add headers of their own): the call still
        // ends in one outcome, on the next turn of the loop.
        pendingFault_ = platform::RunLoop::current().setTimeout(0, [this] { announceFault(CONNECTION_ERROR_TEXT, 0); });
        return;
    }
    channel_->setHeader("Authorization", "Bearer " + stored->tkn_access_token);
    channel_->send(RefreshTokenParameter(stored->tkn_refresh_token).form());
}

// The outcome still to come may be the timer set when no pair is stored or a reply on the channel,
// so both are dropped.
void ServiceToken::cancel() {
    pendingFault_.cancel();
    channel_.reset();
}

void ServiceToken::onResult(const HttpServiceResultEvent& event) {
    ServiceReply reply(event.body);
    if (reply.empty() || !reply.hasCode()) {
        announceFault(CONNECTION_ERROR_TEXT, 0);
        return;
    }
    if (!reply.codeIs(200)) {
        announceFault(reply.errorText(), 0);
        return;
    }
    // Only a whole pair replaces the stored one: storing part of one (or
    // none) would lose the refresh token that still works.
    std::optional<Token> fresh = reply.wholeTokenPair();
    if (!fresh) {
        announceFault(CONNECTION_ERROR_TEXT, 0);
        return;
    }
    if (!ConnecterToken(databasePrefix_).insertToken(*fresh)) {
        announceFault(LOCAL_WRITE_ERROR_TEXT, 0);
        return;
    }
    dispatchEvent(TokenResultEvent(std::move(*fresh)));
}

void ServiceToken::onFault(const HttpServiceFaultEvent& event) {
    ServiceReply reply(event.body);
    if (reply.hasCode())
        announceFault(reply.colonErrorText(), reply.codeNumber());
    else
        announceFault(CONNECTION_ERROR_TEXT, 0);
}

void ServiceToken::announceFault(const std::string& errorMessage, int code) {
    dispatchEvent(ServiceFaultEvent(errorMessage, code));
}

}  // namespace corelib
