// Two programs on one data folder at once: commands that write take the data
// folder's lock (a second one waits, then gives up with exit 3), commands
// that read never wait, and a database locked by another program is told
// apart from a wrong key or a damaged file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "EndToEnd.h"
#include "ivracore/classes/BuildKey.h"

namespace endtoend {
namespace {

namespace fs = std::filesystem;

constexpr const char* kWaiting = "another ivra command is using this data folder; waiting...";

// The lock of the data folder held by this test, as another ivra command would.
class HeldLock {
public:
    // O_CLOEXEC: a child started meanwhile must not keep the lock alive.
    explicit HeldLock(const fs::path& dataDir) : fd_(open((dataDir / "ivra.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
        EXPECT_GE(fd_, 0);
        EXPECT_EQ(flock(fd_, LOCK_EX | LOCK_NB), 0);
    }
    ~HeldLock() { release(); }
    void release() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

using ConcurrentCommands = SyncedLearner;

TEST_F(ConcurrentCommands, SecondDownloadWaitsForTheFirstAndTheVideoArrivesWhole) {
    // The first download holds the data folder while the server takes its time.
    server.admin("admin/fault", {{"delay_ms", "3000"},
                                 {"prefix", "/zindra/zindra_api_v2/get_zindra_content_download_host"},
                                 {"times", "1"}});
    auto first = ivra.start({"download", "1"});
    ASSERT_TRUE(first->waitForOutput("Download Content...")) << first->err();
    auto second = ivra.start({"--lock-wait", "120", "download", "1"});
    EXPECT_TRUE(second->waitForError(kWaiting)) << second->err();

    const auto one = first->finish();
    const auto two = second->finish();
    EXPECT_EQ(one.exitCode, 0) << one.err;
    EXPECT_EQ(two.exitCode, 0) << two.err;
    EXPECT_EQ(fileBytes(ivra.dataDir() / "content/1/hello_video"),
              fileBytes(sampleCatalogue() / "media/1/hello_video.webm"));
    EXPECT_EQ(ivra.scalar("SELECT mc_status FROM sr_zindra_contents WHERE mc_id = 1"), 1);
    EXPECT_FALSE(fs::exists(ivra.dataDir() / "temporary_file"));
}

TEST_F(ConcurrentCommands, HeldLockMakesWritersGiveUpAndLetsReadersThrough) {
    HeldLock lock(ivra.dataDir());
    struct Case {
        std::vector<std::string> args;
    };
    for (const Case& c : std::vector<Case>{{{"download", "1"}},
                                           {{"favorite", "2"}},
                                           {{"settings", "--video-sound", "off"}},
                                           {{"login", "--guest"}},
                                           {{"check"}},
                                           {{"logout"}},
                                           {{"notices"}},
                                           {{"notices", "read", "--all"}},
                                           {{"comments", "1"}},
                                           {{"push", "clear"}}}) {
        std::vector<std::string> args = {"--lock-wait", "1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = ivra.run(args);
        EXPECT_EQ(r.exitCode, 3) << testing::PrintToString(c.args) << r.err;
        EXPECT_NE(r.err.find(kWaiting), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Another ivra command is still using the data folder"), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists(ivra.dataDir() / "content/1/hello_video"));
    EXPECT_EQ(ivra.scalar("SELECT crs_favorite FROM sr_courses WHERE crs_id = 2"), 0);

    for (const auto& args : std::vector<std::vector<std::string>>{
             {"courses"}, {"contents", "1"}, {"results"}, {"settings"}, {"compare", "a b", "a"},
             {"notices", "--offline"}, {"push", "list"}}) {
        auto r = ivra.run(args);
        EXPECT_EQ(r.exitCode, 0) << testing::PrintToString(args) << r.err;
        EXPECT_EQ(r.err.find(kWaiting), std::string::npos) << r.err;
    }
}

TEST_F(ConcurrentCommands, WaitingCommandGoesOnOnceTheLockIsFree) {
    HeldLock lock(ivra.dataDir());
    auto download = ivra.start({"--json", "--lock-wait", "120", "download", "1"});
    ASSERT_TRUE(download->waitForError(kWaiting)) << download->err();
    lock.release();
    const auto r = download->finish();
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.json()["downloads"][0]["status"], "downloaded");
}

// A learner answering a practice run at the terminal (for minutes) does not
// keep the data folder from other commands: the run takes the lock only to
// be saved, and then waits for another command rather than lose the answers
// (unless a lock wait was set).
TEST_F(ConcurrentCommands, PracticeLocksTheDataFolderOnlyToSaveItsRun) {
    ASSERT_EQ(ivra.run({"download", "1"}).exitCode, 0);
    ChildProcess practice({ivraBinary().string(), "practice", "1", "--mode", "listen"}, ivra.env, {},
                          SpawnOptions{false, true});
    ASSERT_TRUE(practice.waitForOutput("Your answer")) << practice.err();
    practice.type("morning\n");
    ASSERT_TRUE(practice.waitForOutput("Line 2/4")) << practice.err();
    for (const auto& args : std::vector<std::vector<std::string>>{{"results", "sync"}, {"favorite", "2"}}) {
        std::vector<std::string> all = {"--lock-wait", "0"};
        all.insert(all.end(), args.begin(), args.end());
        auto other = ivra.run(all);
        EXPECT_EQ(other.exitCode, 0) << testing::PrintToString(args) << other.err;
        EXPECT_EQ(other.err.find(kWaiting), std::string::npos) << other.err;
    }
    practice.type("good\nsea\nsoon\n");
    auto typed = practice.finish();
    ASSERT_EQ(typed.exitCode, 0) << typed.err;
    EXPECT_NE(typed.out.find("Practice saved."), std::string::npos) << typed.out;
    EXPECT_EQ(ivra.scalar("SELECT COUNT(*) FROM sr_zindra_record_headers"), 1);

    const std::string answers = "morning\ngood\nsea\nsoon\n";
    HeldLock lock(ivra.dataDir());
    auto waiting = ivra.start({"practice", "1", "--mode", "listen"}, answers);
    ASSERT_TRUE(waiting->waitForError(kWaiting)) << waiting->err();
    lock.release();
    auto saved = waiting->finish();
    EXPECT_EQ(saved.exitCode, 0) << saved.err;
    EXPECT_EQ(ivra.scalar("SELECT COUNT(*) FROM sr_zindra_record_headers"), 2);

    HeldLock held(ivra.dataDir());
    auto gaveUp = ivra.run({"--lock-wait", "1", "practice", "1", "--mode", "listen"}, answers);
    EXPECT_EQ(gaveUp.exitCode, 3) << gaveUp.err;
    EXPECT_NE(gaveUp.err.find("Practice not saved. Another ivra command is still using the data folder"),
              std::string::npos)
        << gaveUp.err;
    EXPECT_EQ(ivra.scalar("SELECT COUNT(*) FROM sr_zindra_record_headers"), 2);
}

// A check that refreshes the token pair while a sign-in runs in another
// terminal: without the lock the check stored the old session's refreshed
// pair over the new sign-in's, leaving somchai signed in with nok's token
// (the server then refused every request: "belongs to another user").
TEST_F(ConcurrentCommands, CheckThatRefreshesAndASignInAtOnceLeaveOneConsistentSession) {
    ASSERT_EQ(ivra.run({"login", "nok", "--password-stdin"}, "practice123\n").exitCode, 0);
    server.admin("admin/tokens/expire", {{"user_id", "1"}});
    server.admin("admin/fault", {{"host", "account"},
                                 {"prefix", "/authentication/authentication_api/refresh_token"},
                                 {"delay_ms", "1500"},
                                 {"times", "1"}});
    auto env = ivra.env;
    env["IVRA_LOG"] = "1";  // the refresh's log line says when the check is under way
    ChildProcess check({ivraBinary().string(), "check"}, env);
    ASSERT_TRUE(check.waitForError("REFRESH TOKEN URL")) << check.err();
    auto login = ivra.start({"--lock-wait", "60", "login", "somchai", "--password-stdin"}, "market456\n");
    EXPECT_TRUE(login->waitForError(kWaiting)) << login->err();
    EXPECT_EQ(check.finish().exitCode, 0) << check.err();
    const auto signedIn = login->finish();
    ASSERT_EQ(signedIn.exitCode, 0) << signedIn.err;

    auto after = ivra.run({"--json", "check"});
    EXPECT_EQ(after.exitCode, 0) << after.err;
    EXPECT_EQ(after.json()["user_id"], 2) << after.out;
}

TEST_F(ConcurrentCommands, LockedDatabaseIsToldApartFromAWrongKeyOrADamagedFile) {
    {
        // Another program writing the database.
        platform::Database other;
        other.open((ivra.dataDir() / "ivra.db").string(), platform::Database::Mode::Update,
                   ivracore::appDatabaseKey());
        other.exec("BEGIN EXCLUSIVE");
        for (const auto& args : std::vector<std::vector<std::string>>{{"courses"}, {"favorite", "2"}}) {
            std::vector<std::string> all = {"--lock-wait", "0"};
            all.insert(all.end(), args.begin(), args.end());
            auto r = ivra.run(all);
            EXPECT_EQ(r.exitCode, 3) << testing::PrintToString(args) << r.err;
            EXPECT_NE(r.err.find("in use by another program"), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("wrong key"), std::string::npos) << r.err;
        }
        other.exec("ROLLBACK");
    }
    EXPECT_EQ(ivra.run({"courses"}).exitCode, 0);

    // A file that is not a database (or has another key) is said to be one.
    std::ofstream(ivra.dataDir() / "ivra.db", std::ios::trunc) << std::string(4096, 'x');
    auto damaged = ivra.run({"courses"});
    EXPECT_EQ(damaged.exitCode, 3);
    EXPECT_NE(damaged.err.find("wrong key, or not a database of this app"), std::string::npos) << damaged.err;
}

}  // namespace
}  // namespace endtoend
