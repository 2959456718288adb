// The catalogue synchronisation run: the request, the stages in their order
// with 400 ms between them, the counts, the deleted-items screen, and how
// each kind of failure ends the run, in both organisations of the catalogue.
#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "CatalogueFixture.h"
#include "ivracore/classes/BuildKey.h"
#include "ivracore/classes/UpdateManager.h"
#include "common/ValueConvert.h"
#include "ivracore/events/UpdateEvent.h"

using ivracore::UpdateEvent;
using ivracore::UpdateManager;
using nlohmann::json;
using testing_support::Reply;

namespace {

// The setting for lesson lists decides which path a run posts to: the fixture's own start leads to
// this one, useLessonLists() to the other. Each test therefore has to pair the path it gives
// runAgainst() with the matching form of catalogue().
constexpr const char* kPlainPath = "/zindra/zindra_api_v2/get_zindra_data_without_lesson";
constexpr const char* kLessonPath = "/zindra/zindra_api_v4/get_zindra_data";

// makeRun() subscribes to exactly these types. An event type missing here is never recorded, so
// the exact comparisons of lines could not notice it; a new type of event has to be added to this
// list as well.
const std::vector<std::string> kUpdateTypes = {
    UpdateEvent::UPDATE_INVOKE, UpdateEvent::PROGRESS_MESSAGE, UpdateEvent::PROGRESS, UpdateEvent::SHOW_DELETED_SCREEN,
    UpdateEvent::UPDATE_SUCCESS, UpdateEvent::UPDATE_FAIL,     UpdateEvent::NO_COURSE};

// A small catalogue: 2 courses, 1 tag, 1 course-tag link, 1 category link,
// 1 category, 3 content items, 2 quizzes with 3 choices; with lesson lists
// 1 lesson, 2 lesson items and 1 test, without them a course content map of 3.
json catalogue(bool lessons) {
    // nlohmann turns a braced list of pairs that each begin with a string into an object, while
    // the parsed strings give the arrays. The rows add up to the totals the tests expect: the
    // course stage stores 2 + 1 + 1 + 1 + 1 = 6, the contents add 3, and the quizzes with their
    // choices 2 + 3 = 5, which makes 14 before the branch below adds its own lists.
    json c = {
        {"code", 200},
        {"courses", json::parse(R"([{"crs_id": 1, "crs_title": "One", "crs_modified": 1, "crs_expiry": 4102444800},
                                     {"crs_id": 2, "crs_title": "Two", "crs_modified": 1, "crs_expiry": 4102444800}])")},
        {"tags", json::parse(R"([{"tag_id": 1, "tag_title": "grammar"}])")},
        {"course_tag_map", json::parse(R"([{"crs_id": 1, "tag_id": 1}])")},
        {"course_categories_map", json::parse(R"([{"crs_id": 1, "crs_cat_id": 4}])")},
        {"categories", json::parse(R"([{"crs_cat_id": 4, "crs_cat_title": "Basics", "crs_cat_code": "B",
                                        "crs_cat_ordering_number": 1}])")},
        {"zindra_contents", json::parse(R"([{"mc_id": 5, "mc_title": "five", "mc_modified": 1},
                                            {"mc_id": 6, "mc_title": "six", "mc_modified": 1},
                                            {"mc_id": 7, "mc_title": "seven", "mc_modified": 1}])")},
        {"quizs", json::parse(R"([{"quiz_id": 1, "mc_id": 5, "mcqm_ordering": 1, "quiz_question": "?", "qt_id": 1},
                                  {"quiz_id": 2, "mc_id": 6, "mcqm_ordering": 1, "quiz_question": "?", "qt_id": 1}])")},
        {"quiz_choices", json::parse(R"([{"qc_id": 1, "quiz_id": 1, "qc_choice": "a", "qc_is_answer": 1},
                                         {"qc_id": 2, "quiz_id": 1, "qc_choice": "b", "qc_is_answer": 0},
                                         {"qc_id": 3, "quiz_id": 2, "qc_choice": "c", "qc_is_answer": 1}])")}};
    // The lesson form adds 1 lesson, 2 lesson items and 1 test, so its total is 14 + 4 = 18. The
    // plain form adds 3 map rows and comes to 17. Changing a row count here changes the PROGRESS
    // numbers expected in several tests.
    if (lessons) {
        c["lessons"] = json::parse(R"([{"lss_id": 1, "crs_id": 1, "lss_title": "L1", "lss_ordering": 1, "lss_modified": 1}])");
        c["lesson_content_map"] = json::parse(R"([{"lss_id": 1, "lcm_mastery_active": 0, "lcm_ordering": 1, "ctype_id": 1, "cnt_mod_pk": 5},
                                                  {"lss_id": 1, "lcm_mastery_active": 0, "lcm_ordering": 2, "ctype_id": 2, "cnt_mod_pk": 1}])");
        c["tests"] = json::parse(R"([{"tst_id": 1, "tst_title": "Final", "tst_modified": 1}])");
    } else {
        c["course_content_map"] = json::parse(R"([{"cncm_id": 1, "crs_id": 1, "mc_id": 5, "cncm_ordering": 1},
                                                  {"cncm_id": 2, "crs_id": 1, "mc_id": 6, "cncm_ordering": 2},
                                                  {"cncm_id": 3, "crs_id": 2, "mc_id": 7, "cncm_ordering": 1}])");
    }
    return c;
}

