// CoreModelLocator: the process-wide switches of the core library and the
// source of "tokenExpired" (TokenExpiredEvent), where the user interface
// listens for the forced sign-out of the learner.
//
// Observable settings (setting one to a new value tells the property
// listeners its name, old and new value):
//   REFRESH_TOKEN_URL    address of the token refresh for services that were
//                        given none (default empty: the built-in address)
//   isSoftValidateToken  a failed refresh signs out only for code 419
//                        (default false: 401, 410 and 419)
//   allowLogout          kept for the user interface; nothing here reads it
//   ACCOUNT_SERVER_HOST  host of the account server in the built-in
//                        addresses (default "localhost")
//   PICTURE_SERVER_HOST  host of the picture server (default empty: the
//                        account server's host)
//
// The built-in addresses keep their scheme, port and path; only the host is a
// setting. A caller that passes full addresses never uses them.
//
// Thread: the event thread.
#pragma once

#include <string>

#include "common/Observable.h"
#include "platform/EventDispatcher.h"

namespace corelib {

class CoreModelLocator : public platform::EventDispatcher, public common::Observable {
public:
    static constexpr const char* DEFAULT_ACCOUNT_SERVER_HOST = "localhost";

    static CoreModelLocator& instance();

    // https://HOST/authentication/authentication_api/refresh_token
    std::string builtInRefreshTokenUrl() const;
    // http://HOST:8080/authentication/authentication_api/signin
    std::string builtInSignInUrl() const;
    // http://HOST:8080/authentication/authentication_api/check_signin
    std::string builtInCheckSignInUrl() const;
    // http://HOST:8080/authentication/authentication_api/validate_tvu_user
    std::string builtInValidateTVUUserUrl() const;
    // https://HOST/authentication/authentication_api/signin_by_token
    std::string builtInSignInByTokenUrl() const;
    // http://PICTURE_HOST:8090/dastro/
    std::string builtInPictureServerUrl() const;

    IVRA_OBSERVABLE_FIELD(std::string, REFRESH_TOKEN_URL)
    IVRA_OBSERVABLE_FIELD(bool, isSoftValidateToken)
    IVRA_OBSERVABLE_FIELD(bool, allowLogout)
    IVRA_OBSERVABLE_FIELD(std::string, PICTURE_SERVER_HOST)

public:
    const std::string& ACCOUNT_SERVER_HOST() const { return ACCOUNT_SERVER_HOST_; }
    void set_ACCOUNT_SERVER_HOST(std::string v) { change("ACCOUNT_SERVER_HOST", ACCOUNT_SERVER_HOST_, std::move(v)); }

private:
    CoreModelLocator() = default;
    std::string ACCOUNT_SERVER_HOST_ = DEFAULT_ACCOUNT_SERVER_HOST;
};

}  // namespace corelib
