// Catalogue lists as servers really send them, through every catalogue save:
// elements that are not objects or lack their ids, and ids beyond 32 bits.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "CatalogueFixture.h"
#include "ivracore/classes/CourseManager.h"
#include "ivracore/classes/IvraManager.h"
#include "ivracore/classes/LessonManager.h"
#include "ivracore/classes/QuizManager.h"
#include "ivracore/classes/TestManager.h"
#include "platform/Files.h"
#include "support/LogCapture.h"

namespace {

using catalogue_testing::EventRecorder;
using ivracore::IvraEvent;
using ivracore::IvraManager;
using nlohmann::json;
using testing_support::LogCapture;
namespace fs = platform::files;

// Sends hand-made lists through the saves of five managers and reads the tables back with plain
// SQL to see which rows were stored. The builders take the id as a JSON value, so a test can pass
// a number, a text or a number too large for 32 bits. One helper collects the outcome types sent
// while a save runs, the other reads a column of ids. The expected pattern is the same throughout:
// an element without a usable id is skipped and logged by its position, the good ones are stored,
// and the save still succeeds.
json content(json id, int modified = 1) { return {{"mc_id", id}, {"mc_title", "Item " + id.dump()}, {"mc_modified", modified}}; }
// The expiry is larger than a signed 32-bit number can hold, and the course is still stored; the
// 32-bit limit tested below concerns ids.
json course(json id) { return {{"crs_id", id}, {"crs_title", "Course"}, {"crs_modified", 1}, {"crs_expiry", 4102444800LL}}; }

class CatalogueLists : public catalogue_testing::CatalogueFixture {
protected:
    // Gives the first selected column of each row as an integer, in the order of the query. It
    // opens a connection of its own, so it sees what the save has committed.
    std::vector<int64_t> column(const std::string& sql) {
        auto db = openAppDb();
        platform::Statement st(*db);
        st.setText(sql);
        st.execute();
        std::vector<int64_t> out;
        for (const auto& r : st.rows()) out.push_back(r.columns.at(0).second.integer());
        return out;
    }
    // Runs a save and gives its outcome types.
    template <class Save>
    std::vector<std::string> outcomes(platform::EventDispatcher& source, Save save) {
        // The recorder listens only until this function returns, so a save has to send its outcome
        // before it returns, and the source has to outlive the call.
        EventRecorder<platform::Event> rec(source, {"SYNC_SUCCESSFUL", "SYNC_UNSUCCESS"});
        save();
        return rec.types();
    }
};

TEST_F(CatalogueLists, ElementsWithoutTheirIdsAreSkippedByEverySave) {
    IvraManager contents;
    ivracore::CourseManager courses;
    ivracore::LessonManager lessons;
    ivracore::QuizManager quizzes;
    ivracore::TestManager tests;
    // Fills the list parameters a case is not about.
    const json none = json::array();
    // The list field is the name the log uses for the list, source is the manager whose outcome is
    // recorded, and rowsQuery with rows tells which ids must be in the table afterwards.
    struct Case {
        const char* list;
        std::function<void()> save;
        platform::EventDispatcher* source;
        const char* rowsQuery;
        std::vector<int64_t> rows;
    };
    // In each case the first element is good and the second is not, which is why the loop looks
    // for "element 2": positions count from 1. A map element needs both of its ids, so
    // {"crs_id":1} without a tag_id is skipped as a null is. The cases share one database, and
    // each query reads only the table of its own list.
    const Case cases[] = {
        {"zindra_contents", [&] { contents.saveContent(json::parse(R"([{"mc_id":5}, null, {"mc_title":"x"}, 7])")); },
         &contents, "SELECT mc_id FROM sr_zindra_contents", {5}},
        {"course_content_map",
         [&] { contents.saveContent(json::array({content(5)}), json::parse(R"([{"crs_id":1,"mc_id":5}, null, {"crs_id":1}])")); },
         &contents, "SELECT mc_id FROM sr_course_zindra_content_map", {5}},
        {"courses", [&] { courses.saveCourse(json::array({course(1), nullptr, {{"crs_title", "ghost"}}}), none, none, none, none); },
         &courses, "SELECT crs_id FROM sr_courses", {1}},
        {"tags",
         [&] { courses.saveCourse(json::array({course(1)}), json::parse(R"([{"tag_id":3}, null, {"tag_title":"b"}])"), none, none, none); },
         &courses, "SELECT tag_id FROM sr_tags", {3}},
        {"course_tag_map",
         [&] { courses.saveCourse(json::array({course(1)}), none, json::parse(R"([{"crs_id":1,"tag_id":3}, {"crs_id":1}, "x"])"), none, none); },
         &courses, "SELECT tag_id FROM sr_course_tag_map", {3}},
        {"course_categories_map",
         [&] { courses.saveCourse(json::array({course(1)}), none, none, json::parse(R"([{"crs_id":1,"crs_cat_id":4}, {"crs_cat_id":4}, null])"), none); },
         &courses, "SELECT crs_cat_id FROM sr_course_categories_map", {4}},
        {"categories",
         [&] { courses.saveCourse(json::array({course(1)}), none, none, none, json::parse(R"([{"crs_cat_id":4}, {"crs_cat_title":"x"}])")); },
         &courses, "SELECT crs_cat_id FROM sr_course_categories", {4}},
        {"lessons", [&] { lessons.saveLesson(json::parse(R"([{"lss_id":2,"crs_id":1,"lss_modified":1}, null, {"lss_title":"x","lss_modified":1}])"), none); },
         &lessons, "SELECT lss_id FROM sr_lessons", {2}},
        {"lesson_content_map",
         [&] { lessons.saveLesson(none, json::parse(R"([{"lss_id":2,"cnt_mod_pk":5,"lcm_mastery_active":0}, {"lss_id":2,"lcm_mastery_active":0}, [1]])")); },
         &lessons, "SELECT cnt_mod_pk FROM sr_lesson_content_map", {5}},
        {"quizs", [&] { quizzes.saveQuiz(json::parse(R"([{"quiz_id":8,"mc_id":5}, null, {"mc_id":5}])"), none); },
         &quizzes, "SELECT quiz_id FROM sr_quizs", {8}},
        {"quiz_choices", [&] { quizzes.saveQuiz(none, json::parse(R"([{"qc_id":9,"quiz_id":8}, {"quiz_id":8}, true])")); },
         &quizzes, "SELECT qc_id FROM sr_quiz_choices", {9}},
        {"tests", [&] { tests.saveTest(json::parse(R"([{"tst_id":6}, null, {"tst_title":"x"}])")); }, &tests,
         "SELECT tst_id FROM sr_tests", {6}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        // A new capture for each case, so a message logged by an earlier save cannot satisfy the
        // check.
        LogCapture log;
        EXPECT_EQ(outcomes(*c.source, c.save), std::vector<std::string>{"SYNC_SUCCESSFUL"});
        // An element stored without its id would get a number from the database and show up here
        // as an additional row.
        EXPECT_EQ(column(c.rowsQuery), c.rows) << "no row with a key the database chose";
        EXPECT_TRUE(log.contains(std::string("skipped element 2 of ") + c.list));
    }
}

TEST_F(CatalogueLists, SkippedContentElementsAreNeverReportedDeleted) {
    IvraManager m;
    EventRecorder<IvraEvent> rec(m, {IvraEvent::SYNC_SUCCESSFUL});
    const json list = json::parse(R"([{"mc_id":5,"mc_title":"a"}, null, {"mc_title":"x"}])");
    m.saveContent(list);
    // The second save compares the list with the rows of the first. Had a skipped element left a
    // row, that row would now be missing from the list and be reported as deleted.
    m.saveContent(list);
    ASSERT_EQ(rec.events.size(), 2u);
    EXPECT_TRUE(rec.events[0].arr_deleted_content.empty());
    EXPECT_TRUE(rec.events[1].arr_deleted_content.empty());
    EXPECT_EQ(column("SELECT mc_id FROM sr_zindra_contents"), std::vector<int64_t>{5});
}

// Ids outside the signed 32-bit range are elements that cannot be stored:
// skipped and logged, as elements without their ids are, and never wrapped
// onto another record (4294967297 is not item 1, 2^31 is not -2^31).
TEST_F(CatalogueLists, IdsOutsideThirtyTwoBitsAreSkippedNeverWrapped) {
    IvraManager m;
    EventRecorder<IvraEvent> rec(m, {IvraEvent::SYNC_SUCCESSFUL, IvraEvent::SYNC_UNSUCCESS});
    // The file lies in the folder of item 1, the item that a wrapped id would hit.
    const fs::Path video = config().CONTENT_DIR / "1" / "video";
    m.saveContent(json::array({content(1)}));
    // Marks item 1 as downloaded, so that a reset of its status by another record would be seen.
    execSql("UPDATE sr_zindra_contents SET mc_status = 1");
    fs::createDirectories(video.parent_path());
    fs::writeFile(video, "downloaded");

    // The second round repeats the save on what the first one left, where a wrongly stored row
    // would be treated as an existing item.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // The recorder lives across the rounds and also heard the save above, so it is emptied to
        // make events[0] the outcome of this round.
        rec.events.clear();
        LogCapture log;
        // 4294967297 is 2^32 + 1, whose low 32 bits are 1. The different title would replace "Item
        // 1" if the id were wrapped.
        json other = content(4294967297LL);
        other["mc_title"] = "Another item";
        // The two other ids lie one step outside the range: 2147483648 just above the largest
        // value, sent as text, and -2147483649 just below the smallest. In the second map element
        // 4294967306 is 2^32 + 10, so wrapping both of its ids would give a second entry for item
        // 1 in course 10.
        m.saveContent(json::array({content(1), other, content("2147483648"), content(-2147483649LL)}),
                      json::array({{{"cncm_id", 1}, {"crs_id", 10}, {"mc_id", 1}, {"cncm_ordering", 1}},
                                   {{"cncm_id", 2}, {"crs_id", 4294967306LL}, {"mc_id", "4294967297"}, {"cncm_ordering", 2}}}));
        ASSERT_EQ(rec.types(), std::vector<std::string>{"SYNC_SUCCESSFUL"});
        EXPECT_TRUE(rec.events[0].arr_deleted_content.empty());
        EXPECT_EQ(column("SELECT mc_id FROM sr_zindra_contents"), std::vector<int64_t>{1});
        EXPECT_EQ(m.getIvraById(1).mc_title, "Item 1");
        // Item 1 is sent with its stored stamp, so it keeps status 1; a 0 would mean that it had
        // been removed and stored again as new.
        EXPECT_EQ(m.getIvraById(1).mc_status, 1);
        EXPECT_TRUE(fs::exists(video));
        EXPECT_EQ(column("SELECT mc_id FROM sr_course_zindra_content_map"), std::vector<int64_t>{1});
        EXPECT_TRUE(log.contains("skipped element 2 of zindra_contents: mc_id 4294967297 lies outside the 32-bit range"));
        EXPECT_TRUE(log.contains("skipped element 3 of zindra_contents"));
        EXPECT_TRUE(log.contains("skipped element 4 of zindra_contents"));
        EXPECT_TRUE(log.contains("skipped element 2 of course_content_map"));
    }

    ivracore::CourseManager courses;
    const json none = json::array();
    LogCapture log;
    // The course save keeps the same rule for an id sent as text: one step above the range is
    // skipped, not stored as a negative number.
    EXPECT_EQ(outcomes(courses, [&] { courses.saveCourse(json::array({course(1), course("2147483648")}), none, none, none, none); }),
              std::vector<std::string>{"SYNC_SUCCESSFUL"});
    EXPECT_EQ(column("SELECT crs_id FROM sr_courses"), std::vector<int64_t>{1});
    EXPECT_TRUE(log.contains("skipped element 2 of courses"));
}

}  // namespace
