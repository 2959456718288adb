// What a new user tripped over, README in hand, through the real programs:
// the learner is the signed-in user and a data folder keeps one learner's
// catalogue, the new account's id, no data folder without HOME, exit codes
// that agree, text from a server that cannot steer the terminal, the
// university sign-in, help and version.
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

// The tests start from a folder that already holds learner 1's catalogue. Most go through run()
// for the JSON document and call ivra.run directly where the text or the error output matters.
class NewUser : public SyncedLearner {
protected:
    // Puts --json in front of the arguments and returns the parsed output, also for runs that are
    // expected to fail. A wrong exit code is recorded but does not stop the test. args must not be
    // empty, because its first element names the command in the failure message.
    json run(const std::vector<std::string>& args, int exitCode = 0, const std::string& input = {}) {
        std::vector<std::string> all = {"--json"};
        all.insert(all.end(), args.begin(), args.end());
        auto r = ivra.run(all, input);
        EXPECT_EQ(r.exitCode, exitCode) << args.front() << ": " << r.err;
        return r.json();
    }
    // Counts the entries directly inside the item's content folder, without going into subfolders.
    // The default-made iterator is the end of the listing.
    int64_t itemFiles(int mc_id) const {
        const fs::path folder = ivra.dataDir() / "content" / std::to_string(mc_id);
        // Listing a folder that does not exist would throw, so an item without a folder counts as
        // 0 files.
        if (!fs::exists(folder)) return 0;
        return std::distance(fs::directory_iterator(folder), fs::directory_iterator());
    }
};

TEST_F(NewUser, AnotherLearnersSyncIsRefusedBeforeAnyDownloadIsDeleted) {
    run({"download", "1"});
    const int64_t files = itemFiles(1);
    // With no files at the start, the later comparisons would hold even if everything had been
    // deleted, so the test stops here in that case.
    ASSERT_GT(files, 0);

    // --user 2 in learner 1's folder: refused, nothing deleted.
    auto other = ivra.run({"--user", "2", "sync"});
    EXPECT_EQ(other.exitCode, 2) << other.err;
    EXPECT_NE(other.err.find("This data folder holds the catalogue of learner 1; a sync as learner 2"),
              std::string::npos)
        << other.err;
    EXPECT_EQ(itemFiles(1), files);
    // The files on disk and the item's row are checked separately, since a refused sync could
    // leave one and still change the other.
    EXPECT_EQ(ivra.scalar("SELECT mc_status FROM sr_zindra_contents WHERE mc_id = 1"), 1);

    // Signed in as learner 2, the learner is the signed-in user: refused too.
    auto login = ivra.run({"login", "somchai", "--password-stdin"}, "market456\n");
    ASSERT_EQ(login.exitCode, 0) << login.err;
    auto status = run({"status"});
    // The two ids differ on purpose here: the learner is whoever is signed in, while the catalogue
    // still belongs to the one who synced it. Only the sync with --replace-learner below brings
    // them together.
    EXPECT_EQ(status["learner_id"], 2);
    EXPECT_EQ(status["catalogue_of"], 1);
    auto signedIn = ivra.run({"sync"});
    EXPECT_EQ(signedIn.exitCode, 2) << signedIn.err;
    EXPECT_EQ(itemFiles(1), files);

    // Asked for, the catalogue becomes learner 2's (course 3 only).
    auto replaced = run({"sync", "--replace-learner"});
    EXPECT_EQ(replaced["user_id"], 2);
    // Courses of learner 1 must be gone, not merely joined by those of learner 2.
    EXPECT_EQ(ivra.scalar("SELECT COUNT(*) FROM sr_courses WHERE crs_id <> 3"), 0);
    EXPECT_EQ(run({"status"})["catalogue_of"], 2);
    // The statistics are the signed-in learner's.
    EXPECT_EQ(run({"stats"})["user_id"], 2);
}

TEST_F(NewUser, TheNewAccountsIdIsShown) {
    auto text = ivra.run({"account", "create", "--email", "dao@example.com", "--name", "Dao", "--password-stdin"},
                         "Secret-pass-9\n");
    ASSERT_EQ(text.exitCode, 0) << text.err;
    // The sample data already has users 1 and 2, so the first new account gets 3 and the second
    // gets 4. The expected numbers depend on the order of the two creations.
    EXPECT_NE(text.out.find("User id: 3"), std::string::npos) << text.out;
    auto doc = run({"account", "create", "--email", "lek@example.com", "--name", "Lek", "--password-stdin"}, 0,
                   "Secret-pass-9\n");
    EXPECT_EQ(doc["user_id"], 4);
}

