// "invoke": the request of a web service of the core library has gone out.
#pragma once

#include "platform/EventDispatcher.h"

namespace corelib {

struct ServiceInvokeEvent : platform::Event {
    static constexpr const char* INVOKE = "invoke";

    ServiceInvokeEvent() : Event(INVOKE) {}
};

}  // namespace corelib