// Both snapshot() and the clean-up between failure cases walk this list. A table left out would
// escape the comparison of stored data and could carry rows from one case into the next.
const char* const kCatalogueTables[] = {
    "sr_courses",      "sr_tags",   "sr_course_tag_map", "sr_course_categories_map", "sr_course_categories",
    "sr_lessons",      "sr_lesson_content_map", "sr_zindra_contents", "sr_course_zindra_content_map",
    "sr_quizs",        "sr_quiz_choices", "sr_tests"};

// Records each event of a run as one line of text together with the loop's time, so a test can
// compare the whole course of a run at once. The handlers write into the fixture's members, which
// is why a run must not outlive the fixture; the tests hold it in a local variable.
class UpdateRun : public catalogue_testing::CatalogueFixture {
protected:
    // Starts the core again with lesson lists on (the database stays).
    void useLessonLists() {
        // The new manager is complete before the assignment destroys the one held until then. The
        // closing true is what turns lesson lists on. Tests call this before makeRun() and before
        // they start a run.
        init = std::make_unique<ivracore::InitializeManager>(ivracore::appDatabaseKey(), "ivra", "app",
                                                             testing_support::kAppDbVersion, "test-app", "test-secret",
                                                             baseUrl(), true);
    }
    std::unique_ptr<UpdateManager> makeRun(bool keep = false) {
        // The 42 is the user id that the request test later finds in the posted form.
        auto run = std::make_unique<UpdateManager>(42, keep);
        for (const auto& t : kUpdateTypes)
            run->on<UpdateEvent>(t, [this](const UpdateEvent& e) {
                // The line is the type, then the message if there is one, then the numbers or rows
                // of the two types that carry them, for example "PROGRESS 12/17" or
                // "SHOW_DELETED_SCREEN 99:gone".
                std::string line = e.type;
                if (!e.message.empty()) line += " " + e.message;
                if (e.type == UpdateEvent::PROGRESS)
                    line += " " + std::to_string(e.total_number_data_updated) + "/" +
                            std::to_string(e.total_number_data_for_update);
                if (e.type == UpdateEvent::SHOW_DELETED_SCREEN)
                    for (const auto& row : e.arr_deleted_content)
                        line += " " + std::to_string(row["mc_id"].integer()) + ":" + row["mc_title"].text();
                lines.push_back(line);
                times.push_back(loop.now());
                // This is assigned anew at every event, so it is true only while the latest
                // recorded event is one of the three that end a run.
                ended = e.type == UpdateEvent::UPDATE_SUCCESS || e.type == UpdateEvent::UPDATE_FAIL ||
                        e.type == UpdateEvent::NO_COURSE;
            });
        return run;
    }
    // Runs one synchronisation against the reply and lets the loop go idle.
    void runAgainst(UpdateManager& run, const char* path, const Reply& reply) {
        // The reply must be in place and the records cleared before startUpdate(), because the
        // first events of a run belong to the record too. Clearing also lets one manager run twice
        // without mixing the two records.
        server.reply("POST", path, reply);
        lines.clear();
        times.clear();
        ended = false;
        run.startUpdate();
        // A failed ASSERT leaves only this helper, not the test that called it, so the checks
        // after the call still run on whatever was recorded up to then.
        ASSERT_TRUE(loop.runUntil([&] { return ended; }));
        loop.run();  // nothing may follow the end
    }
    // Every row of every catalogue table, as text.
    std::string snapshot() {
        auto db = openAppDb();
        platform::Statement st(*db);
        std::string out;
        for (const char* t : kCatalogueTables) {
            // Without an ORDER BY the database may return rows in any order, and equal contents
            // could then give different text. Sorting by the first two columns also covers the
            // link tables, where the first column alone can repeat.
            st.setText(std::string("SELECT * FROM ") + t + " ORDER BY 1, 2");
            st.execute();
            out += std::string(t) + ":";
            for (const auto& row : st.rows())
                for (const auto& [name, value] : row.columns) out += " " + name + "=" + common::convert::toText(value);
            out += "\n";
        }
        return out;
    }

