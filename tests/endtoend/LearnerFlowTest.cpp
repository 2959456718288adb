// One learner through the whole app with the real programs: start-up, sync,
// course search, download, practice, results, upload, statistics, and the
// catalogue's second revision with its change detection and removal.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "EndToEnd.h"
#include "support/TempDir.h"

namespace endtoend {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

// Keeps the rows in the order of the reply, so a comparison with the result checks sorting as well
// as membership. An empty array gives an empty vector.
std::vector<int64_t> ids(const nlohmann::json& rows, const char* key) {
    std::vector<int64_t> out;
    for (const auto& r : rows) out.push_back(r[key].get<int64_t>());
    return out;
}

// The stream is a temporary, closed at the end of its statement, so the answers are on disk before
// the path is handed to a command.
fs::path writeAnswers(const TempDir& dir, const std::string& name, const std::string& lines) {
    fs::path file = dir / name;
    std::ofstream(file) << lines;
    return file;
}

// A learner's data folder next to a fresh ivra-server.
class LearnerFlow : public testing::Test {
protected:
    // init, then a sync with --json; fails the test when either fails.
    nlohmann::json initAndSync() {
        // EXPECT rather than ASSERT, because ASSERT can only be used in a function that returns
        // void. A failed init is therefore recorded and the sync still runs.
        auto init = ivra.run({"init"});
        EXPECT_EQ(init.exitCode, 0) << init.err;
        auto sync = ivra.run({"--json", "sync"});
        EXPECT_EQ(sync.exitCode, 0) << sync.err;
        return sync.json();
    }

