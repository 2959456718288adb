// The diagnostic log with its replaceable sink.
#include "platform/Log.h"

#include <cstdio>
#include <cstdlib>

namespace platform {

namespace {

// Lines go to the sink held in one function-local static, built on first use; setLogSink swaps it
// and hands back the old one, so a caller can restore it later.
LogSink& currentSink() {
    static LogSink sink;
    return sink;
}

}  // namespace

void log(std::string_view line) {
    if (const LogSink& sink = currentSink()) {
        sink(line);
        return;
    }
    if (!std::getenv("IVRA_LOG")) return;
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
}

LogSink setLogSink(LogSink sink) {
    LogSink old = std::move(currentSink());
    currentSink() = std::move(sink);
    return old;
}

}  // namespace platform
