// CoreService: base of the web services of the core library (sign-in,
// external sign-in, notices, result comments).
//
// A service turns its current request record (serviceParameter) into a POST
// of form fields through its request channel (httpService), stamped with the
// in-memory access token as "Authorization: Bearer ...", and checks that
// token before sending (send()). Without a token held, send() sends at once
// and logs "[NON-SSL] allow to send request immediately"; with a token whose
// status is ALIVE it sends at once ("[SSL] Token alive"); ALLOW_REFRESH
// refreshes the token first, then sends ("[SSL] access token expired will try
// to refresh token"); EXPIRED signs the learner out and sends nothing ("[SSL]
// refresh token expired clear data and kick off"); EMPTY sends at once, as
// without a token ("[NON-SSL] allow to send request immediately").
//
// The refresh goes through a new ServiceToken each time, to the address
// chosen at the first refresh of the instance: the constructor's
// refreshTokenUrl, else CoreModelLocator's REFRESH_TOKEN_URL, else the
// built-in address. A refresh that fails with 401, 410 or 419 (only 419 when
// isSoftValidateToken is set) signs out; any other failure is passed on as
// "fault" with the refresh's message and code.
//
// A fault of a request without both credentials: 419 refreshes and sends the
// same record again (a second 419 for that record is a plain "fault"); 401
// signs out with "Error : 401 : <message>"; any other code gives
// "Error <code> : <message>"; a fault without code the connection-error text.
// A fault of a credential request (app_id and app_secret both given) is
// always a plain "fault".
//
// A stored pair that cannot be read (a damaged or locked core database) is
// not taken for "no token": send() sends nothing and announces "fault" with
// "Error : Cannot write local content." on the next turn of the loop, since
// the request without its token would be refused and sign the learner out.
// The same holds for a token with characters outside visible ASCII
// (Token::sendable), whose line breaks would become headers of their own:
// it is never sent.
//
// Forced sign-out: clearData() empties the core tables (users, courses,
// lessons, Cantrel records, tokens, tests, push log, result comments,
// notices, settings; the push notification users table stays), then
// CoreModelLocator announces "tokenExpired" with the message this instance
// remembered (empty unless a 401 set it). When clearing raises an error
// nobody is signed out and the service announces "fault" with
// "Error : Cannot write local content." instead.
//
// Notifications on the service: "fault" (ServiceFaultEvent), "invoke"
// (ServiceInvokeEvent); subclasses add their results. The in-memory token is
// read once at construction; sign-ins and refreshes of other instances are
// not seen. No token, password or secret is ever logged.
//
// Thread: the event thread, with a current RunLoop. Destroying a service
// cancels its request and its refresh; nothing is announced afterwards.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "classes/events/ServiceFaultEvent.h"
#include "classes/events/TokenResultEvent.h"
#include "classes/models/Token.h"
#include "classes/parameters/ServiceParameter.h"
#include "classes/services/HttpService.h"
#include "common/Observable.h"
#include "platform/EventDispatcher.h"
#include "platform/RunLoop.h"

namespace corelib {

class ServiceToken;

class CoreService : public platform::EventDispatcher, public common::Observable {
public:
    explicit CoreService(std::string databasePrefix = {}, std::string refreshTokenUrl = {});
    ~CoreService() override;
    CoreService(const CoreService&) = delete;
    CoreService& operator=(const CoreService&) = delete;

    // Checks the token without sending: EXPIRED signs out, ALLOW_REFRESH
    // refreshes (and sends nothing afterwards), ALIVE and EMPTY do nothing.
    // While a refresh is out already, ALLOW_REFRESH starts none: that
    // refresh serves the check, and a request waiting for it is sent (or
    // fails) as it would have been.
    void forceCheckTokenExpired();

    // True while a request is under way (observable as "loading").
    bool loading() const { return loading_; }
    void setLoading(bool value) { change("loading", loading_, value); }

    const std::string& databasePrefix() const { return databasePrefix_; }
    // The refresh address, once the first refresh chose it (empty before).
    const std::string& refreshTokenUrl() const { return chosenRefreshUrl_; }

protected:
    // Names under which the base's handlers are attached to httpService.
    static constexpr const char* INVOKE_HANDLER = "serviceInvokeEvent";
    static constexpr const char* FAULT_HANDLER = "serviceErrorEvent";

    // The request channel, with the bearer header of the current token.
    HttpService& httpService();
    // The record of the next send().
    void setServiceParameter(std::shared_ptr<const ServiceParameter> parameter);
    const ServiceParameter* serviceParameter() const { return parameter_.get(); }

    // The in-memory token (none when the service holds none). Setting it
    // tells the property listeners "token".
    const std::optional<Token>& token() const { return token_; }
    void setToken(std::optional<Token> token) {
        tokenUnreadable_ = false;
        change("token", token_, std::move(token));
    }

    // Checks the token and sends the current record (see the table above).
    void send();

    // Attaches serviceInvokeEvent and serviceErrorEvent to the channel.
    void attachInvokeHandler();
    void attachFaultHandler();

    // Channel handlers of the base.
    virtual void serviceInvokeEvent(const HttpServiceEvent& event);
    virtual void serviceErrorEvent(const HttpServiceFaultEvent& event);

    void refreshToken();
    virtual void onRefreshTokenResult(const TokenResultEvent& event);
    virtual void onRefreshTokenFault(const ServiceFaultEvent& event);

    // Empties the core database; false when an error was raised on the way
    // (the clearing stops there).
    bool clearData();
    // clearData(), then "tokenExpired" with the remembered message.
    void forcedSignOut();

    // Announces "fault" on the service.
    void announceFault(const std::string& errorMessage, int code = 0);

private:
    void sendRequest();
    void chooseRefreshUrl();

    std::string databasePrefix_;
    std::string refreshTokenUrlArgument_;
    std::string chosenRefreshUrl_;
    HttpService channel_;
    std::shared_ptr<const ServiceParameter> parameter_;
    std::optional<Token> token_;
    std::string expiryMessage_;
    bool forcedCheck_ = false;
    // A refresh is out (its result or fault has not arrived).
    bool refreshing_ = false;
    bool loading_ = false;
    // A fault 419 of the current record started a refresh: the record is
    // sent again with its fault handled, and a further 419 is a plain fault.
    bool retried419_ = false;
    // The stored pair could not be read at construction (a damaged or
    // locked core database): send() sends nothing until a token is set.
    bool tokenUnreadable_ = false;
    platform::RunLoop::Timer pendingFault_;
    std::unique_ptr<ServiceToken> serviceToken_;
    platform::EventDispatcher::ListenerId refreshResultId_ = 0;
    platform::EventDispatcher::ListenerId refreshFaultId_ = 0;
};

}  // namespace corelib
