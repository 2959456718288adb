// The answers of a practice run: input that cannot be read or that ends
// before the first answer stores nothing; input that ends later keeps the
// partial run (scripted) or asks whether to keep it (at a terminal).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "EndToEnd.h"

namespace endtoend {
namespace {

namespace fs = std::filesystem;

// Runs practice in listen mode on content 1 and checks what is stored when the answers are
// missing, end early or are typed at a terminal. The fixture downloads the content on top of what
// SyncedLearner prepares, then the tests feed answers from a file, from standard input or through
// a ChildProcess that waits for prompts. Stored runs are counted straight from the database. That
// count covers the whole test, so later expectations include the runs kept by earlier steps.
class PracticeInput : public SyncedLearner {
protected:
    void SetUp() override {
        SyncedLearner::SetUp();
        ASSERT_EQ(ivra.run({"download", "1"}).exitCode, 0);
    }
    int64_t runs() const { return ivra.scalar("SELECT COUNT(*) FROM sr_zindra_record_headers"); }
    // Every call rewrites the same answers.txt, so a second call replaces the answers of the
    // first. The temporary stream closes at the end of its statement, so the text is on disk
    // before the path is returned.
    fs::path answers(const std::string& lines) const {
        const fs::path file = dir / "answers.txt";
        std::ofstream(file, std::ios::trunc) << lines;
        return file;
    }
};

TEST_F(PracticeInput, NoAnswerStoresNothing) {
    fs::create_directories(dir / "a-folder");
    struct Case {
        const char* what;
        std::vector<std::string> options;
        std::string input;
        int exitCode;
        const char* message;
    };
    // A path that cannot be used as an answers file gives 2; input that can be read but holds no
    // answer gives 1.
    for (const Case& c : std::vector<Case>{
             {"a folder", {"--answers", (dir / "a-folder").string()}, "", 2, "it is a folder"},
             {"a missing file", {"--answers", (dir / "missing.txt").string()}, "", 2, "Cannot read the answers file"},
             {"an empty file", {"--answers", answers("").string()}, "", 1, "No answer given"},
             {"no standard input", {}, "", 1, "No answer given"},
         }) {
        std::vector<std::string> args = {"practice", "1", "--mode", "listen"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        auto r = ivra.run(args, c.input);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.what << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << r.err;
        // Checked inside the loop so that a stored run is reported under the case that caused it.
        EXPECT_EQ(runs(), 0) << c.what;
    }
    EXPECT_EQ(ivra.scalar("SELECT COUNT(*) FROM sr_zindra_record_max_score"), 0);
}

TEST_F(PracticeInput, ScriptedAnswersThatEndEarlyKeepThePartialRun) {
    auto r = ivra.run({"--json", "practice", "1", "--mode", "listen", "--answers", answers("morning\ngood\n").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.json()["lines_answered"], 2);
    EXPECT_TRUE(r.json()["partial"].get<bool>());
    // "morning" earns 100 and "good" nothing. The full score still counts all four lines, 4 x 100
    // = 400, not just the two answered.
    EXPECT_EQ(r.json()["total_score"], 100);
    EXPECT_EQ(r.json()["full_score"], 400);
    auto done = ivra.query("SELECT mrd_done FROM sr_zindra_record_details ORDER BY mrd_index");
    // Unanswered lines get a detail row too, with mrd_done 0, so a partial run still has four
    // rows.
    ASSERT_EQ(done.size(), 4u);
    EXPECT_EQ(done[0]["mrd_done"], platform::Value(1));
    EXPECT_EQ(done[3]["mrd_done"], platform::Value(0));

    auto text = ivra.run({"practice", "1", "--mode", "listen"}, "morning\n");
    ASSERT_EQ(text.exitCode, 0) << text.err;
    EXPECT_NE(text.out.find("The answers ended after 1/4 lines; the run is kept with the lines answered."),
              std::string::npos)
        << text.out;
    // The JSON run above and this one are both kept.
    EXPECT_EQ(runs(), 2);
}

TEST_F(PracticeInput, LearnerAtATerminalIsAskedWhetherToKeepAPartialRun) {
    struct Case {
        const char* typed;   // after the first answer and Ctrl-D
        int exitCode;        // declining is the learner's choice, not a failure
        int64_t runs;
    };
    // The order matters because runs is the total in the database: declining leaves 0, then
    // accepting makes it 1.
    for (const Case& c : std::vector<Case>{{"n\n", 0, 0}, {"y\n", 0, 1}}) {
        std::vector<std::string> argv = {ivraBinary().string(), "practice", "1", "--mode", "listen"};
        ChildProcess practice(argv, ivra.env, {}, SpawnOptions{false, true});
        ASSERT_TRUE(practice.waitForOutput("Your answer: ")) << practice.out() << practice.err();
        // A terminal takes Ctrl-D (\x04) as end of input only at the start of a line, so it
        // follows the newline of the first answer.
        practice.type("morning\n\x04");
        ASSERT_TRUE(practice.waitForOutput("Keep this partial run? [y/N]")) << practice.out() << practice.err();
        // The program has to read from the terminal again after that end of input to get this
        // reply.
        practice.type(c.typed);
        auto r = practice.finish();
        EXPECT_EQ(r.exitCode, c.exitCode) << c.typed << r.err;
        EXPECT_EQ(runs(), c.runs) << c.typed;
        if (c.runs == 0) {
            EXPECT_NE(r.err.find("Practice not saved. Nothing was stored."), std::string::npos) << r.err;
            // Declining exits with 0, so its message must not look like a failure either.
            EXPECT_EQ(r.err.find("error:"), std::string::npos) << r.err;
        }
    }

    // Ctrl-D at the first question: nothing stored, and nothing asked.
    std::vector<std::string> argv = {ivraBinary().string(), "practice", "1", "--mode", "listen"};
    ChildProcess first(argv, ivra.env, {}, SpawnOptions{false, true});
    ASSERT_TRUE(first.waitForOutput("Your answer: "));
    first.type("\x04");
    auto r = first.finish();
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("No answer given"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Keep this partial run?"), std::string::npos);
    // Still the one run kept by the "y" case.
    EXPECT_EQ(runs(), 1);
}

}  // namespace
}  // namespace endtoend
