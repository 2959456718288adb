// Notification of AccountManager: the outcome of one account operation.
//
// One type per operation. status is 1 for success and 0 for failure;
// verification_code carries the code of a verification-code request; message
// is a text for the user. username and password are not set by any
// operation.
#pragma once

#include <string>

#include "platform/EventDispatcher.h"

namespace ivracore {

struct AccountEvent : platform::Event {
    static constexpr const char* CREATE_ACCOUNT_RESULT = "CREATE_ACCOUNT_RESULT";
    static constexpr const char* VC_REQUEST_RESULT = "VC_REQUEST_RESULT";
    static constexpr const char* ACCOUNT_VERIFICATION_RESULT = "ACCOUNT_VERIFICATION_RESULT";
    static constexpr const char* RESET_PASSWORD_RESULT = "RESET_PASSWORD_RESULT";
    static constexpr const char* CHANGE_PASSWORD_RESULT = "CHANGE_PASSWORD_RESULT";

    explicit AccountEvent(std::string type) : Event(std::move(type)) {}

    unsigned status = 0;
    int verification_code = 0;
    // CREATE_ACCOUNT_RESULT with status 1: the new account's user id, which
    // verification and a password change need (0 when the reply has none).
    int user_id = 0;
    std::string message;
    std::string username;
    std::string password;
};

}  // namespace ivracore
