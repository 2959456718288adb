// "result" of a sign-in of ServiceLogin (name and password, Facebook, guest):
// user is the signed-in user as stored in the core database.
#pragma once

#include <utility>

#include "classes/models/User.h"
#include "platform/EventDispatcher.h"

namespace corelib {

struct LoginResultEvent : platform::Event {
    static constexpr const char* RESULT = "result";

    explicit LoginResultEvent(User user = {}) : Event(RESULT), user(std::move(user)) {}

    User user;
};

}  // namespace corelib
