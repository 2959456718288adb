// "result" of ServiceLogin::checkLogin: whether the account server still
// counts the signed-in user as active.
#pragma once

#include "platform/EventDispatcher.h"

namespace corelib {

struct CheckLoginResultEvent : platform::Event {
    static constexpr const char* RESULT = "result";

    explicit CheckLoginResultEvent(bool active = false) : Event(RESULT), active(active) {}

    bool active = false;
};

}  // namespace corelib
