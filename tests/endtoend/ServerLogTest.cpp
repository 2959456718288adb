// ivra-server keeps quiet on the terminal: its request log goes to the file
// of --log, and to standard error only with --verbose.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "EndToEnd.h"
#include "support/TempDir.h"

namespace endtoend {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

// Starts a real server with different log flags, sends it requests through ivra, stops it and
// looks for one known request line in the log file and on standard error. Each LogCase gives the
// flags and the places where that line must appear. The server has to be stopped before either
// place is read, since the checks cover its closing line too.
struct LogCase {
    const char* name;
    // The word "FILE" is swapped for the real log path inside the test, because the temporary
    // folder does not exist yet when the cases are listed.
    std::vector<std::string> flags;
    bool toFile;
    bool toStderr;
};

// GoogleTest finds this by its name and argument type and uses it to print the case; otherwise it
// would print the raw bytes of the struct.
void PrintTo(const LogCase& c, std::ostream* os) { *os << c.name; }

class ServerLog : public testing::TestWithParam<LogCase> {};

TEST_P(ServerLog, RequestLinesGoWhereTheyAreAsked) {
    TempDir dir;
    const fs::path logFile = dir / "server.log";
    // Port 0 lets the system pick a free port, so the address is not known until the server prints
    // it.
    std::vector<std::string> argv = {serverBinary().string(), "--port", "0", "--media-port", "0",
                                     "--app-id", ServerProcess::APP_ID, "--app-secret", ServerProcess::APP_SECRET};
    for (const auto& f : GetParam().flags) argv.push_back(f == "FILE" ? logFile.string() : f);
    ChildProcess server(argv, {});
    ASSERT_TRUE(server.waitForOutput(" media=")) << server.err();
    const std::string& line = server.out();
    // Skips the 4 characters of "api=" and takes what follows up to the next space: "api=X
    // media=Y" gives X.
    const size_t at = line.find("api=") + 4;
    const std::string api = line.substr(at, line.find(' ', at) - at);

    IvraProgram ivra(dir / "data");
    ivra.env["IVRA_SERVER"] = api;
    ivra.env["IVRA_APP_ID"] = ServerProcess::APP_ID;
    ivra.env["IVRA_APP_SECRET"] = ServerProcess::APP_SECRET;
    ASSERT_EQ(ivra.run({"init"}).exitCode, 0);
    auto sync = ivra.run({"sync"});
    ASSERT_EQ(sync.exitCode, 0) << sync.err;
    server.signal(SIGTERM);
    const auto stopped = server.finish();
    EXPECT_EQ(stopped.exitCode, 0) << stopped.err;

    const std::string request = "POST /zindra/zindra_api_v2/get_zindra_data_without_lesson 200";
    const std::string logged = fileBytes(logFile);
    // Compares two truth values, so a line that appears where it was not asked for fails just like
    // one that is missing.
    EXPECT_EQ(logged.find(request) != std::string::npos, GetParam().toFile) << logged;
    EXPECT_EQ(stopped.err.find(request) != std::string::npos, GetParam().toStderr) << stopped.err;
    if (!GetParam().toStderr) {
        // Stricter than the check above: without --verbose, standard error must hold nothing at
        // all.
        EXPECT_EQ(stopped.err, "");
    }
    if (GetParam().toFile) {
        EXPECT_NE(logged.find("stopped"), std::string::npos) << logged;
    }
    EXPECT_EQ(logged.find(ServerProcess::APP_SECRET), std::string::npos);
}

// The last argument turns each case's name into part of the test's name, so names must be unique
// and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Flags, ServerLog,
                         testing::Values(LogCase{"Default", {}, false, false},
                                         LogCase{"LogFile", {"--log", "FILE"}, true, false},
                                         LogCase{"Verbose", {"--verbose"}, false, true},
                                         LogCase{"LogFileAndVerbose", {"--log", "FILE", "--verbose"}, true, true}),
                         [](const testing::TestParamInfo<LogCase>& info) { return info.param.name; });

}  // namespace
}  // namespace endtoend
