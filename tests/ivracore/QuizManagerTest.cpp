// Quizzes: replacing both quiz tables as a whole, the quiz request for every
// stored content item, and the two queries (ordered quizzes, choices in a
// fresh random order with their initial selection state).
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include <nlohmann/json.hpp>

#include "CatalogueFixture.h"
#include "ivracore/classes/QuizManager.h"
#include "ivracore/events/QuizEvent.h"
#include "platform/Files.h"

using catalogue_testing::EventRecorder;
using ivracore::QuizEvent;
using ivracore::QuizManager;
using nlohmann::json;
using testing_support::Reply;

namespace {

// Item 5 lists its quiz with ordering 2 before the one with ordering 1, so a query that merely
// kept insertion or array order would give 11 before 10.
const json kQuizs = json::parse(R"([
  {"quiz_id": 11, "mc_id": 5, "mcqm_ordering": 2, "quiz_question": "second?", "qt_id": 1},
  {"quiz_id": 10, "mc_id": 5, "mcqm_ordering": 1, "quiz_question": "first?", "qt_id": 1},
  {"quiz_id": 12, "mc_id": 6, "mcqm_ordering": 1, "quiz_question": "other item", "qt_id": 2}])");
// Both choices belong to quiz 10. Quizzes 11 and 12 have none, and a save must accept that.
const json kChoices = json::parse(R"([
  {"qc_id": 101, "quiz_id": 10, "qc_choice": "a", "qc_is_answer": 1},
  {"qc_id": 102, "quiz_id": 10, "qc_choice": "b", "qc_is_answer": 0}])");

// Each test drives a QuizManager and checks two things: the outcome events caught by the recorder
// and the rows left in the tables. The recorder is declared after the manager, so it is destroyed
// first, while the manager it was built on still exists.
class QuizStore : public catalogue_testing::CatalogueFixture {
protected:
    void SetUp() override {
        CatalogueFixture::SetUp();
        quizzes = std::make_unique<QuizManager>();
        // The recorder is attached before a test body runs because saveQuiz, and syncQuiz without
        // a request, raise their outcome inside the call.
        events = std::make_unique<EventRecorder<QuizEvent>>(
            *quizzes, std::vector<std::string>{QuizEvent::SYNC_SUCCESSFUL, QuizEvent::SYNC_UNSUCCESS});
    }
    // Reads the table directly instead of through the manager, so a fault in its queries cannot
    // hide what was stored. Sorting by id makes the expected lists independent of insertion order.
    std::vector<int64_t> quizIds() {
        auto db = openAppDb();
        platform::Statement st(*db);
        st.setText("SELECT quiz_id FROM sr_quizs ORDER BY quiz_id");
        st.execute();
        std::vector<int64_t> ids;
        for (const auto& r : st.rows()) ids.push_back(r["quiz_id"].integer());
        return ids;
    }
    // Runs syncQuiz against a reply and waits for its outcome.
    void syncAgainst(const Reply& reply) {
        server.reply("POST", "/zindra/zindra_api/get_zindra_quizs", reply);
        // Outcomes of earlier saves must go first. A SYNC_SUCCESSFUL left over from saveQuiz would
        // end the wait below before the reply had arrived.
        events->events.clear();
        quizzes->syncQuiz();
        // A failed ASSERT leaves only this helper, and the calling test goes on to its own checks.
        ASSERT_TRUE(loop.runUntil([&] { return !events->events.empty(); }));
    }

    std::unique_ptr<QuizManager> quizzes;
    std::unique_ptr<EventRecorder<QuizEvent>> events;
};

