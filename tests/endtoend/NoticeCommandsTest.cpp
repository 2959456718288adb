// ivra notices, notice and comments through the real programs, against the
// account host of ivra-server: the demo's flow (sign in, notices, comments,
// an access token that runs out and is refreshed unseen, sign-out), a report
// of read comments that the server could not take and that is sent again,
// and the failures a learner can meet.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "EndToEnd.h"
#include "support/TempDir.h"

namespace endtoend {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::TempDir;

constexpr const char* kPassword = "practice123";  // sample user 1, "nok"
constexpr const char* kRefreshPath = "/authentication/authentication_api/refresh_token";

class NoticeCommands : public ::testing::Test {
protected:
    NoticeCommands() : ivra(dir / "data", server) {}

    // Runs ivra with --json; fails the test when the exit code differs.
    json run(const std::vector<std::string>& args, int exitCode = 0, const std::string& input = {}) {
        std::vector<std::string> all = {"--json"};
        all.insert(all.end(), args.begin(), args.end());
        auto r = ivra.run(all, input);
        EXPECT_EQ(r.exitCode, exitCode) << args.front() << ": " << r.err;
        for (const std::string secret : {kPassword, ServerProcess::APP_SECRET}) {
            EXPECT_EQ(r.out.find(secret), std::string::npos) << "secret in the output of " << args.front();
            EXPECT_EQ(r.err.find(secret), std::string::npos) << "secret in the errors of " << args.front();
        }
        return r.json();
    }
    void signIn() {
        run({"init"});
        run({"sync"});
        run({"login", "nok", "--password-stdin"}, 0, std::string(kPassword) + "\n");
    }
    int refreshes() { return server.admin("admin/state")["requests"].value(kRefreshPath, 0); }
    json reads() { return server.admin("admin/comment/reads")["reads"]; }

