// "result" of a fetch of ServiceZindraNotification: zindraNotification holds
// the notices of the reply, in reply order (not the whole stored list); it is
// empty when the reply had none.
#pragma once

#include <utility>
#include <vector>

#include "classes/models/ZindraNotification.h"
#include "platform/EventDispatcher.h"

namespace corelib {

struct ZindraGetNotificationEvent : platform::Event {
    static constexpr const char* RESULT = "result";

    explicit ZindraGetNotificationEvent(std::vector<ZindraNotification> zindraNotification = {})
        : Event(RESULT), zindraNotification(std::move(zindraNotification)) {}

    std::vector<ZindraNotification> zindraNotification;
};

}  // namespace corelib