TEST_F(NewUser, ExitCodesAgreeAndAnItemNotDownloadedIsNotDeleted) {
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string message;
    };
    // An id that is not found gives 1, an argument that cannot be used gives 2, and deleting an
    // item that is not downloaded gives 0, because the wanted state already holds.
    for (const Case& c : std::vector<Case>{
             {{"notices", "delete", "7", "8"}, 1, "No stored notice with this id. (7, 8)"},
             {{"push", "read", "99"}, 1, "No push message with this id. (99)"},
             {{"contents", "99"}, 1, "Content not found. (99)"},
             {{"download", "99"}, 1, "Content not found. (99)"},
             {{"script", "/no/such/script.srt"}, 2, "Cannot read the script /no/such/script.srt."},
             {{"stats", "--duration", "abc"}, 2, "duration: expected a whole number of days or \"all\", got \"abc\""},
             {{"delete", "2"}, 0, "Content 2"},
         }) {
        auto r = ivra.run(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << testing::PrintToString(c.args) << r.err;
        // Failures write to the error output and the successful delete to the normal one, so the
        // message is looked for in both joined together.
        EXPECT_NE((r.err + r.out).find(c.message), std::string::npos) << testing::PrintToString(c.args) << r.err << r.out;
    }
    // The loop has already run this command once; repeating it must give the same answer, in text
    // and in JSON.
    auto notDownloaded = ivra.run({"delete", "2"});
    EXPECT_NE(notDownloaded.out.find("is not downloaded; nothing to delete."), std::string::npos) << notDownloaded.out;
    EXPECT_EQ(notDownloaded.out.find("Deleted"), std::string::npos) << notDownloaded.out;
    EXPECT_EQ(run({"delete", "2"})["was_downloaded"], false);
}

TEST_F(NewUser, ANoticeCannotSteerTheTerminalAndJsonKeepsItsText) {
    // ESC ]0; up to BEL sets a terminal's window title, ESC [2J clears the screen, and the
    // carriage return and line feed would let the rest pose as a line of the program's own. The
    // last two bytes are U+009B in UTF-8, a single character that means the same as ESC [.
    const std::string hostile = "Class moved\x1b]0;owned\x07\x1b[2J\r\nSigned out. \xc2\x9b";
    auto notice = server.admin("admin/notice", {{"crs_id", "1"}, {"mn_message", hostile}});
    const std::string id = std::to_string(notice["notice"]["mn_id"].get<int>());
    auto login = ivra.run({"login", "nok", "--password-stdin"}, "practice123\n");
    ASSERT_EQ(login.exitCode, 0) << login.err;

    auto text = ivra.run({"notice", id});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    // The line feed is missing from this list because the program's own output contains line ends.
    // The message's line feed is covered below, where it must appear as ^J.
    for (const char c : {'\x1b', '\x07', '\r'}) EXPECT_EQ(text.out.find(c), std::string::npos) << int(c);
    EXPECT_EQ(text.out.find("\xc2\x9b"), std::string::npos);
    // A control character is shown as ^ and the character 64 places higher: ESC is 27, and 27 + 64
    // = 91 is [, so it prints as ^[. In the same way 7 becomes ^G, 13 becomes ^M and 10 becomes
    // ^J. U+009B is shown by its number instead.
    EXPECT_NE(text.out.find("Class moved^[]0;owned^G^[[2J^M^JSigned out. <U+009B>"), std::string::npos) << text.out;

    auto doc = run({"notice", id});
    // JSON escapes control characters, so the exact text can be returned without sending raw ones
    // to the terminal; parsing the document restores them.
    EXPECT_EQ(doc["notice"]["mn_message"], hostile);
}

TEST_F(NewUser, TheUniversitySignInValidatesTheAccount) {
    // The university token goes in on standard input, like a password, and the account it leads to
    // is the existing user 2.
    auto ok = run({"login", "--university", "6401234", "--faculty", "4", "--name", "Somchai", "--password-stdin"}, 0,
                  "tvu-sample-token-6401234\n");
    EXPECT_EQ(ok["method"], "university");
    EXPECT_EQ(ok["user"]["user_id"], 2);
    auto wrong = ivra.run({"login", "--university", "6401234", "--faculty", "4", "--password-stdin"}, "wrong-token\n");
    EXPECT_EQ(wrong.exitCode, 1) << wrong.err;
    EXPECT_NE(wrong.err.find("The TVU account could not be validated."), std::string::npos) << wrong.err;
    // The refused token must not be repeated in the error message.
    EXPECT_EQ(wrong.err.find("wrong-token"), std::string::npos);
}

