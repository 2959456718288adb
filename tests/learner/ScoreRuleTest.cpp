// The score rule of a practice line, in worked cases, and the best score of a
// line across runs: raised only by a better run.
#include <gtest/gtest.h>

#include "LearnerFixture.h"
#include "ivracore/classes/IvraResultManager.h"
#include "learner/Practice.h"
#include "learner/Start.h"

using namespace learner;
using learnertest::LearnerFixture;

namespace {

Exercise line(std::vector<std::string> accepted) {
    Exercise e;
    e.accepted = std::move(accepted);
    e.tag_exist = true;
    return e;
}

}  // namespace

TEST(ScoreRule, WorkedCases) {
    struct Case {
        const char* name;
        std::vector<std::string> accepted;
        std::string said;
        int score;
        std::string expected;  // the accepted answer compared with (pure text)
    };
    const std::vector<Case> cases = {
        {"equal texts", {"i am a student"}, "i am a student", 100, "i am a student"},
        {"no answer", {"i am a student"}, "", 0, "i am a student"},
        {"case and punctuation do not count", {"I am a student."}, "i AM a student", 100, "i am a student"},
        // c, -a +u, t: 2 of 3 characters kept: 66.67 rounds down.
        {"rounded down", {"cat"}, "cut", 66, "cat"},
        // "hel" kept of the longer "hello": 3 / 5.
        {"the longer text is the measure", {"hello"}, "help", 60, "hello"},
        {"said more than expected", {"go"}, "gone", 50, "go"},
        {"the best alternative counts", {"is", "are", "am"}, "are", 100, "are"},
        // cot scores 66 against both: the first alternative is the one compared.
        {"a tie goes to the first alternative", {"cat", "cut"}, "cot", 66, "cat"},
        {"a trailing carriage return is no character", {"yes"}, "yes\r", 100, "yes"},
    };
    for (const auto& c : cases) {
        const AnswerScore s = scoreAnswer(line(c.accepted), c.said);
        EXPECT_EQ(s.score, c.score) << c.name;
        EXPECT_EQ(s.expected, c.expected) << c.name;
    }
}

TEST(ScoreRule, TheBestScoreOfALineIsRaisedOnlyByABetterRun) {
    LearnerFixture f;
    Learner& l = f.make();
    ASSERT_TRUE(f.wait<InitReport>([&](Done<InitReport> done) { init(l, {}, done); }).ok());
    PracticeScript script;
    script.mc_id = 7;
    script.crs_id = 3;
    script.mode = "listen";
    script.mode_number = 2;
    script.exercises = {line({"hello"}), line({"cat"})};
    script.exercises[1].index = 1;

    struct Run {
        std::vector<std::string> answers;
        std::vector<int> scores;
        std::vector<int> bests;
    };
    const std::vector<Run> runs = {
        {{"help", "cut"}, {60, 66}, {60, 66}},
        {{"he", "cat"}, {40, 100}, {60, 100}},  // the first line's 40 leaves its 60
        {{"hello", ""}, {100, 0}, {100, 100}},   // a partial line scores 0 and leaves its 100
    };
    for (size_t k = 0; k < runs.size(); ++k) {
        auto saved = f.wait<SavedRun>([&](Done<SavedRun> done) { savePractice(l, script, runs[k].answers, 30, {}, done); });
        ASSERT_TRUE(saved.ok()) << saved.error().message;
        ASSERT_EQ(saved->lines.size(), 2u);
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(saved->lines[i].score.score, runs[k].scores[i]) << "run " << k << " line " << i;
            EXPECT_EQ(saved->lines[i].best_score, runs[k].bests[i]) << "run " << k << " line " << i;
        }
        EXPECT_EQ(saved->full_score, 200);
        EXPECT_EQ(saved->total_score, runs[k].scores[0] + runs[k].scores[1]);
    }
    ivracore::IvraResultManager results;
    for (int i = 0; i < 2; ++i) {
        auto best = results.getMaxChunkScore(3, 7, i);
        ASSERT_TRUE(best.hasRows());
        EXPECT_EQ(best.data->front()["mrms_score"].integer(), 100) << i;
    }
    EXPECT_EQ(results.getResultNotSync(), 3);

    // No answer at all stores nothing.
    auto none = f.wait<SavedRun>([&](Done<SavedRun> done) { savePractice(l, script, {}, 1, {}, done); });
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().kind, ErrorKind::Failed);
    EXPECT_EQ(results.getResultNotSync(), 3);
}