    TempDir dir;
    ServerProcess server;
    IvraProgram ivra;
};

TEST_F(NoticeCommands, SignInNoticesCommentsARefreshUnseenAndSignOut) {
    signIn();
    // The first fetch makes the last fetch time: only notices published after it come.
    auto first = run({"notices"});
    EXPECT_EQ(first["first_fetch"], true);
    EXPECT_EQ(first["fetched"], json::array());

    server.admin("admin/notice", {{"crs_id", "1"}, {"mn_message", "Class moved to Friday. ย้ายเรียนเป็นวันศุกร์"}});
    auto second = run({"notices"});
    EXPECT_EQ(second["first_fetch"], false);
    ASSERT_EQ(second["fetched"].size(), 1u);
    EXPECT_EQ(second["fetched"][0]["mn_message"], "Class moved to Friday. ย้ายเรียนเป็นวันศุกร์");
    EXPECT_EQ(second["unread"], 1);

    // An older notice by its id; a text listing shows the unread mark and the local time.
    auto byId = run({"notice", "1"});
    EXPECT_EQ(byId["notice"]["mn_created_by"], "Ajarn Malee");
    auto listing = ivra.run({"notices", "--offline"});
    ASSERT_EQ(listing.exitCode, 0) << listing.err;
    EXPECT_NE(listing.out.find("Notices  2, unread 2"), std::string::npos) << listing.out;
    EXPECT_NE(listing.out.find("* #1 "), std::string::npos) << listing.out;

    // The server lets the access token run out: the next fetch refreshes it
    // and is sent again, and the learner sees only the notices.
    server.admin("admin/tokens/expire", {{"refresh", "0"}});
    server.admin("admin/notice", {{"crs_id", "3"}, {"mn_message", "Market quiz on Friday"}});
    auto third = run({"notices"});
    ASSERT_EQ(third["fetched"].size(), 1u);
    EXPECT_EQ(third["fetched"][0]["mn_message"], "Market quiz on Friday");
    EXPECT_EQ(refreshes(), 1);
    EXPECT_EQ(run({"whoami"})["token_status"], "ALIVE");

    EXPECT_EQ(run({"notices", "read", "--all"})["unread"], 0);
    EXPECT_EQ(run({"notices", "--offline"})["unread"], 0);

    // Comments on item 1 (course 1 by the catalogue): one of the two is unread.
    auto comments = run({"comments", "1"});
    EXPECT_EQ(comments["crs_id"], 1);
    EXPECT_EQ(comments["fetched"].size(), 2u);
    EXPECT_EQ(comments["unreadBadge"], 1);
    auto read = run({"comments", "1", "read"});
    EXPECT_EQ(read["server_told"], true);
    EXPECT_EQ(read["marked"], 1);
    ASSERT_EQ(reads().size(), 1u);
    EXPECT_EQ(reads()[0]["first_unread_created"], 1717400000);
    EXPECT_EQ(reads()[0]["last_unread_created"], 1717400000);
    EXPECT_EQ(reads()[0]["marked"], json::array({2}));
    EXPECT_EQ(run({"comments", "1", "--offline"})["unread"], 0);

    // Signing out empties the notices and comments kept on the device.
    run({"logout"});
    EXPECT_EQ(run({"notices", "--offline"})["notices"], json::array());
    EXPECT_EQ(run({"notices"}, 1)["signed_in"], false);
}

TEST_F(NoticeCommands, AReadReportTheServerDidNotTakeIsSentAgainNextTime) {
    signIn();
    EXPECT_EQ(run({"comments", "3"})["unreadBadge"], 1);
    for (const std::map<std::string, std::string>& rule :
         {std::map<std::string, std::string>{{"status", "500"}}, {{"code", "500"}}, {{"reset", "1"}}}) {
        auto withPath = rule;
        withPath["prefix"] = "/zindra/zindra_api/update_zindra_result_comments";
        withPath["times"] = "2";
        server.admin("admin/fault", withPath);
        auto failed = run({"comments", "3", "read"});
        EXPECT_EQ(failed["server_told"], false) << rule.begin()->first;
        EXPECT_EQ(failed["read_not_reported"], 2) << rule.begin()->first;
        server.admin("admin/fault/clear");
    }
    auto text = ivra.run({"comments", "3", "--offline"});
    EXPECT_NE(text.out.find("~ #5"), std::string::npos) << text.out;
    EXPECT_EQ(run({"comments", "3", "--offline"})["unread"], 0);  // read on the device all the same

    auto told = run({"comments", "3", "read"});
    EXPECT_EQ(told["server_told"], true);
    EXPECT_EQ(told["marked"], 2);
    const json all = reads();
    ASSERT_FALSE(all.empty());
    // The span from the oldest to the newest comment of the item not yet acknowledged.
    EXPECT_EQ(all.back()["first_unread_created"], 1717420000);
    EXPECT_EQ(all.back()["last_unread_created"], 1717500000);
    EXPECT_EQ(all.back()["marked"], json::array({5}));
    auto again = ivra.run({"comments", "3", "read"});
    EXPECT_NE(again.out.find("Nothing unread"), std::string::npos) << again.out;
}

TEST_F(NoticeCommands, FailuresAreClearAndNeverShownAsNothingThere) {
    // Not signed in, and the course of an item the device does not know.
    run({"init"});
    EXPECT_EQ(run({"notices"}, 1)["signed_in"], false);
    EXPECT_EQ(run({"comments", "1", "--offline"}, 1)["signed_in"], false);
    run({"login", "nok", "--password-stdin"}, 0, std::string(kPassword) + "\n");
    auto unknown = ivra.run({"comments", "1"});
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_NE(unknown.err.find("--course"), std::string::npos) << unknown.err;
    EXPECT_EQ(run({"comments", "1", "--course", "1"})["unreadBadge"], 1);  // the course given by hand

    // The server's faults are failures with their texts.
    server.admin("admin/fault", {{"broken_json", "1"}, {"prefix", "/zindra/"}, {"times", "1"}});
    auto broken = ivra.run({"notices"});
    EXPECT_EQ(broken.exitCode, 1);
    EXPECT_NE(broken.err.find("Error : Unknow error, Please check your internet connection."), std::string::npos)
        << broken.err;
    auto missing = ivra.run({"notice", "99"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("Error 404 : "), std::string::npos) << missing.err;

    // A core database that cannot be read is a store error naming the file.
    const fs::path db = dir / "data" / "storage" / "orbenta" / "core_db_2_5.db";
    std::ofstream(db, std::ios::trunc) << std::string(4096, 'x');
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"notices", "--offline"}, {"notices"}, {"notices", "read", "--all"}, {"comments", "1", "--course", "1"}}) {
        auto r = ivra.run(args);
        EXPECT_EQ(r.exitCode, 3) << args.front() << ": " << r.err;
        EXPECT_NE(r.err.find(db.string()), std::string::npos) << r.err;
    }
}

}  // namespace
}  // namespace endtoend
