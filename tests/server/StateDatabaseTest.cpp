// ivra-server's state in SQLite: a state file of the earlier JSON form is
// imported once with all it held, a restart keeps every change, the files are
// owner-only, changes from many threads at once are all kept, a read never
// waits for a write, and files that are no state end the start.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "ServerFixture.h"
#include "ServerState.h"

namespace servertest {
namespace {

namespace fs = std::filesystem;
using ivraserver::ServerState;
using ivraserver::StateError;

// A state file as the earlier versions wrote it: every kind of record.
json earlierState(const std::string& accessToken) {
    const std::string salt = "00112233445566778899aabbccddeeff";
    return {
        {"favourites", {{"1", {2, 3}}, {"7", {1}}}},
        {"results",
         {{{"mrh_id", 5}, {"mrh_created_by", 1}, {"mrh_created", 1717999000}, {"mrh_mode", 2},
           {"mrh_total_score", 8}, {"mrh_full_score", 10}, {"received_at", 1717999100},
           {"detail", {{{"mrd_index", 0}, {"mrd_done", 1}, {"mrd_user_input", "good morning"}}}}},
          {{"mrh_id", 5}, {"mrh_created_by", "2"}, {"mrh_created", "2024-06-09T10:00:00Z"}, {"received_at", 1717999200},
           {"detail", json::array()}}}},
        {"accounts",
         {{{"user_id", 1}, {"username", "nok"}, {"user_email", "nok@example.com"}, {"user_display_name", "Nok"},
           {"password_salt", salt},
           {"password_pbkdf2_sha256", ivraserver::AccountBook::passwordDigest("practice123", salt)},
           {"user_last_visited", "2024-06-09T12:30:00Z"}, {"verified", true}, {"usergroups_id", {3, 7}}},
          {{"user_id", 9}, {"user_email", "fb@example.com"}, {"facebook_id", "100000000000009"},
           {"user_display_name", "Facebook learner"}}}},
        {"sessions",
         {{{"session", 4}, {"user_id", 1}, {"mac_address", "uid-1"}, {"platform", "Linux"}, {"created", 1717990000},
           {"refresh_sha256", ivraserver::TokenStore::digest("refresh-of-session-4")}, {"refresh_expires", 1719000000},
           {"access",
            {{{"sha256", ivraserver::TokenStore::digest(accessToken)}, {"expires", 1718003600}},
             {{"sha256", ivraserver::TokenStore::digest("an-older-token")}, {"expires", 1717993600}}}}}}},
        {"board",
         {{"notices",
           {{{"mn_id", 1}, {"crs_id", 1}, {"mn_message", "Welcome"}, {"mn_created", 1717200000},
             {"mn_created_by", "Ajarn Malee"}},
            {{"mn_id", 12}, {"crs_id", 3}, {"mn_message", "Market quiz"}, {"mn_created", 1717900000.25},
             {"mn_created_by", "ivra-server"}}}},
          {"comments",
           {{{"mrc_id", 3}, {"user_id", 1}, {"crs_id", 1}, {"mc_id", 1}, {"mrc_comment", "Good"}, {"mrc_status", 1},
             {"mrc_created", 1717300000.5}, {"mrc_created_by", "Khun Dao"}, {"mrc_creator_thumbnail", ""}}}},
          {"reads",
           {{{"user_id", 1}, {"crs_id", 1}, {"mc_id", 1}, {"first_unread_created", 1717300000.5},
             {"last_unread_created", 1717300000.5}, {"marked", {3}}, {"received_at", 1717400000}}}}}},
    };
}

mode_t modeOf(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

class StateDatabase : public ServerFixture {
protected:
    void SetUp() override {}  // each test starts what it needs
    fs::path file() const { return dir / "state.json"; }
};

TEST_F(StateDatabase, AnEarlierStateFileIsImportedOnceWithAllItHeld) {
    const json earlier = earlierState("access-of-session-4");
    std::ofstream(file()) << earlier.dump(1);
    fs::permissions(file(), fs::perms(0644));
    {
        ServerState state(file(), json::array());
        EXPECT_EQ(state.toJson(), earlier);
    }
    EXPECT_TRUE(ivraserver::StateDatabase::isDatabaseFile(file()));
    EXPECT_EQ(json::parse(readFile(dir / "state.json.imported")), earlier) << "the JSON file is kept";
    EXPECT_EQ(modeOf(file()), 0600u);
    EXPECT_EQ(modeOf(dir / "state.json.imported"), 0600u) << "it holds password digests";
    EXPECT_FALSE(fs::exists(dir / "state.json.importing"));

    // The server serves what was imported: the password, the session, the upload, the notices.
    start(options());
    json signIn = json::parse(httplib::Client("127.0.0.1", server->accountPort())
                                  .Post("/authentication/authentication_api/signin",
                                        httplib::Params{{"username", "NOK"}, {"password", "practice123"},
                                                        {"mac_address", "m"}, {"platform", "Linux"}})
                                  ->body);
    EXPECT_EQ(signIn["code"], 200);
    EXPECT_EQ(signIn["user"]["user_last_visited"], "2024-06-09T12:30:00Z");
    auto notice = httplib::Client("127.0.0.1", server->accountPort())
                      .Post("/zindra/zindra_api/get_zindra_notification_by_id",
                            httplib::Headers{{"Authorization", "Bearer access-of-session-4"}},
                            httplib::Params{{"mn_id", "12"}});
    ASSERT_TRUE(notice);
    EXPECT_EQ(json::parse(notice->body)["zindra_notification"][0]["mn_message"], "Market quiz");
    EXPECT_EQ(call("/admin/state")["results"], 2);
    EXPECT_EQ(call("/admin/notice", {{"crs_id", "1"}, {"mn_message", "After the import"}})["notice"]["mn_id"], 13);
    server.reset();

    // Once: the next start opens the database and leaves the kept JSON alone.
    std::ofstream(dir / "state.json.imported") << "{}";
    ServerState again(file(), json::array());
    const json now = again.toJson();
    EXPECT_EQ(now["board"]["notices"].back()["mn_message"], "After the import");
    EXPECT_EQ(now["results"], earlier["results"]);
}

// A start killed while it imports leaves the JSON file as it was; the next
// start imports it again (over the half-built database).
TEST_F(StateDatabase, AnImportCutShortIsDoneAgain) {
    const json earlier = earlierState("t");
    std::ofstream(file()) << earlier.dump();
    std::ofstream(dir / "state.json.importing") << "half a database";
    std::ofstream(dir / "state.json.importing-journal") << "and its journal";
    ServerState state(file(), json::array());
    EXPECT_EQ(state.toJson(), earlier);
    EXPECT_FALSE(fs::exists(dir / "state.json.importing"));
}

TEST_F(StateDatabase, FilesThatAreNoStateStopTheStart) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"not JSON", "not json", "is neither a state database nor valid JSON"},
        {"a JSON list", "[1, 2]", "must hold one JSON object"},
        {"a value of the wrong kind", R"({"sessions": [{"session": 1, "refresh_sha256": 5}]})",
         "holds a value of the wrong kind"},
        {"a damaged database", std::string("SQLite format 3\0", 16) + std::string(4080, '\x7f'), "state database"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(file(), std::ios::binary | std::ios::trunc) << c.bytes;
        try {
            ServerState state(file(), json::array());
            ADD_FAILURE() << "started";
        } catch (const StateError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        EXPECT_EQ(readFile(file()), c.bytes) << "left as it was";
    }
    // A database of another program is left alone as well.
    fs::remove(file());
    {
        ivraserver::SqlConnection other(file().string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, "other");
        other.exec("CREATE TABLE songs (title TEXT)");
    }
    EXPECT_THROW(ServerState(file(), json::array()), StateError);
}

// Every change reaches the database at once (one transaction each) and a
// restart finds it: favourites, uploads, accounts, sessions, notices,
// comments, read marks.
TEST_F(StateDatabase, ARestartKeepsEveryChange) {
    start(options());
    ASSERT_EQ(call("/zindra/zindra_api/zindra_favorite_course_insert_delete",
                   {{"crs_id", "2"}, {"user_id", "1"}, {"action", "insert"}})["code"],
              200);
    ASSERT_EQ(call("/zindra/zindra_api_v2/sync_result",
                   {{"result", R"([{"mrh_id":1,"mrh_created_by":1,"mrh_created":1717999000,"detail":[]}])"},
                    {"local_id", "1"}})["local_id"],
              "1");
    ASSERT_EQ(call("/user/user_api/create_user",
                   {{"user_email", "malee@example.com"}, {"password", "long enough"}, {"user_display_name", "Malee"}})["code"],
              200);
    ASSERT_EQ(call("/admin/notice", {{"crs_id", "2"}, {"mn_message", "Kept"}})["code"], 200);
    ASSERT_EQ(call("/admin/comment", {{"user_id", "1"}, {"crs_id", "1"}, {"mc_id", "1"}, {"mrc_comment", "Kept too"}})["code"],
              200);
    auto signIn = httplib::Client("127.0.0.1", server->accountPort())
                      .Post("/authentication/authentication_api/signin",
                            httplib::Params{{"username", "malee@example.com"}, {"password", "long enough"},
                                            {"mac_address", "m"}, {"platform", "Linux"}});
    ASSERT_EQ(json::parse(signIn->body)["code"], 200);
    // Not one byte is left for the next start to write: the database and its log hold it all.
    const json before = json::parse(call("/admin/results").dump());
    server.reset();
    json kept;
    {
        ServerState state(file(), json::array());
        kept = state.toJson();
    }
    EXPECT_EQ(kept["favourites"], (json{{"1", {2}}}));
    EXPECT_EQ(kept["results"], before["results"]);
    EXPECT_EQ(kept["accounts"].back()["user_email"], "malee@example.com");
    EXPECT_EQ(kept["sessions"].size(), 1u);
    EXPECT_EQ(kept["board"]["notices"].back()["mn_message"], "Kept");
    EXPECT_EQ(kept["board"]["comments"].back()["mrc_comment"], "Kept too");

    start(options());
    EXPECT_EQ(call("/zindra/zindra_api_v4/get_zindra_data", {{"user_id", "1"}})["courses"][1]["crs_favorite"], 1);
    EXPECT_EQ(call("/admin/tokens")["sessions"].size(), 1u);
}

// The database and its companions are the owner's only, whatever the umask;
// an existing database with wider rights is narrowed.
TEST_F(StateDatabase, TheFilesAreOwnerOnly) {
    const mode_t old = ::umask(0);
    {
        ServerState state(file(), json::array());
        state.setFavourite("1", 2, true);
        EXPECT_EQ(modeOf(file()), 0600u);
        EXPECT_EQ(modeOf(dir / "state.json-wal"), 0600u);
        EXPECT_EQ(modeOf(dir / "state.json-shm"), 0600u);
    }
    ::umask(old);
    fs::permissions(file(), fs::perms(0666));
    ServerState state(file(), json::array());
    EXPECT_EQ(modeOf(file()), 0600u);
    EXPECT_EQ(state.favourites("1"), (std::set<int64_t>{2}));
}

// Changes from many threads at once are each kept; two accounts of one
// e-mail are never made.
TEST_F(StateDatabase, ChangesAtOnceAreAllKept) {
    start(options());
    std::vector<std::thread> threads;
    std::vector<json> accountReplies(8);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                const int id = t * 100 + i;
                call("/zindra/zindra_api_v2/sync_result",
                     {{"result", json::array({{{"mrh_id", id}, {"mrh_created_by", 1}, {"mrh_created", 1717999000}}}).dump()},
                      {"local_id", std::to_string(id)}});
                call("/admin/notice", {{"crs_id", "1"}, {"mn_message", "Notice " + std::to_string(id)}});
            }
            accountReplies[static_cast<size_t>(t)] =
                call("/user/user_api/create_user",
                     {{"user_email", "same@example.com"}, {"password", "long enough"}, {"user_display_name", "Same"}});
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(call("/admin/state")["results"], 80);
    int made = 0;
    for (const auto& r : accountReplies) made += r["code"] == 200 ? 1 : 0;
    EXPECT_EQ(made, 1);
    server.reset();
    ServerState state(file(), json::array());
    const json all = state.toJson();
    EXPECT_EQ(all["results"].size(), 80u);
    EXPECT_EQ(all["board"]["notices"].size(), 6u + 80u) << "the sample's six and the 80 added";
    std::set<int64_t> ids;
    for (const auto& n : all["board"]["notices"]) ids.insert(n["mn_id"].get<int64_t>());
    EXPECT_EQ(ids.size(), 86u) << "each notice got an id of its own";
}

// A read runs on a snapshot of its own while a change holds the writer.
TEST_F(StateDatabase, AReadNeverWaitsForAWrite) {
    ServerState state(file(), json::array());
    state.setFavourite("1", 2, true);
    std::mutex m;
    std::condition_variable cv;
    bool writing = false, readDone = false;
    std::set<int64_t> seen;
    std::thread writer([&] {
        state.change([&] {
            state.setFavourite("1", 3, true);
            std::unique_lock<std::mutex> lock(m);
            writing = true;
            cv.notify_all();
            // Holds the write until the read is done (or gives up after a long while).
            cv.wait_for(lock, std::chrono::seconds(30), [&] { return readDone; });
        });
    });
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return writing; });
    }
    seen = state.favourites("1");
    {
        std::lock_guard<std::mutex> lock(m);
        readDone = true;
    }
    cv.notify_all();
    writer.join();
    EXPECT_EQ(seen, (std::set<int64_t>{2})) << "the snapshot before the change";
    EXPECT_EQ(state.favourites("1"), (std::set<int64_t>{2, 3}));
}

}  // namespace
}  // namespace servertest
