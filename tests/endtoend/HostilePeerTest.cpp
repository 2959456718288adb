// `ivra` against a hostile server: for each kind of request (sign-in, sync,
// notices, splash pictures, course pictures, media) a scripted server sends
// a reply without end, an oversized one, one dripped a byte at a time, or a
// header line of 10 MB. Each case checks the outcome (exit code), the cause
// the learner is told, the peak resident memory of the `ivra` process (read
// from /proc while it runs and from the kernel at its end), that it ends in
// a few seconds, and that the databases are as they were.
//
// Everything but the hostile route is passed on to a real ivra-server, so
// the learner is signed in and synced as usual. IVRA_HOSTILE_IVRA (a path)
// runs the cases against another build of `ivra`, and IVRA_HOSTILE_REPORT=1
// prints one line of figures per case, for comparing builds.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <httplib.h>

#include "EndToEnd.h"
#include "corelib/CoreStoreFixture.h"
#include "support/LoopbackServer.h"
#include "support/TempDir.h"

namespace endtoend {
namespace {

namespace fs = std::filesystem;
using testing_support::CoreStoreFixture;
using testing_support::LoopbackServer;
using testing_support::RecordedRequest;
using testing_support::Reply;

constexpr const char* kPassword = "practice123";  // sample user 1, "nok"

// Peak memory of `ivra` that no hostile reply may push it past: the largest
// bound of a reply read into memory (256 MiB, the sync's catalogue; 64 MiB
// for the others) and the program itself (about 20 MB), with room to spare
// (the sanitizers' own bookkeeping, in their build).
#if defined(__SANITIZE_ADDRESS__)
constexpr int64_t kPeakLimitKb = 1024 * 1024;
#else
constexpr int64_t kPeakLimitKb = 384 * 1024;
#endif
// A hostile case ends within this (the drips with --timeout 2 included).
constexpr double kSecondsLimit = 20;

const std::string kLogin = "/authentication/authentication_api/signin";
const std::string kSync = "/zindra/zindra_api_v2/get_zindra_data_without_lesson";
const std::string kNotices = "/zindra/zindra_api/get_latest_zindra_notification_by_user";
const std::string kSplash = "/course/course_api/download_splashscreen";
const std::string kThumbnail = "/course/course_api/download_thumbnail";

// Passes every request it has no route for on to upstream ("http://HOST:PORT/
// PREFIX/"), and the answer back.
void forwardTo(LoopbackServer& server, const std::string& upstream) {
    const size_t hostEnd = upstream.find('/', 7);
    const std::string host = upstream.substr(0, hostEnd);
    const std::string prefix = upstream.substr(hostEnd, upstream.size() - hostEnd - 1);  // "" or "/x"
    server.routePrefix("*", "/", [host, prefix](const RecordedRequest& r, Reply& out) {
        httplib::Client client(host);
        client.set_read_timeout(30);
        httplib::Headers headers;
        for (const char* name : {"Authorization", "Range", "If-Range"})
            if (r.hasHeader(name)) headers.emplace(name, r.header(name));
        const std::string target = prefix + r.path + (r.query.empty() ? "" : "?" + r.query);
        const std::string type = r.header("Content-Type");
        httplib::Result res = r.method == "POST" ? client.Post(target, headers, r.body, type) : client.Get(target, headers);
        if (!res) {
            out = Reply::text("upstream unreachable", 502);
            return;
        }
        out = Reply::bytes(res->body, res->status);
        out.contentType = res->get_header_value("Content-Type");
        for (const char* name : {"Content-Range", "ETag", "Last-Modified"})
            if (res->has_header(name)) out.header(name, res->get_header_value(name));
    });
}

// Every row of every table, to tell that nothing changed.
using Snapshot = std::map<std::string, std::vector<platform::Columns>>;

Snapshot snapshot(const std::function<std::vector<platform::Row>(const std::string&)>& rows) {
    Snapshot out;
    for (const auto& t : rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
        const std::string name = t["name"].text();
        for (const auto& r : rows("SELECT * FROM \"" + name + "\"")) out[name].push_back(r.columns);
        out[name];  // an empty table is there too
    }
    return out;
}

// One hostile case: the command, the route that turns hostile, its reply.
struct Case {
    std::string name;
    std::vector<std::string> args;
    enum class Host { Api, Account, Media } host;
    std::string path;
    Reply reply;
    int exitCode;
    std::string cause;  // what the learner is told (in "cause" of --json, or the output)
    std::string input = {};
    bool signedIn = true;  // the learner signed in and synced before
    bool prefix = false;   // path is a prefix (the media files of an item)
    // Run as usual before the hostile one (so that what it stores by design
    // on its first run is there already), with the files of this folder of
    // the data folder then removed so that they are asked for again.
    std::vector<std::string> firstRun = {};
    std::string emptied = {};
    // Tables that a command which succeeds stores again (a sync replaces the
    // quizzes, whose row ids count on): left out of the comparison.
    std::vector<std::string> restored = {};
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class HostilePeer : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        forwardTo(api_, server_.apiUrl());
        forwardTo(account_, server_.accountUrl());
        forwardTo(media_, server_.mediaUrl());
        ivra_.env["IVRA_SERVER"] = api_.baseUrl();
        ivra_.env["IVRA_ACCOUNT_SERVER"] = account_.baseUrl();
        // Media files come from the scripted media host.
        const std::string host = media_.baseUrl().substr(0, media_.baseUrl().size() - 1);
        api_.reply("POST", "/zindra/zindra_api_v2/get_zindra_content_download_host",
                   Reply::json(R"({"code": 200, "message": "OK", "mc_host": ")" + host + R"("})"));
    }