    // lines and times grow together: the entries at the same index describe the same event.
    std::vector<std::string> lines;
    std::vector<int64_t> times;
    bool ended = false;
};

TEST_F(UpdateRun, WithoutLessonListsTheStagesFollowInTheirOrder) {
    // Item 99 is stored but does not occur in the reply, which makes it the one row the content
    // stage reports as deleted and removes.
    execSql("INSERT INTO sr_zindra_contents (mc_id, mc_title) VALUES (99, 'gone')");
    auto run = makeRun();
    runAgainst(*run, kPlainPath, Reply::json(catalogue(false).dump()));
    // The course stage reports no count of its own, so its 6 rows first show up in 12/17, together
    // with 3 contents and 3 map rows. The 5 quiz rows complete the 17.
    EXPECT_EQ(lines, (std::vector<std::string>{"UPDATE_INVOKE", "PROGRESS_MESSAGE Request data...",
                                               "PROGRESS_MESSAGE Updating course...", "PROGRESS 0/17",
                                               "PROGRESS_MESSAGE Updating ivra content...",
                                               "PROGRESS_MESSAGE Updating quiz...", "PROGRESS 12/17",
                                               "SHOW_DELETED_SCREEN 99:gone", "PROGRESS 17/17",
                                               "UPDATE_SUCCESS Update Successful"}));
    // Each stage starts 400 ms after the previous one, the first 400 ms after the reply.
    EXPECT_EQ(times, (std::vector<int64_t>{0, 0, 0, 0, 400, 800, 800, 800, 1200, 1200}));
    EXPECT_EQ(run->totalNumberDataUpdated(), run->totalNumberDataForUpdate());

    // at() throws if no request arrived, which fails the test instead of reading past the end.
    const auto req = server.requestsTo(kPlainPath).at(0);
    EXPECT_EQ(req.form, (platform::FormFields{{"app_id", "test-app"}, {"app_secret", "test-secret"}, {"user_id", "42"}}));
    EXPECT_EQ(rowCount("sr_courses"), 2);
    EXPECT_EQ(rowCount("sr_course_zindra_content_map"), 3);
    // Four rows were there once the reply's three were added to item 99, so three means that 99 is
    // gone.
    EXPECT_EQ(rowCount("sr_zindra_contents"), 3);
    EXPECT_EQ(rowCount("sr_quiz_choices"), 3);
    EXPECT_EQ(rowCount("sr_tests"), 0);  // no test stage, and "tests" was not asked for
}

TEST_F(UpdateRun, WithLessonListsTheLessonAndTestStagesJoinIn) {
    useLessonLists();
    // This row is there to show that a run with lesson lists neither clears nor fills the course
    // content map, whose list the lesson form of the reply does not contain.
    execSql("INSERT INTO sr_course_zindra_content_map (cncm_id, crs_id, mc_id, cncm_ordering) VALUES (8, 1, 5, 1)");
    auto run = makeRun();
    json reply = catalogue(true);
    // The code is sent as text here and as a number in the plain run; both have to count as
    // success.
    reply["code"] = "200";
    runAgainst(*run, kLessonPath, Reply::json(reply.dump()));
    // The counts follow the stages: 6 course rows and 3 lesson rows give 9, the contents make 12,
    // the quizzes 17 and the test 18. Again the course stage adds to the count without an event of
    // its own.
    EXPECT_EQ(lines, (std::vector<std::string>{"UPDATE_INVOKE", "PROGRESS_MESSAGE Request data...",
                                               "PROGRESS_MESSAGE Updating course...", "PROGRESS 0/18",
                                               "PROGRESS_MESSAGE Updating lesson...",
                                               "PROGRESS_MESSAGE Updating ivra content...", "PROGRESS 9/18",
                                               "PROGRESS_MESSAGE Updating quiz...", "PROGRESS 12/18",
                                               "PROGRESS 17/18", "PROGRESS_MESSAGE Updating test...",
                                               "PROGRESS 18/18", "UPDATE_SUCCESS Update Successful"}));
    // Five stages instead of three move the end from 1200 to 2000 ms.
    EXPECT_EQ(times, (std::vector<int64_t>{0, 0, 0, 0, 400, 800, 800, 1200, 1200, 1600, 1600, 2000, 2000}));
    EXPECT_EQ(rowCount("sr_lessons"), 1);
    EXPECT_EQ(rowCount("sr_lesson_content_map"), 2);
    EXPECT_EQ(rowCount("sr_tests"), 1);
    EXPECT_EQ(rowCount("sr_course_zindra_content_map"), 1);  // left as it was
    EXPECT_EQ(server.requestsTo(kPlainPath).size(), 0u);
}

