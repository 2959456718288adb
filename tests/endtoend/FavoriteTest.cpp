// A favourite that the server was not told about: the command says so, the
// mark stays on the device, and the next sync sends it again before its
// course stage instead of letting the server's value remove it.
#include <gtest/gtest.h>

#include <filesystem>

#include "EndToEnd.h"

namespace endtoend {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFavoritePath = "/zindra/zindra_api/zindra_favorite_course_insert_delete";

class Favorite : public SyncedLearner {
protected:
    fs::path pendingFile() const { return ivra.dataDir() / "pending_favorites.json"; }
    int64_t mark(int crs_id) const {
        return ivra.scalar("SELECT crs_favorite FROM sr_courses WHERE crs_id = " + std::to_string(crs_id));
    }
};

TEST_F(Favorite, NotToldToTheServerIsSaidKeptAndSentWithTheNextSync) {
    server.admin("admin/fault", {{"status", "503"}, {"prefix", kFavoritePath}, {"times", "1"}});
    auto set = ivra.run({"--json", "favorite", "2"});
    EXPECT_EQ(set.exitCode, 1);
    EXPECT_NE(set.err.find("The server was not told"), std::string::npos) << set.err;
    EXPECT_NE(set.err.find("cause: HTTP 503"), std::string::npos) << set.err;
    EXPECT_FALSE(set.json()["server_told"].get<bool>());
    EXPECT_EQ(set.json()["crs_favorite"], 1);
    EXPECT_EQ(mark(2), 1);
    EXPECT_TRUE(fs::exists(pendingFile()));

    auto sync = ivra.run({"--json", "sync"});
    ASSERT_EQ(sync.exitCode, 0) << sync.err;
    ASSERT_EQ(sync.json()["favorites_sent"].size(), 1u);
    EXPECT_TRUE(sync.json()["favorites_sent"][0]["server_told"].get<bool>());
    EXPECT_FALSE(fs::exists(pendingFile()));
    EXPECT_EQ(mark(2), 1);  // the server now sends the mark itself
    auto again = ivra.run({"--json", "sync"});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_FALSE(again.json().contains("favorites_sent"));
    EXPECT_EQ(mark(2), 1);
}

TEST_F(Favorite, MarkStaysWhileTheServerKeepsRefusingIt) {
    ASSERT_EQ(ivra.run({"favorite", "3"}).exitCode, 0);
    server.admin("admin/fault", {{"code", "500"}, {"prefix", kFavoritePath}});
    auto removed = ivra.run({"favorite", "3", "--remove"});
    EXPECT_EQ(removed.exitCode, 1);
    EXPECT_NE(removed.err.find("cause: code 500: Fault switch: code 500"), std::string::npos) << removed.err;

    // The server still holds the mark; the sync does not bring it back.
    auto sync = ivra.run({"--json", "sync"});
    ASSERT_EQ(sync.exitCode, 0) << sync.err;
    EXPECT_FALSE(sync.json()["favorites_sent"][0]["server_told"].get<bool>());
    EXPECT_EQ(mark(3), 0);
    EXPECT_TRUE(fs::exists(pendingFile()));

    server.admin("admin/fault/clear");
    auto told = ivra.run({"--json", "sync"});
    ASSERT_EQ(told.exitCode, 0) << told.err;
    EXPECT_TRUE(told.json()["favorites_sent"][0]["server_told"].get<bool>());
    EXPECT_FALSE(fs::exists(pendingFile()));
    EXPECT_EQ(mark(3), 0);
}

}  // namespace
}  // namespace endtoend
