// "tokenExpired": the learner was signed out by force (the refresh token ran
// out or the account server refused the tokens); the core database has been
// emptied. Announced on CoreModelLocator.
//
// errorMessage is empty, or the failure that ended the sign-in ("Error : 401
// : ..."); it never holds a token.
#pragma once

#include <string>
#include <utility>

#include "platform/EventDispatcher.h"

namespace corelib {

struct TokenExpiredEvent : platform::Event {
    static constexpr const char* TOKEN_EXPIRED = "tokenExpired";

    explicit TokenExpiredEvent(std::string errorMessage = {})
        : Event(TOKEN_EXPIRED), errorMessage(std::move(errorMessage)) {}

    std::string errorMessage;
};

}  // namespace corelib
