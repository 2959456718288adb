// "tokenRefreshed": a token refresh succeeded; token is the new pair, already
// stored in the core database. Announced by ServiceToken.
#pragma once

#include <utility>

#include "classes/models/Token.h"
#include "platform/EventDispatcher.h"

namespace corelib {

struct TokenResultEvent : platform::Event {
    static constexpr const char* REFRESHED = "tokenRefreshed";

    explicit TokenResultEvent(Token token = {}) : Event(REFRESHED), token(std::move(token)) {}

    Token token;
};

}  // namespace corelib