    // The order of these members matters: ivra is built from dir and server, so both must be
    // declared before it. They are destroyed in reverse, the folder last.
    TempDir dir;
    ServerProcess server;
    IvraProgram ivra{dir / "data", server};
};

// One long test on purpose of its data: each stage works on what the stages before it left in the
// data folder and on the server, so they cannot be reordered. ASSERT guards the results that later
// lines build on.
TEST_F(LearnerFlow, SyncDownloadPracticeUploadAndSecondRevision) {
    const fs::path data = ivra.dataDir();

    // Start-up: the store from the template; the secret stays out of the config file.
    auto init = ivra.run({"--json", "init"});
    ASSERT_EQ(init.exitCode, 0) << init.err;
    EXPECT_TRUE(init.json()["created"].get<bool>());
    EXPECT_EQ(init.json()["db_version"], 16);
    for (const char* folder : {"splashscreen", "course", "lesson", "content", "test"})
        EXPECT_TRUE(fs::is_directory(data / folder)) << folder;
    const std::string conf = fileBytes(data / "ivra.conf");
    EXPECT_NE(conf.find("server = " + server.apiUrl()), std::string::npos) << conf;
    EXPECT_EQ(conf.find(ServerProcess::APP_SECRET), std::string::npos);

    // Sync.
    auto sync = ivra.run({"--json", "sync"});
    ASSERT_EQ(sync.exitCode, 0) << sync.err;
    EXPECT_EQ(sync.json()["status"], "success");
    // The two counters are compared with each other, so the check holds for whatever number of
    // rows the catalogue has, as long as none was left out.
    EXPECT_EQ(sync.json()["total_number_data_updated"], sync.json()["total_number_data_for_update"]);
    EXPECT_TRUE(sync.json()["deleted_content"].empty());
    EXPECT_EQ(ivra.scalar("SELECT COUNT(*) FROM sr_courses"), 3);
    // mc_status is followed through the whole test: 0 after the first sync, 1 once the item is
    // downloaded, 2 when a sync finds its files changed, and 1 again after the update.
    EXPECT_EQ(ivra.scalar("SELECT COUNT(*) FROM sr_zindra_contents WHERE mc_status = 0"), 6);
    EXPECT_EQ(ivra.scalar("SELECT COUNT(*) FROM sr_course_zindra_content_map"), 6);
    EXPECT_EQ(ivra.scalar("SELECT COUNT(*) FROM sr_quizs"), 8);
    EXPECT_EQ(ivra.scalar("SELECT COUNT(*) FROM sr_quiz_choices"), 24);
    for (const char* crs : {"1", "2", "3"}) EXPECT_GT(fs::file_size(data / "course" / crs), 0u) << "course picture " << crs;

    // Course list and search, with order and direction.
    struct Search {
        std::vector<std::string> args;
        std::vector<int64_t> expected;
    };
    // Expected ids are in output order. With no options the list is 3, 2, 1; the title case turns
    // the same three courses into 1, 3, 2, so an ignored option would show.
    for (const Search& s : std::vector<Search>{
             {{}, {3, 2, 1}},
             {{"--order", "title", "--direction", "asc"}, {1, 3, 2}},
             {{"--search", "travel"}, {2}},
             {{"--search", "polite", "--tags-only", "--direction", "asc"}, {1, 2}},
             {{"--category", "1", "--order", "date"}, {2, 1}},
         }) {
        std::vector<std::string> args = {"--json", "courses"};
        args.insert(args.end(), s.args.begin(), s.args.end());
        auto r = ivra.run(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // The arguments are printed with a mismatch, since every case fails on this same line.
        EXPECT_EQ(ids(r.json()["courses"], "crs_id"), s.expected) << testing::PrintToString(s.args);
    }

    // Download two items; every file lands in the item's folder, named without extension.
    auto download = ivra.run({"--json", "download", "1", "6"});
    ASSERT_EQ(download.exitCode, 0) << download.err;
    // Kept in a local because first is a reference into it and must not outlive the parsed
    // document.
    const auto downloaded = download.json();
    const auto& first = downloaded["downloads"][0];
    EXPECT_EQ(first["status"], "downloaded");
    EXPECT_EQ(first["files_listed"], 7);
    EXPECT_EQ(first["bytes_fetched"], first["mc_file_size"]);
    const fs::path sample = sampleCatalogue();
    EXPECT_EQ(fileBytes(data / "content/1/hello_video"), fileBytes(sample / "media/1/hello_video.webm"));
    EXPECT_EQ(fileBytes(data / "content/1/hello_listen"), fileBytes(sample / "media/1/hello_listen.srt"));
    // The copy without extension must be the only one: a file kept under its full name as well
    // would pass the byte comparison above.
    EXPECT_FALSE(fs::exists(data / "content/1/hello_listen.srt"));
    EXPECT_EQ(ivra.scalar("SELECT mc_status FROM sr_zindra_contents WHERE mc_id = 1"), 1);
    // Item 6 has to be on the device here, otherwise the check after the second revision that its
    // folder is gone would prove nothing.
    EXPECT_TRUE(fs::is_directory(data / "content/6"));

    // Practice: right, wrong, close, an alternative.
    auto practice = ivra.run({"--json", "practice", "1", "--mode", "listen", "--answers",
                              writeAnswers(dir, "a1.txt", "morning\ngood\nsea\nsoon\n").string()});
    ASSERT_EQ(practice.exitCode, 0) << practice.err;
    const auto run = practice.json();
    // The third line expects "see" and got "sea": two of three letters match, and 2/3 of 100 is
    // cut to 66. The total is 100 + 0 + 66 + 100 = 266 out of 4 x 100.
    EXPECT_EQ(ids(run["chunks"], "score"), (std::vector<int64_t>{100, 0, 66, 100}));
    EXPECT_EQ(run["total_score"], 266);
    EXPECT_EQ(run["full_score"], 400);
    // The shared "se" stays unmarked; the differing letter is green in the expected sentence and
    // red in the learner's.
    EXPECT_EQ(run["chunks"][2]["original_sentence"], "se<font color='#00FF00'>e</font>");
    EXPECT_EQ(run["chunks"][2]["user_sentence"], "se<font color='#FF0000'>a</font>");
    auto header = ivra.query("SELECT * FROM sr_zindra_record_headers");
    ASSERT_EQ(header.size(), 1u);
    EXPECT_EQ(header[0]["crs_id"], platform::Value(1));
    EXPECT_EQ(header[0]["mrh_mode"], platform::Value(2));
    EXPECT_EQ(header[0]["mrh_total_score"], platform::Value(266));
    EXPECT_EQ(header[0]["mrh_created_by"], platform::Value(1));
    EXPECT_EQ(header[0]["mrh_synced"], platform::Value(0));
    // Ordering by mrd_id lines the rows up with the answers, so index 1 is the wrong "good" and
    // index 2 the close "sea".
    auto details = ivra.query("SELECT mrd_index, mrd_score, mrd_user_input FROM sr_zindra_record_details ORDER BY mrd_id");
    ASSERT_EQ(details.size(), 4u);
    EXPECT_EQ(details[1]["mrd_user_input"], platform::Value("good"));
    EXPECT_EQ(details[2]["mrd_score"], platform::Value(66));

    // A second run keeps the best score of each line.
    auto again = ivra.run({"--json", "practice", "1", "--mode", "listen", "--answers",
                           writeAnswers(dir, "a2.txt", "mourning\nfine\nsee\n").string()});
    // Only three answers are given for four lines. The second rises from 0 to 100 and the third
    // from 66 to 100, while the first and the unanswered fourth keep their 100 from the first run.
    ASSERT_EQ(again.exitCode, 0) << again.err;
    auto best = ivra.query("SELECT mrms_index, mrms_score FROM sr_zindra_record_max_score ORDER BY mrms_index");
    ASSERT_EQ(best.size(), 4u);
    std::vector<platform::Value> scores;
    for (const auto& b : best) scores.push_back(b["mrms_score"]);
    EXPECT_EQ(scores, (std::vector<platform::Value>{100, 100, 100, 100}));

    // Results waiting, then the upload marks them sent.
    auto results = ivra.run({"--json", "results"});
    ASSERT_EQ(results.exitCode, 0) << results.err;
    EXPECT_EQ(results.json()["results_waiting"], 2);
    EXPECT_EQ(results.json()["latest"]["mrh_id"], 2);
    // The latest run has a detail for each of the four lines, including the one that got no
    // answer.
    EXPECT_EQ(results.json()["latest"]["detail"].size(), 4u);
    auto upload = ivra.run({"--json", "results", "sync"});
    ASSERT_EQ(upload.exitCode, 0) << upload.err;
    EXPECT_EQ(upload.json()["sent"], 2);
    EXPECT_EQ(ivra.scalar("SELECT COUNT(*) FROM sr_zindra_record_headers WHERE mrh_synced = 1"), 2);

    // Statistics computed by the server from the uploaded runs.
    auto stats = ivra.run({"--json", "stats", "--mode", "listen"});
    ASSERT_EQ(stats.exitCode, 0) << stats.err;
    // Depends on the upload above: the count of 2 is the two runs just sent.
    EXPECT_EQ(stats.json()["statistics"]["practice_count"], 2);
    EXPECT_EQ(stats.json()["graph_data"].size(), 7u);

    // The second revision: item 6 withdrawn, item 1's listen script changed.
    server.admin("admin/revision", {{"revision", "2"}});
    auto second = ivra.run({"--json", "sync"});
    ASSERT_EQ(second.exitCode, 0) << second.err;
    EXPECT_EQ(ids(second.json()["deleted_content"], "mc_id"), std::vector<int64_t>{6});
    ASSERT_EQ(second.json()["update_pending"].size(), 1u);
    EXPECT_EQ(second.json()["update_pending"][0]["changed_files"], nlohmann::json::array({"hello_listen.srt"}));
    EXPECT_EQ(ivra.scalar("SELECT COUNT(*) FROM sr_zindra_contents WHERE mc_id = 6"), 0);
    EXPECT_FALSE(fs::exists(data / "content/6"));
    // Item 1 is only marked by the sync; its new file is fetched by the update command below.
    EXPECT_EQ(ivra.scalar("SELECT mc_status FROM sr_zindra_contents WHERE mc_id = 1"), 2);

    // The update fetches only the changed file.
    auto update = ivra.run({"--json", "update"});
    ASSERT_EQ(update.exitCode, 0) << update.err;
    const auto updated = update.json();
    ASSERT_EQ(updated["downloads"].size(), 1u);
    const auto& files = updated["downloads"][0]["files"];
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0]["item_type"], "subtitle_listen");
    // Compared with the revision2 folder, so the old script left in place would fail here.
    EXPECT_EQ(fileBytes(data / "content/1/hello_listen"), fileBytes(sample / "revision2/media/1/hello_listen.srt"));
    EXPECT_EQ(ivra.scalar("SELECT mc_status FROM sr_zindra_contents WHERE mc_id = 1"), 1);
}

