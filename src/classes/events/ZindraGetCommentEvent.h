// "result" of ServiceZindraComment::getOnlineAllResultComments: comments
// holds the comments of the reply, in reply order (not merged with the stored
// ones); unreadBadge is how many of them the server delivered unread (status
// 0). Comments stored earlier are never counted.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "classes/models/ZindraComment.h"
#include "platform/EventDispatcher.h"

namespace corelib {

struct ZindraGetCommentEvent : platform::Event {
    static constexpr const char* RESULT = "result";

    explicit ZindraGetCommentEvent(std::vector<ZindraComment> comments = {}, int32_t unreadBadge = 0)
        : Event(RESULT), comments(std::move(comments)), unreadBadge(unreadBadge) {}

    std::vector<ZindraComment> comments;
    int32_t unreadBadge = 0;
};

}  // namespace corelib
