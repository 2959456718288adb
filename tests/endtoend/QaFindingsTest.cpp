// Faults found by using ivra the way learners and app developers do (a
// damaged core database, servers that answer nothing, a practice typed in
// one terminal while another command runs), kept as tests through the real
// programs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "EndToEnd.h"
#include "corelib/CoreStoreFixture.h"
#include "support/LoopbackServer.h"
#include "support/TempDir.h"

namespace endtoend {
namespace {

namespace fs = std::filesystem;
using testing_support::CoreStoreFixture;
using testing_support::TempDir;

constexpr const char* kPassword = "practice123";  // sample user 1, "nok"

class QaFindings : public ::testing::Test {
protected:
    QaFindings() : ivra(dir / "data", server) {}

    ProcessResult login() { return ivra.run({"--json", "login", "nok", "--password-stdin"}, std::string(kPassword) + "\n"); }
    fs::path coreDb() const { return dir / "data" / "storage" / "orbenta" / "core_db_2_5.db"; }
    // Overwrites bytes inside the first page of a table of the core database.
    void damageCoreTable(const std::string& table) {
        const auto root = CoreStoreFixture::rows(coreDb(), "SELECT rootpage FROM sqlite_master WHERE name = '" + table + "'");
        ASSERT_EQ(root.size(), 1u);
        const int64_t page = root.front()["rootpage"].integer();
        std::fstream db(coreDb(), std::ios::in | std::ios::out | std::ios::binary);
        db.seekp((page - 1) * 1024 + 100);
        db << std::string(200, '\x5a');
    }