    ProcessResult run(const std::vector<std::string>& args, const std::string& input = {}) {
        std::vector<std::string> argv = {binary()};
        argv.insert(argv.end(), args.begin(), args.end());
        return ChildProcess(argv, ivra_.env, input).finish();
    }

    // A run of `ivra` with its memory watched: VmHWM from /proc while it runs
    // (sampled every few milliseconds; it is killed when VmRSS passes
    // rssLimitKb, when given) and the kernel's peak at its end.
    struct Measured {
        ProcessResult result;
        int64_t peakKb = 0;     // the kernel's ru_maxrss of `ivra`
        int64_t sampledKb = 0;  // the highest VmHWM read from /proc
        double seconds = 0;
    };
    Measured measure(const std::vector<std::string>& args, const std::string& input, int limitMs,
                     int64_t rssLimitKb) {
        const fs::path peakFile = dir_ / "peak-rss";
        std::vector<std::string> argv = {(fs::path(IVRA_BINARY_DIR) / "tests" / "ivra_peak_rss").string(),
                                         peakFile.string(), binary()};
        argv.insert(argv.end(), args.begin(), args.end());
        Measured m;
        const auto began = std::chrono::steady_clock::now();
        ChildProcess child(argv, ivra_.env, input);
        std::atomic<bool> ended{false};
        std::atomic<int64_t> sampled{0};
        std::thread watcher([&, launcher = child.pid()] {
            while (!ended.load()) {
                // The launcher's one child is `ivra`.
                std::ifstream children("/proc/" + std::to_string(launcher) + "/task/" + std::to_string(launcher) +
                                       "/children");
                long pid = 0;
                if (children >> pid) {
                    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
                    std::string line;
                    while (std::getline(status, line)) {
                        long long kb = 0;
                        if (std::sscanf(line.c_str(), "VmHWM: %lld kB", &kb) == 1 && kb > sampled.load())
                            sampled.store(kb);
                        if (std::sscanf(line.c_str(), "VmRSS: %lld kB", &kb) == 1 && rssLimitKb > 0 &&
                            kb > rssLimitKb)
                            ::kill(static_cast<pid_t>(pid), SIGKILL);
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        m.result = child.finish(limitMs);
        ended.store(true);
        watcher.join();
        m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        m.sampledKb = sampled.load();
        std::ifstream(peakFile) >> m.peakKb;
        return m;
    }

    static std::string binary() {
        const char* other = std::getenv("IVRA_HOSTILE_IVRA");
        return other && *other ? std::string(other) : ivraBinary().string();
    }

    fs::path coreDb() const { return dir_ / "data" / "storage" / "orbenta" / "core_db_2_5.db"; }

    Snapshot databases() const {
        Snapshot all;
        if (fs::exists(dir_ / "data" / "ivra.db"))
            all = snapshot([&](const std::string& sql) { return ivra_.query(sql); });
        if (fs::exists(coreDb()))
            for (auto& [table, rows] :
                 snapshot([&](const std::string& sql) { return CoreStoreFixture::rows(coreDb(), sql); }))
                all["core." + table] = std::move(rows);
        return all;
    }

    testing_support::TempDir dir_;
    ServerProcess server_;
    LoopbackServer api_, account_, media_;
    IvraProgram ivra_{dir_ / "data", server_};
};

TEST_P(HostilePeer, EndsWithACauseInBoundedMemoryAndChangesNothing) {
    const Case& c = GetParam();
    const ProcessResult init = run({"init"});
    ASSERT_EQ(init.exitCode, 0) << init.err;
    if (c.signedIn) {
        const ProcessResult in = run({"--json", "login", "nok", "--password-stdin"}, std::string(kPassword) + "\n");
        ASSERT_EQ(in.exitCode, 0) << in.err << in.out;
        const ProcessResult synced = run({"--json", "sync"});
        ASSERT_EQ(synced.exitCode, 0) << synced.err << synced.out;
    } else {
        const ProcessResult device = run({"--json", "device"});  // the stores exist, nobody signed in
        ASSERT_EQ(device.exitCode, 0) << device.err << device.out;
    }
    if (!c.firstRun.empty()) {
        const ProcessResult first = run(c.firstRun);
        ASSERT_EQ(first.exitCode, 0) << first.err << first.out;
    }
    if (!c.emptied.empty())
        for (const auto& entry : fs::directory_iterator(dir_ / "data" / c.emptied)) fs::remove_all(entry.path());
    Snapshot before = databases();
    LoopbackServer& hostile = c.host == Case::Host::Api ? api_ : c.host == Case::Host::Account ? account_ : media_;
    if (c.prefix)
        hostile.routePrefix("*", c.path, [reply = c.reply](const RecordedRequest&, Reply& out) { out = reply; });
    else
        hostile.reply("*", c.path, c.reply);

    const bool report = std::getenv("IVRA_HOSTILE_REPORT") != nullptr;
    // Another build may not end by itself: it is stopped at 60 s or 3 GB.
    const Measured m = measure(c.args, c.input, report ? 60000 : 120000, report ? 3 * 1024 * 1024 : 0);
    const ProcessResult& r = m.result;
    if (report)
        std::cout << "hostile " << c.name << ": exit " << r.exitCode << ", peak " << m.peakKb / 1024 << " MB ("
                  << m.sampledKb / 1024 << " MB read from /proc), " << m.seconds << " s\n";

    EXPECT_EQ(r.exitCode, c.exitCode) << r.err << r.out;
    const nlohmann::json doc = r.json();
    const std::string told = doc.is_object() ? doc.value("cause", std::string()) + " " + doc.dump() : r.out + r.err;
    EXPECT_NE(told.find(c.cause), std::string::npos) << "expected the cause \"" << c.cause << "\" in:\n" << told;
    EXPECT_GT(m.sampledKb, 0) << "the memory of ivra was never read";
    EXPECT_LT(std::max(m.peakKb, m.sampledKb), kPeakLimitKb);
    EXPECT_LT(m.seconds, kSecondsLimit);
    Snapshot after = databases();
    for (const auto& table : c.restored) {
        before.erase(table);
        after.erase(table);
    }
    for (const auto& [table, rows] : after)
        EXPECT_TRUE(before.count(table) && before.at(table) == rows) << "table " << table << " changed";
    EXPECT_EQ(after.size(), before.size());
    // Nothing of a hostile reply is left in the data folder.
    for (const auto& entry : fs::recursive_directory_iterator(dir_ / "data")) {
        if (!entry.is_regular_file()) continue;
        EXPECT_LT(entry.file_size(), 32u * 1024 * 1024) << entry.path();
    }
}


// A reply that looks like JSON for as long as it lasts.
Reply endless(int status = 200) { return Reply::repeating(R"({"code": 200, "a": [)", -1, status).inChunksOf(64 * 1024); }
Reply oversized(int64_t bytes) { return Reply::repeating("[", bytes).inChunksOf(64 * 1024); }
// One byte every 1.5 s, for ever.
Reply drip() { return Reply::repeating(R"({"code": 200})", -1).inChunksOf(1).drippingEvery(1500); }
// A media file of 10 MB with its length, one byte every 1.5 s.
Reply dripFile() { return Reply::repeating("m", 10 * 1000 * 1000).inChunksOf(1).drippingEvery(1500); }
Reply bigHeader() { return Reply::json(R"({"code": 200})").header("X-Big", std::string(10 * 1024 * 1024, 'h')); }

std::vector<std::string> login(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--json"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"login", "nok", "--password-stdin"});
    return args;
}

const std::string kPasswordLine = std::string(kPassword) + "\n";

INSTANTIATE_TEST_SUITE_P(
    Client, HostilePeer,
    ::testing::Values(
        Case{"SignInEndless", login(), Case::Host::Account, kLogin, endless(), 1, "reply too large", kPasswordLine, false},
        Case{"SignInOversized", login(), Case::Host::Account, kLogin, oversized(300 * 1000 * 1000), 1,
             "reply too large", kPasswordLine, false},
        Case{"SignInDripped", login({"--timeout", "2"}), Case::Host::Account, kLogin, drip(), 1, "too slow",
             kPasswordLine, false},
        Case{"SignInHeaderLine", login(), Case::Host::Account, kLogin, bigHeader(), 1, "reply too large",
             kPasswordLine, false},
        Case{"SyncEndless", {"--json", "sync"}, Case::Host::Api, kSync, endless(), 1, "reply too large"},
        Case{"SyncOversized", {"--json", "sync"}, Case::Host::Api, kSync, oversized(300 * 1000 * 1000), 1,
             "reply too large"},
        Case{"SyncDripped", {"--json", "--timeout", "2", "sync"}, Case::Host::Api, kSync, drip(), 1, "too slow"},
        // The first fetch stores its time by design: the hostile one is the second.
        Case{"NoticesEndless", {"--json", "notices"}, Case::Host::Account, kNotices, endless(), 1, "reply too large",
             "", true, false, {"notices"}},
        Case{"NoticesOversized", {"--json", "notices"}, Case::Host::Account, kNotices, oversized(300 * 1000 * 1000), 1,
             "reply too large", "", true, false, {"notices"}},
        Case{"Notices200MB", {"--json", "notices"}, Case::Host::Account, kNotices, oversized(200 * 1000 * 1000), 1,
             "reply too large", "", true, false, {"notices"}},
        // Within the bound, but no notices: told as such, and nothing stored.
        Case{"NoticesNotJson", {"--json", "notices"}, Case::Host::Account, kNotices,
             Reply::repeating("<html>", 10 * 1000 * 1000), 1, "not a JSON object", "", true, false, {"notices"}},
        Case{"NoticesDripped", {"--json", "--timeout", "2", "notices"}, Case::Host::Account, kNotices, drip(), 1,
             "too slow", "", true, false, {"notices"}},
        // The splash record is stored before its pictures are asked for.
        Case{"SplashOversized", {"--json", "splash"}, Case::Host::Api, kSplash, oversized(572 * 1000 * 1000), 1,
             "reply too large", "", true, false, {"splash"}, "splashscreen"},
        Case{"SplashEndless", {"--json", "splash"}, Case::Host::Api, kSplash, endless(), 1, "reply too large", "", true,
             false, {"splash"}, "splashscreen"},
        // A picture that cannot be fetched never fails the sync: it is told.
        Case{"ThumbnailEndless", {"--json", "sync"}, Case::Host::Api, kThumbnail, endless(), 0, "reply too large", "",
             true, false, {}, "course", {"sr_quizs", "sqlite_sequence"}},
        Case{"ThumbnailDripped", {"--json", "--timeout", "2", "sync"}, Case::Host::Api, kThumbnail, drip(), 0,
             "too slow", "", true, false, {}, "course", {"sr_quizs", "sqlite_sequence"}},
        Case{"MediaEndless", {"--json", "download", "1"}, Case::Host::Media, "/1/", endless(), 1,
             "announced no length", "", true, true},
        Case{"MediaDripped", {"--json", "--timeout", "2", "download", "1"}, Case::Host::Media, "/1/", dripFile(), 1,
             "too slow", "", true, true}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
}  // namespace endtoend
