// "updated": ServiceZindraComment::markAllCommentAsRead has marked every
// comment of the triple read on the device. Whether the server was told
// shows in the stored statuses: 1 when it acknowledged, 2 when it could not
// be told (the span is then sent again by the next mark-read).
#pragma once

#include "platform/EventDispatcher.h"

namespace corelib {

struct ZindraUpdateCommentEvent : platform::Event {
    static constexpr const char* UPDATED = "updated";

    ZindraUpdateCommentEvent() : Event(UPDATED) {}
};

}  // namespace corelib
