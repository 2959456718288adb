// "fault": a request of a web service of the core library failed.
//
// errorMessage is the text for the user ("Error 500 : ...", the
// connection-error text, "Error : Cannot write local content."); code is the
// account server's reply code where the failure carries one (a failed token
// refresh), 0 otherwise.
#pragma once

#include <string>
#include <utility>

#include "platform/EventDispatcher.h"

namespace corelib {

struct ServiceFaultEvent : platform::Event {
    static constexpr const char* FAULT = "fault";

    explicit ServiceFaultEvent(std::string errorMessage = {}, int code = 0)
        : Event(FAULT), errorMessage(std::move(errorMessage)), code(code) {}

    std::string errorMessage;
    int code = 0;
};

}  // namespace corelib