TEST_F(UpdateRun, EachStageFailureEndsTheRunWithItsMessage) {
    useLessonLists();
    // Each case breaks one stage. The table named as untouched is filled by the stage after it, so
    // finding it empty shows that the run did not go on; the test stage is the last and has none.
    struct Case {
        const char* table;  // a write into it is refused
        const char* message;
        const char* untouched;  // a table of a later stage
    };
    const Case cases[] = {
        {"sr_tags", "Course update failed.", "sr_lessons"},
        {"sr_lessons", "Lesson update failed.", "sr_zindra_contents"},
        {"sr_zindra_contents", "Content update failed.", "sr_quizs"},
        {"sr_quizs", "Quiz update failed.", "sr_tests"},
        {"sr_tests", "Test update failed.", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        // The trigger aborts every insert into the chosen table, which makes the stage fail in the
        // database itself while the reply stays valid.
        execSql(std::string("CREATE TRIGGER refuse BEFORE INSERT ON ") + c.table +
                " BEGIN SELECT RAISE(ABORT, 'refused'); END");
        auto run = makeRun();
        runAgainst(*run, kLessonPath, Reply::json(catalogue(true).dump()));
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), std::string("UPDATE_FAIL ") + c.message);
        // The failure must be reported once, not again by a stage further on.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), lines.back()), 1);
        if (c.untouched) {
            EXPECT_EQ(rowCount(c.untouched), 0);
        }
        if (std::string(c.table) != "sr_tags") {
            EXPECT_EQ(rowCount("sr_courses"), 2);  // earlier stages stay stored
        }
        // The trigger's name is reused by the next case, so it has to go first. Emptying the
        // tables matters as much: the next case expects zero rows in its untouched table, and the
        // earlier stages have just stored theirs.
        execSql("DROP TRIGGER refuse");
        for (const char* t : kCatalogueTables) execSql(std::string("DELETE FROM ") + t);
    }
}

TEST_F(UpdateRun, RepliesOtherThanACatalogueStoreNothing) {
    // A successful run fills the tables first, so the comparison with before also catches a
    // rejected reply that deletes or overwrites stored rows, not only one that adds some.
    auto first = makeRun();
    runAgainst(*first, kPlainPath, Reply::json(catalogue(false).dump()));
    const std::string before = snapshot();

    json withoutQuizs = catalogue(false);
    withoutQuizs.erase("quizs");
    json withoutMap = catalogue(false);
    // This list is required only without lesson lists; the lesson form of the catalogue lacks it
    // and succeeds.
    withoutMap.erase("course_content_map");
    json noCode = catalogue(false);
    noCode.erase("code");
    json nullList = catalogue(false);
    // The key stays present with a null value, which has to end like a missing list rather than
    // count as an empty one.
    nullList["tags"] = nullptr;
    // Lists whose parsed form would take more memory than any real catalogue:
    // four million tiny values in a list read whole, and one content element
    // of 100,001 values (the content list itself is read element by element).
    std::string tooManyTags = catalogue(false).dump();
    {
        std::string zeros = "[0";
        // The finished text has 2 + 3,999,999 * 2 + 1 = 8,000,001 characters, so it grows without
        // being reallocated.
        zeros.reserve(8000002);
        for (int i = 1; i < 4000000; ++i) zeros += ",0";
        zeros += "]";
        // dump() writes no spaces, so the eight characters searched for are found as they stand.
        // The original tags end up behind the "unused" key, which keeps the text valid JSON;
        // otherwise the case would only repeat the one that is not JSON.
        tooManyTags.replace(tooManyTags.find("\"tags\":["), 8, "\"tags\":" + zeros + ",\"unused\":[");
    }
    json hugeElement = catalogue(false);
    hugeElement["zindra_contents"][0]["mc_description"] = json::array();
    for (int i = 0; i < 100000; ++i) hugeElement["zindra_contents"][0]["mc_description"].push_back(0);
    struct Case {
        const char* name;
        Reply reply;
        std::string outcome;
    };
    const std::string failed = "UPDATE_FAIL Data update failed, please try again.";
    const Case cases[] = {
        {"204", Reply::json(R"({"code":204})"), "NO_COURSE No course registered."},
        {"204 as text", Reply::json(R"({"code":"204","courses":[]})"), "NO_COURSE No course registered."},
        {"other code", Reply::json(R"({"code":500})"), failed},
        {"other code as text", Reply::json(R"({"code":"500"})"), failed},
        {"code that is no number", Reply::json(R"({"code":"OK"})"), failed},
        {"no code", Reply::json(noCode.dump()), failed},
        {"not JSON", Reply::text("<html>maintenance</html>"), failed},
        {"200 without quizs", Reply::json(withoutQuizs.dump()), failed},
        {"200 without the course content map", Reply::json(withoutMap.dump()), failed},
        {"200 with a null list", Reply::json(nullList.dump()), failed},
        {"200 with a list too large to read whole", Reply::json(tooManyTags), failed},
        {"200 with a content element too large", Reply::json(hugeElement.dump()), failed},
        {"HTTP error", Reply::text("busy", 503), "UPDATE_FAIL Data update failed, please try again"},
    };
    // Every case gets a new manager, so no count carries over, but all share one database. A case
    // that changed it would make the later comparisons fail as well.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = makeRun();
        runAgainst(*run, kPlainPath, c.reply);
        EXPECT_EQ(lines, (std::vector<std::string>{"UPDATE_INVOKE", "PROGRESS_MESSAGE Request data...", c.outcome}));
        EXPECT_EQ(snapshot(), before);
    }
}