TEST_F(NewUser, HelpVersionAndHintsForWhatIsMissing) {
    auto version = run({"--version"});
    EXPECT_EQ(version["program"], "ivra");
    EXPECT_TRUE(version["version"].is_string());

    auto help = ivra.run({"help", "push", "add"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("FILE.json"), std::string::npos) << help.out;
    auto table = ivra.run({"help"});
    // The run of spaces is part of the comparison, so this also fixes the column at which the
    // table's descriptions start.
    EXPECT_NE(table.out.find("download                  writes the data folder; needs the content server"),
              std::string::npos)
        << table.out;

    // Tests come with the lesson lists; a folder synced without them says so.
    auto test = ivra.run({"test", "1", "--download"});
    EXPECT_EQ(test.exitCode, 1);
    EXPECT_NE(test.err.find("sync with --lesson-list"), std::string::npos) << test.err;

    // init shows the account server it keeps.
    auto init = ivra.run({"init"});
    EXPECT_NE(init.out.find("Account server  " + server.accountUrl()), std::string::npos) << init.out;
}

TEST_F(NewUser, TimesShowTheirZoneAndMessagesAreWholeSentences) {
    auto login = ivra.run({"login", "nok", "--password-stdin"}, "practice123\n");
    ASSERT_EQ(login.exitCode, 0) << login.err;
    // Notice 1 was published at 2024-06-01 09:00 UTC: local time with its zone.
    IvraProgram bangkok = ivra;
    // The zone is set on a copy, so the fixture's own program keeps its environment while both
    // work with the same stored session.
    bangkok.env["TZ"] = "Asia/Bangkok";
    auto notice = bangkok.run({"notice", "1"});
    ASSERT_EQ(notice.exitCode, 0) << notice.err;
    // 09:00 UTC plus the seven hours of +0700 is 16:00, on the same day.
    EXPECT_NE(notice.out.find("2024-06-01 16:00 +0700"), std::string::npos) << notice.out;
    IvraProgram utc = ivra;
    utc.env["TZ"] = "UTC";
    EXPECT_NE(utc.run({"notice", "1"}).out.find("2024-06-01 09:00 +0000"), std::string::npos);

    // A Thai sentence keeps its own word order around the values.
    auto thai = ivra.run({"--lang", "th", "delete", "2"});
    EXPECT_NE(thai.out.find("เนื้อหา 2 Introducing yourself ยังไม่ได้ดาวน์โหลด จึงไม่มีอะไรให้ลบ"), std::string::npos) << thai.out;

    // No column names in what the learner reads.
    auto download = ivra.run({"download", "1"});
    EXPECT_EQ(download.out.find("mc_file_size"), std::string::npos) << download.out;
    EXPECT_NE(download.out.find("Size "), std::string::npos) << download.out;
}

TEST_F(NewUser, ClearingThePushLogAsksAtATerminal) {
    std::ofstream(dir / "push.json") << R"([{"pnl_id": 1, "pnl_message": "Hello"}])";
    ASSERT_EQ(ivra.run({"push", "add", (dir / "push.json").string()}).exitCode, 0);
    // The refusal has to come first: it must leave the one message in the log, which the second
    // round then deletes.
    for (const char* reply : {"n\n", "y\n"}) {
        std::vector<std::string> argv = {ivraBinary().string(), "push", "clear"};
        // The question has to be answered while the command is running, so it is started as a
        // child process here and not through ivra.run, which takes all its input in advance.
        ChildProcess clear(argv, ivra.env, {}, SpawnOptions{false, true});
        // The reply is typed only after the question has appeared, and the question is expected on
        // the error output.
        ASSERT_TRUE(clear.waitForError("Delete every push message of the log? [y/N]")) << clear.err();
        clear.type(reply);
        auto r = clear.finish();
        // Saying no is a valid answer, not a failure, so both replies end with 0.
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(run({"push", "list"})["entries"].size(), reply[0] == 'n' ? 1u : 0u) << reply;
    }
    // --yes asks nothing.
    ASSERT_EQ(ivra.run({"push", "add", (dir / "push.json").string()}).exitCode, 0);
    // The log was emptied by the y above, so the message is added again first; cleared then counts
    // that one entry.
    EXPECT_EQ(run({"push", "clear", "--yes"})["cleared"], 1);
}

// A plain TEST without the fixture, because a data folder that has already been set up would hide
// what is being tested.
TEST(NewUserSetup, WithoutHomeThereIsNoDataFolderInTheCurrentFolder) {
    TempDir dir;
    const fs::path here = dir.path();
    // The fixture's environment without HOME or a data folder setting.
    auto r = runProcess({"/usr/bin/env", "-C", here.string(), "-u", "HOME", "-u", "XDG_DATA_HOME", "-u", "IVRA_DATA_DIR",
                         ivraBinary().string(), "init"},
                        {});
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find("IVRA_DATA_DIR"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--data-dir"), std::string::npos) << r.err;
    // Besides the refusal, nothing may have been created: a fallback folder would have appeared
    // here, in the current folder of the run.
    EXPECT_FALSE(fs::exists(here / "ivra-data"));
}

}  // namespace
}  // namespace endtoend
