// Notification of APIKeyManager: the key and service address of an outside
// web API ("GET_KEY_RESULT"), or the failure of the request ("GET_KEY_FAILED").
#pragma once

#include <string>

#include "platform/EventDispatcher.h"

namespace ivracore {

struct APIKeyEvent : platform::Event {
    static constexpr const char* GET_KEY_RESULT = "GET_KEY_RESULT";
    static constexpr const char* GET_KEY_FAILED = "GET_KEY_FAILED";

    explicit APIKeyEvent(std::string type) : Event(std::move(type)) {}

    std::string key;
    std::string service_url;
    unsigned status = 0;
    std::string message;
};

}  // namespace ivracore