TEST_F(QuizStore, SaveReplacesBothTablesAsAWhole) {
    // Quiz 99 belongs to item 77, which the new data does not mention. A replacement done item by
    // item would leave it behind.
    execSql("INSERT INTO sr_quizs (quiz_id, mc_id, mcqm_ordering) VALUES (99, 77, 1);"
            "INSERT INTO sr_quiz_choices (qc_id, quiz_id, qc_choice) VALUES (990, 99, 'old')");
    quizzes->saveQuiz(kQuizs, kChoices);
    EXPECT_EQ(events->types(), std::vector<std::string>{"SYNC_SUCCESSFUL"});
    EXPECT_EQ(quizIds(), (std::vector<int64_t>{10, 11, 12}));  // quiz 99 of an unmentioned item is gone
    EXPECT_EQ(rowCount("sr_quiz_choices"), 2);

    // Empty lists are valid input: they empty both tables and count as a success. The recorder is
    // not cleared in between, hence two events.
    quizzes->saveQuiz(json::array(), json::array());
    EXPECT_EQ(events->types(), (std::vector<std::string>{"SYNC_SUCCESSFUL", "SYNC_SUCCESSFUL"}));
    EXPECT_EQ(rowCount("sr_quizs"), 0);
    EXPECT_EQ(rowCount("sr_quiz_choices"), 0);
}

TEST_F(QuizStore, AFailedSaveKeepsBothTablesAndReportsFailure) {
    quizzes->saveQuiz(kQuizs, kChoices);
    // The choices fail after the quizzes were written in the same transaction.
    json badChoices = json::parse(R"([{"qc_id": "not a number", "quiz_id": 10, "qc_choice": "x", "qc_is_answer": 0}])");
    // The new list holds quiz 11 alone. Had the quizzes been committed before the choices failed,
    // the table would now hold just 11 instead of 10, 11 and 12.
    quizzes->saveQuiz(json::array({kQuizs[0]}), badChoices);
    EXPECT_EQ(events->types(), (std::vector<std::string>{"SYNC_SUCCESSFUL", "SYNC_UNSUCCESS"}));
    EXPECT_EQ(quizIds(), (std::vector<int64_t>{10, 11, 12}));
    EXPECT_EQ(rowCount("sr_quiz_choices"), 2);
}

TEST_F(QuizStore, QuizzesOfAnItemComeInTheirOrder) {
    quizzes->saveQuiz(kQuizs, kChoices);
    auto rows = quizzes->getQuizByContentId(5);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0]["quiz_id"].integer(), 10);
    EXPECT_EQ((*rows)[1]["quiz_question"].text(), "second?");
    // An item without quizzes gives an empty optional, not an empty list of rows.
    EXPECT_FALSE(quizzes->getQuizByContentId(404).has_value());
}

TEST_F(QuizStore, ChoicesComeInAFreshRandomOrderWithTheirSelectionState) {
    json quiz = json::array({{{"quiz_id", 1}, {"mc_id", 1}, {"mcqm_ordering", 1}, {"quiz_question", "q"}, {"qt_id", 1}}});
    json choices = json::array();
    // Eight choices have 40,320 possible orders. Twenty evenly shuffled calls agreeing by chance
    // is so unlikely that the check on the number of orders below does not fail at random.
    for (int i = 1; i <= 8; ++i)
        choices.push_back({{"qc_id", i}, {"quiz_id", 1}, {"qc_choice", "c" + std::to_string(i)}, {"qc_is_answer", i == 3}});
    quizzes->saveQuiz(quiz, choices);

    std::set<std::vector<int64_t>> orders;
    for (int call = 0; call < 20; ++call) {
        auto rows = quizzes->getChoicesByQuizId(1);
        ASSERT_TRUE(rows);
        ASSERT_EQ(rows->size(), 8u);
        std::vector<int64_t> order;
        for (const auto& r : *rows) {
            order.push_back(r["qc_id"].integer());
            // The selection state is the same for each choice whatever qc_is_answer holds: not
            // selected, but enabled.
            EXPECT_EQ(r["isSelected"], platform::Value(0));
            EXPECT_EQ(r["isEnabled"], platform::Value(1));
        }
        // A sorted copy shows that a shuffle neither loses nor repeats a choice, while the
        // unsorted order is kept for the comparison between calls.
        std::vector<int64_t> sorted = order;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, (std::vector<int64_t>{1, 2, 3, 4, 5, 6, 7, 8}));
        orders.insert(order);
    }
    EXPECT_GT(orders.size(), 1u);
    EXPECT_FALSE(quizzes->getChoicesByQuizId(2).has_value());
}

