// What failed and why: every failure keeps the app's own message and names
// its cause on a second line (and as "cause" with --json): the HTTP status
// with the server's message, the reply code with its message, a refused
// connection, an unknown host, the file that failed and a refused file name.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "EndToEnd.h"

namespace endtoend {
namespace {

namespace fs = std::filesystem;

// The address of a loopback port that nothing listens on.
std::string closedPort() {
    // The zero port in the address makes bind pick a free one, and getsockname reads back which.
    // The socket never listens and is closed before returning, so a connection to that port is
    // refused.
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    close(s);
    return "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/";
}

// The second line of a failure ("  cause: ...").
std::string causeLine(const std::string& err) {
    // The marker is 9 characters long. In "Failed\n  cause: HTTP 404\n" it starts at 7 and the
    // line ends at 24, so 24 - 7 - 9 = 8 characters are taken: "HTTP 404". Without a marker the
    // result is empty, which fails the comparisons with a cause.
    const size_t at = err.find("  cause: ");
    if (at == std::string::npos) return {};
    return err.substr(at + 9, err.find('\n', at) - at - 9);
}

using FailureCause = SyncedLearner;

// Each case spoils one setting of a learner that has already synced, so the failure can be put
// down to that setting alone.
TEST_F(FailureCause, SyncNamesWhyTheServerWasNotReached) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> env;
        std::string cause;
    };
    for (const Case& c : std::vector<Case>{
             {"wrong secret", {{"IVRA_APP_SECRET", "not-the-secret"}}, "HTTP 401: Unknown application or wrong app_secret."},
             {"wrong path", {{"IVRA_SERVER", server.apiUrl() + "v9/"}},
              "HTTP 404: No endpoint POST /v9/zindra/zindra_api_v2/get_zindra_data_without_lesson."},
             {"server down", {{"IVRA_SERVER", closedPort()}}, "connection refused"},
             {"unknown host", {{"IVRA_SERVER", "http://no-such-host.invalid/"}}, "host not found"},
         }) {
        // A fresh copy for each case keeps one case's variables from reaching the next. The copies
        // still share the same data folder.
        IvraProgram learner = ivra;
        for (const auto& [k, v] : c.env) learner.env[k] = v;
        auto r = learner.run({"--json", "sync"});
        EXPECT_EQ(r.exitCode, 1) << c.what << r.err;
        EXPECT_NE(r.err.find("Data update failed, please try again"), std::string::npos) << c.what << r.err;
        // rfind from position 0 tests for a prefix, so the program may add details after the
        // expected cause. The JSON document must name the same cause as the error stream.
        EXPECT_EQ(causeLine(r.err).rfind(c.cause, 0), 0u) << c.what << r.err;
        EXPECT_EQ(r.json()["cause"].get<std::string>().rfind(c.cause, 0), 0u) << c.what;
    }
}

TEST_F(FailureCause, DownloadNamesTheFileThatFailedAndWhy) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> fault;  // on the video's transfer
        std::string cause;
    };
    for (const Case& c : std::vector<Case>{{"not found", {{"status", "404"}}, "HTTP 404: Fault switch: status 404"},
                                           {"server error", {{"status", "500"}}, "HTTP 500: Fault switch: status 500"}}) {
        server.admin("admin/fault/clear");
        auto rule = c.fault;
        rule["prefix"] = "/1/hello_video.webm";
        server.admin("admin/fault", rule);
        auto r = ivra.run({"--json", "download", "1"});
        EXPECT_EQ(r.exitCode, 1) << c.what;
        EXPECT_NE(r.err.find("The transfer was cut short. hello_video.webm"), std::string::npos) << c.what << r.err;
        EXPECT_EQ(causeLine(r.err), c.cause) << c.what << r.err;
        EXPECT_EQ(r.json()["downloads"][0]["failed_file"], "hello_video.webm") << c.what;
    }
    server.admin("admin/fault/clear");

    // A file name that would leave the item's folder is refused before any transfer.
    ivra.exec("UPDATE sr_zindra_contents SET mc_subtitle_listen_filename = '../../escaped.srt' WHERE mc_id = 1");
    auto refused = ivra.run({"--json", "download", "1"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.json()["downloads"][0]["failed_file"], "../../escaped.srt");
    EXPECT_EQ(causeLine(refused.err), "refused file name: ../../escaped.srt") << refused.err;
    EXPECT_FALSE(fs::exists(ivra.dataDir() / "escaped"));
    EXPECT_FALSE(fs::exists(dir / "escaped"));

    // The server down: no download host, and why.
    IvraProgram offline = ivra;
    offline.env["IVRA_SERVER"] = closedPort();
    auto down = offline.run({"download", "2"});
    EXPECT_EQ(down.exitCode, 1);
    EXPECT_NE(down.err.find("The server gave no download host."), std::string::npos) << down.err;
    EXPECT_EQ(causeLine(down.err).rfind("connection refused", 0), 0u) << down.err;
}

TEST_F(FailureCause, RefusedRequestsCarryTheServersReason) {
    // A duration that is no number at all is refused before anything is sent.
    auto local = ivra.run({"stats", "--duration", "-3"});
    EXPECT_EQ(local.exitCode, 2) << local.err;
    EXPECT_NE(local.err.find("duration: expected a whole number of days or \"all\", got \"-3\""), std::string::npos)
        << local.err;
    // Days beyond what the server counts: its refusal and its reason.
    auto stats = ivra.run({"stats", "--duration", "99999999999999999999"});
    EXPECT_EQ(stats.exitCode, 1);
    EXPECT_NE(stats.err.find("The server refused the request. (statistics)"), std::string::npos) << stats.err;
    EXPECT_EQ(causeLine(stats.err), "code 400: duration must be a number of days or \"all\".") << stats.err;

    ASSERT_EQ(ivra.run({"download", "1"}).exitCode, 0);
    ASSERT_EQ(ivra.run({"practice", "1", "--mode", "listen"}, "morning\ngood\nsea\nsoon\n").exitCode, 0);
    server.admin("admin/fault", {{"status", "503"}, {"prefix", "/zindra/zindra_api_v2/sync_result"}});
    auto upload = ivra.run({"--json", "results", "sync"});
    EXPECT_EQ(upload.exitCode, 1);
    EXPECT_NE(upload.err.find("Result upload failed. Results waiting: 1"), std::string::npos) << upload.err;
    EXPECT_EQ(causeLine(upload.err), "HTTP 503: Fault switch: status 503") << upload.err;
    EXPECT_EQ(upload.json()["results_waiting"], 1);

    server.admin("admin/fault/clear");
    server.admin("admin/fault", {{"broken_json", "1"}, {"prefix", "/zindra/zindra_api_v2/sync_result"}});
    auto broken = ivra.run({"results", "sync"});
    EXPECT_EQ(broken.exitCode, 1);
    EXPECT_EQ(causeLine(broken.err).rfind("the reply is not JSON: <html>", 0), 0u) << broken.err;
}

}  // namespace
}  // namespace endtoend
