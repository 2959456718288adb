// Collects the diagnostic log lines written while it exists.
#pragma once

#include <string>
#include <vector>

#include "platform/Log.h"

namespace testing_support {

class LogCapture {
public:
    LogCapture() {
        // The sink holds this, so the object must stay in place; hence no copies. Each line is
        // copied because a string_view owns no text.
        previous_ = platform::setLogSink([this](std::string_view line) { lines.emplace_back(line); });
    }
    ~LogCapture() { platform::setLogSink(previous_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    bool contains(const std::string& text) const {
        for (const auto& l : lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    std::vector<std::string> lines;

private:
    // Put back by the destructor, so nested captures must end in reverse order.
    platform::LogSink previous_;
};

}  // namespace testing_support