TEST_F(QuizStore, SyncWithoutStoredItemsSucceedsWithoutARequest) {
    quizzes->syncQuiz();
    EXPECT_EQ(events->types(), std::vector<std::string>{"SYNC_SUCCESSFUL"});
    // The event was there before the loop turned. Running the loop until it is idle brings out a
    // request that might have been queued, so the count of zero means something.
    loop.run();
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(QuizStore, SyncWhoseContentIdsCannotBeReadFailsAtOnce) {
    struct Case {
        const char* what;
        std::function<void()> breakIt;
    } cases[] = {
        {"no content table", [&] { execSql("DROP TABLE sr_zindra_contents"); }},
        {"no database file", [&] { platform::files::remove(config().APP_DB); }},
    };
    // The cases build on each other: the content table is already dropped when the second one
    // removes the file, so their order matters.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.breakIt();
        events->events.clear();
        quizzes->syncQuiz();
        EXPECT_EQ(events->types(), std::vector<std::string>{"SYNC_UNSUCCESS"}) << "never silence";
        loop.run();
        EXPECT_EQ(server.requestCount(), 0u);
    }
}

TEST_F(QuizStore, SyncAsksForEveryStoredItemAndStoresTheReply) {
    // The ids go in as 7, 3, 12 and must be asked for as 3,7,12. That is numeric order; sorting
    // them as text would give 12,3,7.
    execSql("INSERT INTO sr_zindra_contents (mc_id, mc_title) VALUES (7, 'a'), (3, 'b'), (12, 'c')");
    syncAgainst(Reply::json(json{{"code", "200"}, {"quizs", kQuizs}, {"quiz_choices", kChoices}}.dump()));
    EXPECT_EQ(events->types(), std::vector<std::string>{"SYNC_SUCCESSFUL"});
    const auto req = server.lastRequest();
    // Comparing the whole form also catches an additional field or a changed order.
    EXPECT_EQ(req.form, (platform::FormFields{{"app_id", "test-app"}, {"app_secret", "test-secret"}, {"contents", "3,7,12"}}));
    // The stored quizzes belong to items 5 and 6, which were not asked for. The reply is stored as
    // it comes, without filtering by the requested ids.
    EXPECT_EQ(quizIds(), (std::vector<int64_t>{10, 11, 12}));
}

TEST_F(QuizStore, SyncRepliesThatStoreNothing) {
    // One stored item is needed, since without one syncQuiz succeeds without sending anything and
    // no reply would be tested.
    execSql("INSERT INTO sr_zindra_contents (mc_id, mc_title) VALUES (5, 'a')");
    quizzes->saveQuiz(kQuizs, kChoices);
    struct Case {
        const char* name;
        Reply reply;
        const char* outcome;
    };
    // The code may be a number or text, and 204 is a success that leaves the tables alone. With
    // 200 both lists must be present: a missing one is a failure, not an empty list. The last case
    // would delete the three quizzes if its failed choice did not undo the replacement.
    const Case cases[] = {
        {"204 keeps the quizzes", Reply::json(R"({"code":204})"), "SYNC_SUCCESSFUL"},
        {"204 as text", Reply::json(R"({"code":"204","quizs":[]})"), "SYNC_SUCCESSFUL"},
        {"other code", Reply::json(R"({"code":500,"quizs":[],"quiz_choices":[]})"), "SYNC_UNSUCCESS"},
        {"no code", Reply::json(R"({"quizs":[],"quiz_choices":[]})"), "SYNC_UNSUCCESS"},
        {"not JSON", Reply::text("<html>down</html>"), "SYNC_UNSUCCESS"},
        {"HTTP error", Reply::text("oops", 503), "SYNC_UNSUCCESS"},
        {"200 without choices", Reply::json(R"({"code":200,"quizs":[]})"), "SYNC_UNSUCCESS"},
        {"200 whose rows cannot be stored",
         Reply::json(R"({"code":200,"quizs":[],"quiz_choices":[{"qc_id":"x","quiz_id":1}]})"), "SYNC_UNSUCCESS"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        syncAgainst(c.reply);
        EXPECT_EQ(events->types(), std::vector<std::string>{c.outcome});
        // The same rows are expected after each case, so the cases need no fresh data and can run
        // in any order.
        EXPECT_EQ(quizIds(), (std::vector<int64_t>{10, 11, 12}));
        EXPECT_EQ(rowCount("sr_quiz_choices"), 2);
    }
}

}  // namespace
