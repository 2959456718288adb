// ServiceToken: one refresh of the stored token pair at the account server.
//
// refreshToken(p_url) posts, to p_url (or the built-in refresh address when
// it is empty), the form refresh_token, mac_address (the installation
// identifier), platform (the operating-system name), with
// "Authorization: Bearer " and the stored access token. Outcomes:
//   reply code 200      the reply's "tokens" are stored (insertToken) and
//                       announced as "tokenRefreshed" (TokenResultEvent);
//                       "fault" with "Error : Cannot write local content."
//                       when storing fails (the old pair stays)
//   other reply code    "fault" with "Error <code> : <message>", code 0
//   reply without code, an empty reply, or a 200 reply whose "tokens" is
//                       not a whole pair (ServiceReply::wholeTokenPair: both
//                       tokens non-empty texts, both expiries finite
//                       numbers): "fault" with the connection-error text;
//                       the stored pair stays
//   HTTP fault          with a code in its body: "fault" with
//                       "Error : <code> : <message>" and that code; without:
//                       the connection-error text and code 0
//   no stored pair, or  nothing is sent; "fault" with the connection-error
//   one that is not     text (on the run loop, not inside the call)
//   Token::sendable
//
// Every call ends in exactly one "tokenRefreshed" or "fault" unless the
// object is destroyed first. Tokens are never logged.
//
// Thread: the event thread, with a current RunLoop.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "classes/models/Token.h"
#include "classes/services/HttpService.h"
#include "platform/EventDispatcher.h"
#include "platform/RunLoop.h"

namespace corelib {

class ServiceToken : public platform::EventDispatcher {
public:
    explicit ServiceToken(std::string databasePrefix = {});
    ~ServiceToken() override;

    // The stored pair, read afresh from the core database (none when there is none).
    std::optional<Token> token() const;

    void refreshToken(const std::string& p_url = {});
    // Abandons the refresh under way: nothing more is sent or announced.
    void cancel();

private:
    void onResult(const HttpServiceResultEvent& event);
    void onFault(const HttpServiceFaultEvent& event);
    void announceFault(const std::string& errorMessage, int code);

    std::string databasePrefix_;
    std::unique_ptr<HttpService> channel_;
    platform::RunLoop::Timer pendingFault_;
};

}  // namespace corelib