TEST_F(LearnerFlow, LessonListsBringLessonsAndATestWithItsAssets) {
    // Set before initAndSync, as the sync itself has to run with it to bring lessons and tests.
    ivra.env["IVRA_LESSON_LIST"] = "true";
    const auto phases = initAndSync()["phases"];
    EXPECT_NE(std::find(phases.begin(), phases.end(), "Updating test..."), phases.end());
    EXPECT_EQ(ivra.scalar("SELECT COUNT(*) FROM sr_lessons"), 6);
    // tst_status goes from 0 after the sync to 1 at the end of this test, once the download has
    // run.
    EXPECT_EQ(ivra.scalar("SELECT tst_status FROM sr_tests WHERE tst_id = 1"), 0);

    auto lessons = ivra.run({"--json", "lessons", "--course", "3"});
    ASSERT_EQ(lessons.exitCode, 0) << lessons.err;
    EXPECT_EQ(ids(lessons.json()["lessons"], "lss_id"), (std::vector<int64_t>{31, 32}));

    auto test = ivra.run({"--json", "test", "1", "--download"});
    ASSERT_EQ(test.exitCode, 0) << test.err;
    EXPECT_EQ(test.json()["download"]["files"].size(), 9u);
    EXPECT_EQ(test.json()["questions"].size(), 3u);
    const fs::path t = ivra.dataDir() / "test/1";
    const fs::path files = sampleCatalogue() / "files/tests/1";
    EXPECT_EQ(fileBytes(t / "thumbnail"), fileBytes(files / "thumbnail.png"));
    // Attachments and speech are stored under a number instead of their source name:
    // c1011_mango.png becomes 5001 and q102_price.wav becomes 102.
    EXPECT_EQ(fileBytes(t / "choice_attachment/5001"), fileBytes(files / "c1011_mango.png"));
    EXPECT_EQ(fileBytes(t / "question_speech/102"), fileBytes(files / "q102_price.wav"));
    EXPECT_EQ(ivra.scalar("SELECT COUNT(*) FROM sr_test_questions WHERE tst_id = 1"), 3);
    EXPECT_EQ(ivra.scalar("SELECT tst_status FROM sr_tests WHERE tst_id = 1"), 1);
}

TEST_F(LearnerFlow, LearnerWithoutCoursesIsToldSoAndNothingIsStored) {
    ivra.env["IVRA_USER_ID"] = "3";
    const auto sync = initAndSync();
    // Having no course is not an error: initAndSync also expects exit code 0, so only the status
    // and message tell it apart from a normal sync.
    EXPECT_EQ(sync["status"], "no_course");
    EXPECT_EQ(sync["message"], "No course registered.");
    EXPECT_EQ(ivra.scalar("SELECT COUNT(*) FROM sr_courses"), 0);
}

}  // namespace
}  // namespace endtoend
