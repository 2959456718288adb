// The notification of a speech recognition attempt.
//
// RECOGNIZE_SUCCESS carries the level text of the extension's status report in
// data and the candidate texts in resultList, in the recogniser's order (empty
// where the platform gives no candidates); RECOGNIZE_FAILED carries the level
// and an empty list.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/EventDispatcher.h"

namespace extensions {

struct ASREvent : platform::Event {
    static constexpr const char* RESULT = "RECOGNIZE_SUCCESS";
    static constexpr const char* FAILED = "RECOGNIZE_FAILED";

    explicit ASREvent(std::string type, std::string data = {}, std::vector<std::string> resultList = {})
        : Event(std::move(type)), data(std::move(data)), resultList(std::move(resultList)) {}

    std::string data;
    std::vector<std::string> resultList;
};

}  // namespace extensions
