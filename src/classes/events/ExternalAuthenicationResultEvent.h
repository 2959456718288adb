// "externalAuthenicationResult": a sign-in of ServiceExternalAuthenication
// (university account validation or sign-in by token) succeeded; user is the
// user as stored in the core database.
#pragma once

#include <utility>

#include "classes/models/User.h"
#include "platform/EventDispatcher.h"

namespace corelib {

struct ExternalAuthenicationResultEvent : platform::Event {
    static constexpr const char* RESULT = "externalAuthenicationResult";

    explicit ExternalAuthenicationResultEvent(User user = {}) : Event(RESULT), user(std::move(user)) {}

    User user;
};

}  // namespace corelib
