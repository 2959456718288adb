// The diagnostic log: lines go to the chosen sink, and the default sink
// writes to standard error only when IVRA_LOG is set.
#include "platform/Log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/LogCapture.h"

namespace {

TEST(DiagnosticLog, LinesReachTheSinkThatIsSet) {
    testing_support::LogCapture outer;
    {
        // Takes over from the outer capture while it is in scope, and its destructor puts the
        // outer one back, so captures must end in reverse order.
        testing_support::LogCapture inner;
        platform::log("inner line");
        EXPECT_EQ(inner.lines, std::vector<std::string>{"inner line"});
    }
    platform::log("outer line");
    EXPECT_EQ(outer.lines, std::vector<std::string>{"outer line"});
}

TEST(DiagnosticLog, DefaultSinkWritesToStandardErrorOnlyWhenAsked) {
    auto previous = platform::setLogSink({});
    const char* saved = std::getenv("IVRA_LOG");
    // Copied because the pointer from getenv may become invalid once the variable is changed
    // below.
    std::string savedValue = saved ? saved : "";

    unsetenv("IVRA_LOG");
    testing::internal::CaptureStderr();
    platform::log("quiet");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // Set after a line has already been logged in this process, so a default sink that read the
    // variable just once would fail here.
    setenv("IVRA_LOG", "1", 1);
    testing::internal::CaptureStderr();
    platform::log("[Test] shown");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[Test] shown\n");

    if (saved)
        setenv("IVRA_LOG", savedValue.c_str(), 1);
    else
        unsetenv("IVRA_LOG");
    platform::setLogSink(previous);
}

}  // namespace
