// A local store that cannot be used as asked: a damaged page under the
// course tables makes the course list fail (exit 3 with the cause), never
// read as "no course"; on a data folder that may be read but not written,
// every command that writes says that it did not happen.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "EndToEnd.h"
#include "ivracore/classes/BuildKey.h"
#include "platform/Database.h"

namespace endtoend {
namespace {

namespace fs = std::filesystem;

using StoreFault = SyncedLearner;

TEST_F(StoreFault, DamagedCourseTableIsAFailureNotAnEmptyList) {
    const int64_t page = ivra.scalar("SELECT rootpage FROM sqlite_master WHERE name = 'sr_courses'");
    ASSERT_GT(page, 1);
    {
        std::fstream db(ivra.dataDir() / "ivra.db", std::ios::in | std::ios::out | std::ios::binary);
        db.seekp((page - 1) * 1024 + 200);
        db << std::string(300, '\x5a');
    }
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"courses"}, {"courses", "--search", "travel"}, {"courses", "--home"}}) {
        std::vector<std::string> all = {"--json"};
        all.insert(all.end(), args.begin(), args.end());
        auto r = ivra.run(all);
        EXPECT_EQ(r.exitCode, 3) << testing::PrintToString(args) << r.out;
        EXPECT_NE(r.err.find("Cannot read the database. (courses)"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("cause: sr_courses: "), std::string::npos) << r.err;
        EXPECT_FALSE(r.json().contains("courses")) << r.out;
        EXPECT_EQ(r.json()["exit_code"], 3);
    }
    auto text = ivra.run({"courses"});
    EXPECT_EQ(text.out.find("No course found."), std::string::npos) << text.out;

    // The other tables still read.
    auto contents = ivra.run({"--json", "contents"});
    ASSERT_EQ(contents.exitCode, 0) << contents.err;
    EXPECT_EQ(contents.json()["contents"].size(), 6u);
    // The list goes out an item at a time, in the very text of the whole document.
    EXPECT_EQ(contents.out, contents.json().dump(2) + "\n");
    auto none = ivra.run({"--json", "contents", "--lesson", "999"});
    ASSERT_EQ(none.exitCode, 0) << none.err;
    EXPECT_EQ(none.out, "{\n  \"contents\": []\n}\n");
}

// A damaged page under the practice records: the upload that cannot read
// the runs is a failure of the local store (exit 3) that names the damage,
// as the listing of the results does, and nothing is sent.
TEST_F(StoreFault, DamagedPracticeRecordsAreAStoreFailureOfTheUpload) {
    ASSERT_EQ(ivra.run({"download", "1"}).exitCode, 0);
    ASSERT_EQ(ivra.run({"practice", "1", "--mode", "listen"}, "morning\ngood\nsea\nsoon\n").exitCode, 0);
    const int64_t page = ivra.scalar("SELECT rootpage FROM sqlite_master WHERE name = 'sr_zindra_record_details'");
    ASSERT_GT(page, 1);
    {
        std::fstream db(ivra.dataDir() / "ivra.db", std::ios::in | std::ios::out | std::ios::binary);
        db.seekp((page - 1) * 1024 + 200);
        db << std::string(300, '\x5a');
    }
    auto r = ivra.run({"--json", "results", "sync"});
    EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
    EXPECT_NE(r.err.find("Result upload failed. Results waiting: 1"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("cause: the database file is damaged"), std::string::npos) << r.err;
    EXPECT_EQ(server.admin("admin/state")["requests"].value("/zindra/zindra_api_v2/sync_result", 0), 0);
}

TEST_F(StoreFault, ReadOnlyDataFolderReportsEveryWriteThatDidNotHappen) {
    ASSERT_EQ(ivra.run({"download", "1"}).exitCode, 0);
    ASSERT_EQ(ivra.run({"practice", "1", "--mode", "listen"}, "morning\ngood\nsea\nsoon\n").exitCode, 0);
    const fs::path answers = dir / "answers.txt";
    std::ofstream(answers) << "morning\n";

    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* message;
        const char* cause = "cause: ";
    };
    for (const Case& c : std::vector<Case>{
             {{"delete", "1"}, 3, "Content not deleted. 1 Hello and goodbye"},
             {{"favorite", "2"}, 3, "The favourite mark was not stored."},
             {{"favorite", "2", "--remove"}, 3, "The favourite mark was not stored."},
             {{"sync"}, 3, "Course update failed.", "cannot be written (Permission denied)"},
             {{"download", "2"}, 3, "Download failed. Introducing yourself: The file could not be stored on this device.",
              "content/2: Permission denied"},
             {{"practice", "1", "--mode", "listen", "--answers", answers.string()}, 3, "Cannot write the practice record.",
              "cannot be written (Permission denied)"},
             // The server has the records, but they cannot be marked as sent here.
             {{"results", "sync"}, 3, "Result upload failed. Results waiting: 1", "cannot be written"},
         }) {
        auto r = ivra.runReadOnly(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << testing::PrintToString(c.args) << r.out << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << testing::PrintToString(c.args) << r.err;
        EXPECT_NE(r.err.find(c.cause), std::string::npos) << testing::PrintToString(c.args) << r.err;
    }
    // Nothing changed, and reading still works.
    EXPECT_TRUE(fs::exists(ivra.dataDir() / "content/1/hello_video"));
    EXPECT_EQ(ivra.scalar("SELECT mc_status FROM sr_zindra_contents WHERE mc_id = 1"), 1);
    EXPECT_EQ(ivra.scalar("SELECT crs_favorite FROM sr_courses WHERE crs_id = 2"), 0);
    EXPECT_EQ(ivra.scalar("SELECT COUNT(*) FROM sr_zindra_record_headers"), 1);
    EXPECT_FALSE(fs::exists(ivra.dataDir() / "content/2/intro_video"));
    auto courses = ivra.runReadOnly({"--json", "courses"});
    ASSERT_EQ(courses.exitCode, 0) << courses.err;
    EXPECT_EQ(courses.json()["courses"].size(), 3u);
}

// A delete whose status cannot be stored (another program holds the write
// lock on the database) keeps the item's files: the item still says it is
// downloaded, so its files must still be there.
TEST_F(StoreFault, ADeleteThatCannotStoreTheStatusKeepsTheFiles) {
    ASSERT_EQ(ivra.run({"download", "1"}).exitCode, 0);
    {
        platform::Database lock;
        lock.open((ivra.dataDir() / "ivra.db").string(), platform::Database::Mode::Update, ivracore::appDatabaseKey());
        lock.exec("BEGIN IMMEDIATE");
        auto r = ivra.run({"--lock-wait", "1", "delete", "1"});
        EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
        EXPECT_NE(r.err.find("Content not deleted. 1 Hello and goodbye"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("cause: "), std::string::npos) << r.err;
    }
    EXPECT_TRUE(fs::exists(ivra.dataDir() / "content/1/hello_video"));
    EXPECT_EQ(ivra.scalar("SELECT mc_status FROM sr_zindra_contents WHERE mc_id = 1"), 1);
    ASSERT_EQ(ivra.run({"delete", "1"}).exitCode, 0);
    EXPECT_FALSE(fs::exists(ivra.dataDir() / "content/1"));
}

}  // namespace
}  // namespace endtoend