TEST_F(UpdateRun, ASecondRunFirstReportsThePreviousCount) {
    auto run = makeRun();
    runAgainst(*run, kPlainPath, Reply::json(catalogue(false).dump()));
    json smaller = catalogue(false);
    // Dropping 3 choices and 1 tag leaves 17 - 4 = 13 rows. Empty lists are valid, unlike missing
    // or null ones.
    smaller["quiz_choices"] = json::array();
    smaller["tags"] = json::array();
    runAgainst(*run, kPlainPath, Reply::json(smaller.dump()));
    ASSERT_GE(lines.size(), 4u);
    // The new total is already known at this point while the old count is still standing. It is
    // reset before the stages add to it, or the run could not end at 13/13.
    EXPECT_EQ(lines[3], "PROGRESS 17/13");  // the count of the first run
    EXPECT_EQ(lines[lines.size() - 2], "PROGRESS 13/13");
}

TEST_F(UpdateRun, KeepingUnusedContentsReachesTheStageManagers) {
    EXPECT_FALSE(makeRun()->ivraManager().keepUnuseContents());
    execSql("INSERT INTO sr_zindra_contents (mc_id, mc_title) VALUES (99, 'kept')");
    // The flag given to the manager has to reach all three stage managers. With it set, item 99 is
    // neither reported nor removed, so 3 + 1 = 4 contents remain.
    auto run = makeRun(true);
    EXPECT_TRUE(run->lessonManager().keepUnuseContents());
    EXPECT_TRUE(run->ivraManager().keepUnuseContents());
    EXPECT_TRUE(run->testManager().keepUnuseContents());
    runAgainst(*run, kPlainPath, Reply::json(catalogue(false).dump()));
    EXPECT_EQ(lines.back(), "UPDATE_SUCCESS Update Successful");
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("SHOW_DELETED", 0) == 0; }),
              0);
    EXPECT_EQ(rowCount("sr_zindra_contents"), 4);
}

TEST_F(UpdateRun, DestroyingTheManagerBetweenStagesStopsTheRun) {
    auto run = makeRun();
    server.reply("POST", kPlainPath, Reply::json(catalogue(false).dump()));
    run->startUpdate();
    // The fourth line is PROGRESS 0/17, sent when the reply has been read and the course stage is
    // still 400 ms away. runAgainst() would not do here, since it waits for the end of the run.
    ASSERT_TRUE(loop.runUntil([&] { return lines.size() == 4; }));  // waiting for the course stage
    run.reset();
    // Running the loop until it is idle gives a stage still scheduled the chance to fire. None
    // may, so there is no further event and no stored course.
    loop.run();
    EXPECT_EQ(lines.size(), 4u);
    EXPECT_EQ(rowCount("sr_courses"), 0);
}

}  // namespace