    TempDir dir;
    ServerProcess server;
    IvraProgram ivra;
};

// A token table that cannot be read is not "no token": the check would go
// out without it, the server would refuse it (401), and the forced sign-out
// would empty the learner's whole core database (push log, notices, ...).
TEST_F(QaFindings, CheckOnADamagedTokenTableKeepsTheLearnersData) {
    ASSERT_EQ(login().exitCode, 0);
    const fs::path messages = dir / "push.json";
    std::ofstream(messages) << R"([{"pnl_id": 1, "pnl_message": "Class moved"}, {"pnl_id": 2, "pnl_message": "Quiz"}])";
    ASSERT_EQ(ivra.run({"push", "add", messages.string()}).exitCode, 0);
    damageCoreTable("sr_tokens");

    auto r = ivra.run({"--json", "check"});
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_NE(r.err.find(coreDb().string()), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("session has expired"), std::string::npos) << r.err;
    EXPECT_EQ(server.admin("admin/state")["requests"].value("/authentication/authentication_api/check_signin", 0), 0);
    EXPECT_EQ(CoreStoreFixture::count(coreDb(), "sr_push_notification_log"), 2);
    EXPECT_EQ(CoreStoreFixture::count(coreDb(), "sr_users"), 1);
}

// Sign-in and check failures name their cause under the library's own text,
// as every other command does ("Error : Unknow error, ..." alone tells the
// learner nothing).
TEST_F(QaFindings, SignInAndCheckFailuresNameTheirCause) {
    ASSERT_EQ(login().exitCode, 0);
    struct Case {
        const char* name;
        std::string accountServer;  // "" the server's own
        std::map<std::string, std::string> rule;
        const char* cause;
    };
    const std::string refused = "http://127.0.0.1:" + std::to_string(testing_support::LoopbackServer::unusedPort()) + "/";
    const Case cases[] = {
        {"server down", refused, {}, "cause: connection refused"},
        {"host that does not resolve", "http://nosuch.invalid/", {}, "cause: host not found"},
        {"the content server's port", server.apiUrl(), {}, "cause: HTTP 404: No endpoint POST"},
        {"reset connection", "", {{"reset", "1"}, {"times", "4"}}, "cause: connection lost"},
        {"HTTP 503", "", {{"status", "503"}, {"times", "4"}}, "cause: HTTP 503"},
        {"HTML page", "", {{"broken_json", "1"}, {"times", "4"}}, "cause: the reply is not JSON: <html>"},
    };
    for (const auto& c : cases) {
        for (const char* command : {"login", "check"}) {
            SCOPED_TRACE(std::string(c.name) + ", " + command);
            server.admin("admin/fault/clear");
            if (!c.rule.empty()) {
                auto rule = c.rule;
                rule["host"] = "account";
                server.admin("admin/fault", rule);
            }
            std::vector<std::string> args = {"--json"};
            if (!c.accountServer.empty()) args.insert(args.end(), {"--account-server", c.accountServer});
            if (command == std::string("login"))
                args.insert(args.end(), {"login", "nok", "--password-stdin"});
            else
                args.push_back("check");
            auto r = ivra.run(args, std::string(kPassword) + "\n");
            EXPECT_EQ(r.exitCode, 1) << r.err;
            EXPECT_NE(r.err.find(c.cause), std::string::npos) << r.err;
            EXPECT_TRUE(r.json().contains("cause")) << r.out;
        }
    }
}

// A core database in a folder that cannot be written: the sign-in says so on
// its cause line instead of giving only the path.
TEST_F(QaFindings, SignInOnAReadOnlyStoreSaysWhyItCannotBeStored) {
    ASSERT_EQ(ivra.run({"logout"}).exitCode, 0);  // installs the core database
    auto r = ivra.runReadOnly({"login", "--guest"});
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_NE(r.err.find("Error : Cannot write local content."), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("cause: " + coreDb().string() + ": "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("cannot be written"), std::string::npos) << r.err;
}

// A data folder that cannot be written and has no lock file yet (made by a
// command that only read, or restored from a copy): the writer says the
// folder refuses it, not "No such file or directory".
TEST_F(QaFindings, ReadOnlyDataFolderWithoutALockFileSaysPermissionDenied) {
    ASSERT_EQ(ivra.run({"init"}).exitCode, 0);
    ASSERT_TRUE(fs::remove(dir / "data" / "ivra.lock"));
    auto r = ivra.runReadOnly({"settings", "--video-sound", "off"});
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_NE(r.err.find("Cannot write in the data folder " + (dir / "data").string() + " (Permission denied)."),
              std::string::npos)
        << r.err;
}

// A server that answers HTTP 200 with nothing at all: every command says so
// on its cause line (before, most gave no cause, and stats said it could not
// reach the server).
TEST_F(QaFindings, EmptyRepliesAreNamedAsTheCause) {
    ASSERT_EQ(ivra.run({"init"}).exitCode, 0);
    ASSERT_EQ(ivra.run({"sync"}).exitCode, 0);
    ASSERT_EQ(ivra.run({"download", "1"}).exitCode, 0);
    ASSERT_EQ(ivra.run({"practice", "1", "--mode", "listen"}, "morning\ngood\nsea\nsoon\n").exitCode, 0);
    const std::vector<std::vector<std::string>> commands = {
        {"sync"}, {"download", "2"}, {"results", "sync"}, {"stats"}, {"quiz", "--sync"}, {"favorite", "3"}, {"key"}};
    for (const auto& args : commands) {
        SCOPED_TRACE(testing::PrintToString(args));
        server.admin("admin/fault/clear");
        server.admin("admin/fault", {{"empty_body", "1"}, {"host", "api"}});
        std::vector<std::string> all = {"--json"};
        all.insert(all.end(), args.begin(), args.end());
        auto r = ivra.run(all);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find("cause: the server's reply is empty (HTTP 200)"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Cannot reach the server"), std::string::npos) << r.err;
        EXPECT_EQ(r.json()["cause"], "the server's reply is empty (HTTP 200)") << r.out;
    }
    server.admin("admin/fault/clear");
    EXPECT_EQ(ivra.scalar("SELECT COUNT(*) FROM sr_zindra_record_headers WHERE mrh_synced = 0"), 1);
}

// ivra splash showed "missing" and exited 0 when a picture request failed or
// the picture could not be written; only a server that answers with no
// picture at all (an empty reply: it has none) is "missing" without failing.
TEST_F(QaFindings, SplashPicturesThatDidNotArriveAreAFailure) {
    ASSERT_EQ(ivra.run({"init"}).exitCode, 0);
    const fs::path background = dir / "data" / "splashscreen" / "background_1";
    struct Case {
        const char* name;
        std::map<std::string, std::string> rule;
        int exitCode;
        const char* cause;
    };
    const Case cases[] = {
        {"HTTP 500", {{"status", "500"}}, 1, "cause: HTTP 500"},
        {"reset", {{"reset", "1"}, {"times", "4"}}, 1, "cause: connection lost"},
        {"no picture on the server", {{"empty_body", "1"}}, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.admin("admin/fault/clear");
        auto rule = c.rule;
        rule["prefix"] = "/course/course_api/download_splashscreen";
        server.admin("admin/fault", rule);
        auto r = ivra.run({"--json", "splash"});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_NE(r.err.find(c.cause), std::string::npos) << r.err;
        EXPECT_EQ(r.json()["background"]["exists"], false) << r.out;
        EXPECT_FALSE(fs::exists(background));
    }
    server.admin("admin/fault/clear");
    auto readOnly = ivra.runReadOnly({"splash"});
    EXPECT_EQ(readOnly.exitCode, 3) << readOnly.err;
    EXPECT_NE(readOnly.err.find("The splash pictures could not be stored."), std::string::npos) << readOnly.err;
    EXPECT_NE(readOnly.err.find("cannot be written"), std::string::npos) << readOnly.err;

    auto fetched = ivra.run({"splash"});
    EXPECT_EQ(fetched.exitCode, 0) << fetched.err;
    EXPECT_EQ(fileBytes(background), fileBytes(sampleCatalogue() / "files" / "splash" / "background.png"));
}

// Showing the settings on a machine without a data folder said "filesystem
// error: writeFile: No such file or directory"; it is the missing store.
TEST(QaFindingsOffline, SettingsWithoutADataFolderAskForInit) {
    TempDir dir;
    for (const fs::path& folder : {dir / "none", dir / "a-file"}) {
        if (folder.filename() == "a-file") std::ofstream(folder) << "not a folder";
        IvraProgram ivra(folder);
        auto r = ivra.run({"--json", "settings"});
        EXPECT_EQ(r.exitCode, 3) << r.err;
        EXPECT_NE(r.err.find("No local store: run `ivra init` first."), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("filesystem error"), std::string::npos) << r.err;
        EXPECT_EQ(r.json()["exit_code"], 3);
    }
    IvraProgram fresh(dir / "fresh");
    ASSERT_EQ(fresh.run({"settings", "--video-sound", "off"}).exitCode, 0);
    EXPECT_EQ(fresh.run({"--json", "settings"}).json()["video_sound"], false);
}

// ivra download 2 99 4 fetched item 2, stopped at the unknown 99 and printed
// only the error, so the JSON hid the item that was fetched. Every id is
// now looked up first; a failure part-way lists the items done before it.
TEST_F(QaFindings, DownloadOfSeveralItemsChecksTheIdsFirstAndListsWhatWasDone) {
    ASSERT_EQ(ivra.run({"init"}).exitCode, 0);
    ASSERT_EQ(ivra.run({"sync"}).exitCode, 0);
    auto unknown = ivra.run({"--json", "download", "2", "99", "4"});
    EXPECT_EQ(unknown.exitCode, 1) << unknown.err;
    EXPECT_NE(unknown.err.find("Content not found. (99)"), std::string::npos) << unknown.err;
    EXPECT_EQ(ivra.scalar("SELECT COUNT(*) FROM sr_zindra_contents WHERE mc_status = 1"), 0) << "nothing fetched";

    server.admin("admin/fault", {{"host", "media"}, {"prefix", "/4/"}, {"status", "500"}});
    auto partWay = ivra.run({"--json", "download", "2", "4"});
    EXPECT_EQ(partWay.exitCode, 1) << partWay.err;
    const auto downloads = partWay.json()["downloads"];
    ASSERT_EQ(downloads.size(), 2u) << partWay.out;
    EXPECT_EQ(downloads[0]["mc_id"], 2);
    EXPECT_EQ(downloads[0]["status"], "downloaded");
    EXPECT_EQ(downloads[1]["mc_id"], 4);
    EXPECT_EQ(downloads[1]["status"], "failed");
    EXPECT_EQ(partWay.json()["cause"], "HTTP 500: Fault switch: status 500");
}

}  // namespace
}  // namespace endtoend
