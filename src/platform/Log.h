// The diagnostic log: one line per call, to a sink the program or test sets.
//
// Nothing a user must read goes here; passwords, tokens, secrets and keys
// never do. Without a sink lines go to standard error when IVRA_LOG is set in
// the environment, and nowhere otherwise.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace platform {

using LogSink = std::function<void(std::string_view line)>;

void log(std::string_view line);
// Replaces the sink; an empty function restores the default. Returns the old one.
LogSink setLogSink(LogSink sink);

}  // namespace platform
