// Courses: the course save with its thumbnail rules, the course queries and
// searches, favourites, and the course web requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "CatalogueFixture.h"
#include "support/FileSizeLimit.h"
#include "ivracore/classes/CourseManager.h"
#include "ivracore/classes/ManagerSupport.h"
#include "common/ValueConvert.h"
#include "platform/Files.h"

namespace {

using catalogue_testing::EventRecorder;
using ivracore::CourseEvent;
using ivracore::CourseManager;
using nlohmann::json;
using testing_support::Reply;
namespace fs = platform::files;

// Expiry stamps on either side of now. The future one lies a million seconds, about eleven and a
// half days, ahead of program start, so no course expires during a run, and 1000 lies just after
// the epoch.
const int64_t kFuture = ivracore::support::unixNow() + 1000000;
const int64_t kPast = 1000;

// Builds one course as saveCourse takes it. The stamp is a json value, not a number, so that a
// test can pass it as text too. The thumbnail field is the path on the server, while the local
// file is named by the id alone.
json course(int id, const std::string& title, json modified = 1, int64_t expiry = kFuture, int ordering = 0,
            int favorite = 0) {
    return {{"crs_id", id},
            {"crs_title", title},
            {"crs_modified", modified},
            {"crs_expiry", expiry},
            {"crs_thumbnail", "thumbs/" + std::to_string(id) + ".png"},
            {"crs_ordering_number", ordering},
            {"crs_description", "about " + title},
            {"sbj_id", 1},
            {"sbj_title", "Language"},
            {"sbj_description", "Languages"},
            {"crs_recognition_activation", 1},
            {"crs_favorite", favorite}};
}

// Reads one integer column in row order, so a comparison also checks the sorting. Missing rows and
// an empty list both come out as an empty vector; a test that must tell them apart has to check
// has_value itself.
std::vector<int> ids(const CourseManager::Rows& rows, const char* column = "crs_id") {
    std::vector<int> out;
    if (rows)
        for (const auto& r : *rows) out.push_back(common::convert::toInt(r[column]));
    return out;
}

class CourseCatalogue : public catalogue_testing::CatalogueFixture {
protected:
    // The local name is the bare id without an extension: course 1 is stored as "1" although its
    // server path ends in "1.png".
    std::filesystem::path thumbnail(int id) { return config().COURSE_DIR / std::to_string(id); }
    void putThumbnail(int id) { fs::writeFile(thumbnail(id), "png"); }

    // Saves and returns the outcome types.
    std::vector<std::string> save(CourseManager& m, const json& courses, const json& tags = json::array(),
                                  const json& links = json::array(), const json& catLinks = json::array(),
                                  const json& cats = json::array()) {
        // The recorder has to exist before the save, because the outcome is raised while
        // saveCourse runs. The types are read straight afterwards without turning the event loop,
        // and their number shows whether an outcome was reported more than once.
        EventRecorder<CourseEvent> rec(m, {CourseEvent::SYNC_SUCCESSFUL, CourseEvent::SYNC_UNSUCCESS});
        m.saveCourse(courses, tags, links, catLinks, cats);
        return rec.types();
    }
};

TEST_F(CourseCatalogue, ConstructionCreatesTheCourseFolder) {
    // Checked before the manager exists, since its constructor is what makes the folder.
    EXPECT_FALSE(fs::exists(config().COURSE_DIR));
    CourseManager m;
    EXPECT_TRUE(fs::isDirectory(config().COURSE_DIR));
}

TEST_F(CourseCatalogue, SaveStoresEveryListAndReportsSuccessOnce) {
    CourseManager m;
    // The lists go in as courses, tags, course-to-tag links, course-to-category links and
    // categories. Each of the last four has one entry, so a list stored in the wrong table would
    // upset the counts below.
    const auto types = save(m, json::array({course(1, "Thai", 1, kFuture, 2, 1), course(2, "English")}),
                            json::array({{{"tag_id", 5}, {"tag_title", "food"}}}),
                            json::array({{{"crs_id", 1}, {"tag_id", 5}}}),
                            json::array({{{"crs_id", 1}, {"crs_cat_id", 3}}}),
                            json::array({{{"crs_cat_id", 3}, {"crs_cat_title", "Asia"}, {"crs_cat_code", "AS"},
                                          {"crs_cat_ordering_number", 1}}}));
    EXPECT_EQ(types, std::vector<std::string>{"SYNC_SUCCESSFUL"});
    EXPECT_EQ(rowCount("sr_courses"), 2);
    EXPECT_EQ(rowCount("sr_tags"), 1);
    EXPECT_EQ(rowCount("sr_course_tag_map"), 1);
    EXPECT_EQ(rowCount("sr_course_categories_map"), 1);
    EXPECT_EQ(rowCount("sr_course_categories"), 1);
    auto row = m.getLocalCourseByIdWithopenDBConnection(1);
    ASSERT_TRUE(row.hasRows());
    EXPECT_EQ((*row.data)[0]["crs_title"].text(), "Thai");
    EXPECT_EQ((*row.data)[0]["crs_favorite"].integer(), 1);
    EXPECT_TRUE(m.getfavoriteValueByCourseID(1));
    EXPECT_FALSE(m.getfavoriteValueByCourseID(2));
    // An id with no row reads as not a favourite instead of failing.
    EXPECT_FALSE(m.getfavoriteValueByCourseID(99));
}

TEST_F(CourseCatalogue, ThumbnailsFollowTheStampAndTheCatalogue) {
    CourseManager m;
    save(m, json::array({course(1, "A", 10), course(2, "B", 20), course(3, "C", 30)}));
    // The files are put in place after the first save, so whatever is missing later was removed by
    // the second one.
    for (int id : {1, 2, 3}) putThumbnail(id);
    // Course 1 keeps its stamp (sent as text this time), 2 changes it, 3 leaves.
    EXPECT_EQ(save(m, json::array({course(1, "A", "10"), course(2, "B", 21)})),
              std::vector<std::string>{"SYNC_SUCCESSFUL"});
    // The number 10 and the text "10" count as the same stamp, so the picture of course 1 stays. A
    // stamp that went from 20 to 21 makes the picture of course 2 out of date.
    EXPECT_TRUE(fs::exists(thumbnail(1)));
    EXPECT_FALSE(fs::exists(thumbnail(2)));
    EXPECT_FALSE(fs::exists(thumbnail(3)));
    EXPECT_EQ(m.thumbnailFile(1), thumbnail(1));
    // After the deletion the manager gives no path at all, so a caller never receives the name of
    // a file that is gone.
    EXPECT_FALSE(m.thumbnailFile(2).has_value());
    // Both courses have ordering number 0; course 2 with stamp 21 comes before course 1 with stamp
    // 10.
    EXPECT_EQ(ids(m.getCourse()), (std::vector<int>{2, 1}));
}

TEST_F(CourseCatalogue, NoCourseEmptiesTheCoursesButKeepsTagsAndCategories) {
    CourseManager m;
    save(m, json::array({course(1, "A"), course(2, "B")}), json::array({{{"tag_id", 5}, {"tag_title", "food"}}}),
         json::array(), json::array(), json::array({{{"crs_cat_id", 3}, {"crs_cat_title", "Asia"}}}));
    putThumbnail(1);
    putThumbnail(2);
    // The helper fills in empty arrays for the other four lists, so every list is empty here. The
    // courses and their pictures go, but the stored tag and category must survive their empty
    // lists.
    EXPECT_EQ(save(m, json::array()), std::vector<std::string>{"SYNC_SUCCESSFUL"});
    EXPECT_EQ(rowCount("sr_courses"), 0);
    EXPECT_FALSE(fs::exists(thumbnail(1)));
    EXPECT_FALSE(fs::exists(thumbnail(2)));
    EXPECT_EQ(rowCount("sr_tags"), 1);
    EXPECT_EQ(rowCount("sr_course_categories"), 1);
}

TEST_F(CourseCatalogue, AFailingWriteRollsBackTheTransactionAndReportsFailureOnce) {
    CourseManager m;
    save(m, json::array({course(1, "A"), course(2, "B")}));
    // Without this table the category part of the save cannot be written, which makes the save
    // fail while the course table itself is still in order.
    execSql("DROP TABLE sr_course_categories");
    EXPECT_EQ(save(m, json::array({course(1, "A renamed")})), std::vector<std::string>{"SYNC_UNSUCCESS"});
    // The save is one transaction: the removal of course 2 and the
    // replacement of course 1 were both rolled back.
    EXPECT_EQ(ids(m.getCourse()), (std::vector<int>{1, 2}));
    // The old title shows that the replacement was undone, and not only the removal of course 2.
    EXPECT_EQ((*m.getLocalCoursebyIdfromLessonList(1).data)[0]["crs_title"].text(), "A");
}

TEST_F(CourseCatalogue, ACourseWhoseRowCannotBeDeletedKeepsItsThumbnail) {
    CourseManager m;
    save(m, json::array({course(1, "A"), course(2, "B")}));
    putThumbnail(1);
    putThumbnail(2);
    {
        // Another connection holds the write lock for the whole save.
        auto lock = openAppDb();
        // SQLite allows one writer at a time. BEGIN IMMEDIATE takes the write lock at once,
        // without waiting for a first write, so the manager's own connection cannot delete the row
        // of course 1.
        lock->exec("BEGIN IMMEDIATE");
        EXPECT_EQ(save(m, json::array({course(2, "B")})), std::vector<std::string>{"SYNC_UNSUCCESS"});
        // Deleting the file ahead of the row would leave a course without its picture when the
        // database refuses the write, so the file may go only once the row is gone.
        EXPECT_TRUE(fs::exists(thumbnail(1))) << "the row stays, so does its thumbnail";
    }
    // Leaving the block closed the other connection, which ended its transaction and freed the
    // lock. The same save now goes through and takes both the row and the picture of course 1.
    EXPECT_EQ(save(m, json::array({course(2, "B")})), std::vector<std::string>{"SYNC_SUCCESSFUL"});
    EXPECT_FALSE(fs::exists(thumbnail(1)));
    EXPECT_TRUE(fs::exists(thumbnail(2)));
}

TEST_F(CourseCatalogue, FavouritesAndContentLinks) {
    CourseManager m;
    // Course 2 is expired from the start, so the checks below can separate what expiry hides from
    // what a favourite brings back.
    save(m, json::array({course(1, "A"), course(2, "B", 1, kPast)}));
    EXPECT_TRUE(m.replaceFavoriteCourse(2, 1).ok());
    EXPECT_TRUE(m.getfavoriteValueByCourseID(2));
    // The course list leaves the expired course out, favourite or not.
    EXPECT_EQ(ids(m.getCourse()), std::vector<int>{1});
    // Content 70 belongs to course 1 and content 71 to course 2. Only content 70 gets status 1 in
    // the next statement.
    execSql("INSERT INTO sr_course_zindra_content_map VALUES (1, 1, 70, 1), (2, 2, 71, 1)");
    execSql("INSERT INTO sr_zindra_contents (mc_id, mc_title, mc_status) VALUES (70, 'x', 1), (71, 'y', 0)");
    EXPECT_EQ(m.getLocalCoursebyIdfromContents(71), 2);
    // Content 72 is linked to nothing, and 0 stands for "no course".
    EXPECT_EQ(m.getLocalCoursebyIdfromContents(72), 0);

    // Course 1 holds a downloaded item; the expired course 2 is a favourite.
    auto home = m.getHomeLocalCourses();
    // Two different reasons bring a course into the home list: an item with status 1 for course 1,
    // the favourite flag for course 2. The flag outweighs the expiry here, unlike in getCourse.
    EXPECT_EQ(ids(home), (std::vector<int>{1, 2}));
    EXPECT_EQ(ids(home, "mc_status"), (std::vector<int>{1, 0}));
    EXPECT_TRUE(home->at(0).has("crs_title"));

    // With status 2 the item no longer keeps course 1 in the list, and clearing the flag removes
    // course 2. The result is then no value, not an empty list.
    execSql("UPDATE sr_zindra_contents SET mc_status = 2");
    ASSERT_TRUE(m.replaceFavoriteCourse(2, 0).ok());
    EXPECT_FALSE(m.getHomeLocalCourses().has_value());
}

TEST_F(CourseCatalogue, CategoriesComeInTheirOrderAndNoneWithoutFile) {
    CourseManager m;
    // With no category stored the answer is no value, so callers have to test for it before they
    // loop.
    EXPECT_FALSE(m.getAllLocalCategories().has_value());
    save(m, json::array({course(1, "A")}), json::array(), json::array(), json::array(),
         json::array({{{"crs_cat_id", 7}, {"crs_cat_title", "B"}, {"crs_cat_code", "b"}, {"crs_cat_ordering_number", 2}},
                      {{"crs_cat_id", 8}, {"crs_cat_title", "A"}, {"crs_cat_code", "a"}, {"crs_cat_ordering_number", 1}}}));
    auto cats = m.getAllLocalCategories();
    ASSERT_TRUE(cats.has_value());
    ASSERT_EQ(cats->size(), 2u);
    // Category 8 was passed second and has the higher id, but its ordering number 1 puts it ahead
    // of category 7 with number 2.
    EXPECT_EQ((*cats)[0].crs_cat_id(), 8);
    EXPECT_EQ((*cats)[0].crs_cat_code(), "a");
    EXPECT_EQ((*cats)[1].crs_cat_title(), "B");
    // A database file that is gone gives the same answer as an empty table.
    fs::remove(config().APP_DB);
    EXPECT_FALSE(m.getAllLocalCategories().has_value());
}

TEST(CourseCategoriesRecord, SettingADifferentValueNotifiesOnce) {
    ivracore::CourseCategoriesModel c(1, "Asia", "AS", 3);
    std::vector<std::string> changes;
    c.addPropertyListener([&](const common::PropertyChange& p) { changes.push_back(p.property); });
    // The title is already "Asia", so this call must stay silent; the next two change a value and
    // give one notification each, in call order.
    c.set_crs_cat_title("Asia");
    c.set_crs_cat_title("Europe");
    c.set_crs_cat_ordering_number(4);
    EXPECT_EQ(changes, (std::vector<std::string>{"crs_cat_title", "crs_cat_ordering_number"}));
    EXPECT_EQ(c.crs_cat_title(), "Europe");
}

// ------------------------------------------------------------- searches

class CourseSearch : public CourseCatalogue {
protected:
    // The base class goes first because the manager needs the environment it prepares. The data is
    // chosen to trip loose matching: category ids 3, 13 and 31 share a digit, course 4 is expired
    // yet has the highest ordering number, course 5 has two spaces in its title, and course 6 has
    // a quote and a percent sign.
    void SetUp() override {
        CourseCatalogue::SetUp();
        manager = std::make_unique<CourseManager>();
        //            id  title                modified expiry  ordering
        save(*manager,
             json::array({course(1, "Thai Basics", 100, kFuture, 3), course(2, "Business English", 300, kFuture, 1),
                          course(3, "Travel Talk", 200, kFuture, 2), course(4, "Thai Expired", 400, kPast, 9),
                          course(5, "Talk  Show", 50, kFuture, 0), course(6, "O'Brien 100%", 60, kFuture, -1)}),
             json::array({{{"tag_id", 1}, {"tag_title", "food"}},
                          {{"tag_id", 2}, {"tag_title", "travel"}},
                          {{"tag_id", 3}, {"tag_title", "Business"}},
                          {{"tag_id", 4}, {"tag_title", "show"}}}),
             json::array({{{"crs_id", 1}, {"tag_id", 1}},
                          {{"crs_id", 1}, {"tag_id", 2}},
                          {{"crs_id", 2}, {"tag_id", 3}},
                          {{"crs_id", 3}, {"tag_id", 2}},
                          {{"crs_id", 4}, {"tag_id", 1}},
                          {{"crs_id", 5}, {"tag_id", 4}}}),
             json::array({{{"crs_id", 1}, {"crs_cat_id", 13}},
                          {{"crs_id", 1}, {"crs_cat_id", 31}},
                          {{"crs_id", 2}, {"crs_cat_id", 3}},
                          {{"crs_id", 3}, {"crs_cat_id", 1}},
                          {{"crs_id", 4}, {"crs_cat_id", 3}}}),
             json::array({{{"crs_cat_id", 1}, {"crs_cat_title", "One"}},
                          {{"crs_cat_id", 3}, {"crs_cat_title", "Three"}},
                          {{"crs_cat_id", 13}, {"crs_cat_title", "Thirteen"}},
                          {{"crs_cat_id", 31}, {"crs_cat_title", "ThirtyOne"}}}));
    }
    // Runs in the reverse order of SetUp: the manager goes before the environment it works in.
    void TearDown() override {
        manager.reset();
        CourseCatalogue::TearDown();
    }
    std::unique_ptr<CourseManager> manager;
};

// The expected orders follow from the fixture. Ordering numbers 3, 2, 1, 0, -1 give courses 1, 3,
// 2, 5, 6 when descending; stamps 50, 60, 100, 200, 300 give 5, 6, 1, 3, 2 when ascending. Only
// the exact text "ASC" ascends, so "asc" gives the title order backwards.
TEST_F(CourseSearch, FiltersAndOrders) {
    // The keyword is used in two ways. The title test looks for the whole keyword as a part of the
    // title; the tag test splits it at two spaces and wants each word to equal a tag. So "food
    // business" finds course 1 by "food" and course 2 by "Business", though no title contains it.
    struct Case {
        const char* what;
        std::string keyword;
        std::string order = "default_ordering";
        std::string direction = "DESC";
        int category = 0;
        bool byTitle = true;
        bool byTag = true;
        std::vector<int> expected;
    } cases[] = {
        {"no keyword: every unexpired course", "", "default_ordering", "DESC", 0, true, true, {1, 3, 2, 5, 6}},
        {"spaces only filter nothing", "   ", "default_ordering", "DESC", 0, true, true, {1, 3, 2, 5, 6}},
        {"title without regard to ASCII case; expired left out", "thai", "default_ordering", "DESC", 0, true, false, {1}},
        {"category 3 is a whole element, not 13 or 31", "", "default_ordering", "DESC", 3, true, true, {2}},
        {"category 13", "", "default_ordering", "DESC", 13, true, true, {1}},
        {"category 31 with a title", "basics", "default_ordering", "DESC", 31, true, true, {1}},
        {"two words split at two spaces match tags", "food  business", "default_ordering", "DESC", 0, true, true, {1, 2}},
        {"title keeps both spaces", "k  S", "default_ordering", "DESC", 0, true, false, {5}},
        {"one space is not two", "k S", "default_ordering", "DESC", 0, true, false, {}},
        {"title and tag words together", "Talk  Show", "default_ordering", "DESC", 0, true, true, {5}},
        {"a tag word must be a whole tag", "trav", "default_ordering", "DESC", 0, false, true, {}},
        {"tag word without regard to ASCII case", "TRAVEL", "default_ordering", "DESC", 0, false, true, {1, 3}},
        {"tag search alone ignores titles", "Thai", "default_ordering", "DESC", 0, false, true, {}},
        {"both tests off: keyword filters nothing", "zzz", "default_ordering", "DESC", 0, false, false, {1, 3, 2, 5, 6}},
        {"a quote is a bound value", "O'Brien", "default_ordering", "DESC", 0, true, true, {6}},
        {"date ascending", "", "date", "ASC", 0, true, true, {5, 6, 1, 3, 2}},
        {"title ascending", "", "title", "ASC", 0, true, true, {2, 6, 5, 1, 3}},
        {"lower-case asc descends", "", "title", "asc", 0, true, true, {3, 1, 5, 6, 2}},
        {"unknown order uses the default ordering", "", "popularity", "ASC", 0, true, true, {6, 5, 2, 3, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto without = manager->searchLocalCoursesWithoutLesson(c.keyword, c.order, c.direction, c.category,
                                                                c.byTitle, c.byTag);
        // The last argument false switches off the limit on the number of rows, so both variants
        // can be held against one expected list.
        auto with = manager->searchLocalCoursesWithLesson(c.keyword, c.order, c.direction, c.category, c.byTitle,
                                                          c.byTag, false);
        EXPECT_EQ(ids(without), c.expected);
        EXPECT_EQ(ids(with), c.expected);
        // A search that matches nothing gives none, not an empty list.
        EXPECT_EQ(without.has_value(), !c.expected.empty());
    }
}

TEST_F(CourseSearch, RowsCarryTagsCategoriesAndTheContentStatus) {
    // Links content 70 to course 3 alone, so the status column has one course to mark and four to
    // leave at 0.
    execSql("INSERT INTO sr_course_zindra_content_map VALUES (1, 3, 70, 1)");
    execSql("INSERT INTO sr_zindra_contents (mc_id, mc_title, mc_status) VALUES (70, 'x', 1)");
    auto rows = manager->searchLocalCoursesWithoutLesson("", "title", "ASC");
    ASSERT_TRUE(rows.has_value());
    for (const auto& r : *rows) {
        const int id = common::convert::toInt(r["crs_id"]);
        EXPECT_EQ(r["mc_status"].integer(), id == 3 ? 1 : 0) << id;
        if (id == 1) {
            const std::string tags = r["tag_title"].text();
            // The order of the joined names is not part of the contract, so both orders pass.
            EXPECT_TRUE(tags == "food,travel" || tags == "travel,food") << tags;
            const std::string cats = r["crs_cat_title"].text();
            EXPECT_TRUE(cats == "Thirteen,ThirtyOne" || cats == "ThirtyOne,Thirteen") << cats;
        }
    }
    auto with = manager->searchLocalCoursesWithLesson("");
    ASSERT_TRUE(with.has_value());
    // The lesson variant returns the tags but not the status column, so a caller that needs
    // mc_status has to use the other search.
    EXPECT_FALSE(with->at(0).has("mc_status"));
    EXPECT_TRUE(with->at(0).has("tag_title"));
}

TEST_F(CourseSearch, TheLessonVariantLimitsToTwenty) {
    json many = json::array();
    // Twenty-five titles share the word "Course", five more than the limit, which makes a cut
    // visible.
    for (int i = 1; i <= 25; ++i) many.push_back(course(i, "Course " + std::to_string(i), i, kFuture, i));
    save(*manager, many);
    // Only the last argument differs from the call below: true cuts the 25 matches to 20, and
    // leaving it out returns them all.
    EXPECT_EQ(manager->searchLocalCoursesWithLesson("Course", "default_ordering", "DESC", 0, true, true, true)->size(), 20u);
    EXPECT_EQ(manager->searchLocalCoursesWithLesson("Course")->size(), 25u);
    EXPECT_EQ(manager->searchLocalCoursesWithoutLesson("Course")->size(), 25u);
}

TEST_F(CourseSearch, AFailingQueryGivesAnEmptyList) {
    execSql("DROP TABLE sr_course_tag_map");
    auto rows = manager->searchLocalCoursesWithoutLesson("thai");
    // A failed query gives an empty list, whereas a search that matches nothing gives no value.
    // Callers can tell the two apart, so neither may be turned into the other.
    ASSERT_TRUE(rows.has_value());
    EXPECT_TRUE(rows->empty());
    execSql("DROP TABLE sr_courses");
    ASSERT_TRUE(manager->getCourse().has_value());
    EXPECT_TRUE(manager->getCourse()->empty());
}

// ---------------------------------------------------------- web requests

TEST_F(CourseCatalogue, FavouriteRequestsPostTheFieldsAndReadNoReply) {
    // The reply is deliberately not JSON: anything that tried to parse it would stumble here.
    server.reply("POST", "/zindra/zindra_api/zindra_favorite_course_insert_delete", Reply::text("not json"));
    CourseManager m;
    m.insertFavoriteCourseToDBServer(4, 99, "insert");
    m.deleteFavoriteCourseFromDBServer(4, 99, "delete");
    ASSERT_TRUE(loop.runUntil([&] { return server.requestCount() == 2; }));
    // The count rises when a request arrives, so the loop runs on to let the replies be handled
    // before the checks.
    loop.run();
    auto requests = server.requests();
    // The two requests travel side by side and may arrive in either order.
    std::sort(requests.begin(), requests.end(),
              [](const auto& a, const auto& b) { return a.field("action") > b.field("action"); });
    // The sort is descending by action and "insert" is greater than "delete", so the insert
    // request is at index 0. Comparing the whole form also catches a field too many.
    EXPECT_EQ(requests[0].form, (platform::FormFields{{"app_id", "test-app"},
                                                      {"app_secret", "test-secret"},
                                                      {"crs_id", "4"},
                                                      {"user_id", "99"},
                                                      {"action", "insert"}}));
    EXPECT_EQ(requests[1].field("action"), "delete");
}

TEST_F(CourseCatalogue, ThumbnailDownloadWritesTheBytesOrReportsNoFile) {
    server.route("POST", "/course/course_api/download_thumbnail",
                 [](const testing_support::RecordedRequest& r, Reply& out) {
                     // The length 9 is given because the data contains a zero byte; without it the
                     // string would end after the first four bytes.
                     if (r.field("path") == "thumbs/1.png") out = Reply::bytes(std::string("\x89PNG\0data", 9));
                     else if (r.field("path") == "thumbs/2.png") out = Reply::bytes("");
                     else if (r.field("path") == "thumbs/4.png") out = Reply::text("<a href=\"/x\">Found</a>", 302);
                     else out = Reply::text("gone", 500);
                 });
    CourseManager m;
    std::vector<std::string> calls;
    // The callback tells three outcomes apart: the file name when a picture was stored, an empty
    // name for an empty body, and no call at all for an error status or a redirect.
    m.downloadCourseThumbnail(1, "thumbs/1.png", [&](const std::string& name) { calls.push_back("1:" + name); });
    m.downloadCourseThumbnail(2, "thumbs/2.png", [&](const std::string& name) { calls.push_back("2:" + name); });
    m.downloadCourseThumbnail(3, "thumbs/3.png", [&](const std::string& name) { calls.push_back("3:" + name); });
    // The page of a redirect (which is not followed) is never the picture.
    m.downloadCourseThumbnail(4, "thumbs/4.png", [&](const std::string& name) { calls.push_back("4:" + name); });
    // Requests 3 and 4 never call back, so the wait counts requests as well as calls. The extra
    // run after it gives an unwanted callback the chance to show up.
    ASSERT_TRUE(loop.runUntil([&] { return calls.size() == 2 && server.requestCount() == 4; }));
    loop.run();
    std::sort(calls.begin(), calls.end());
    // "1:1" is the picture of course 1 reported under its local name "1"; "2:" is the empty name
    // for the empty body.
    EXPECT_EQ(calls, (std::vector<std::string>{"1:1", "2:"}));
    EXPECT_EQ(fs::readFile(thumbnail(1)), std::string("\x89PNG\0data", 9));
    EXPECT_FALSE(fs::exists(thumbnail(2)));
    EXPECT_FALSE(fs::exists(thumbnail(3)));
    EXPECT_FALSE(fs::exists(thumbnail(4)));
    EXPECT_EQ(server.lastRequest().fieldNames(), (std::vector<std::string>{"app_id", "app_secret", "path"}));
}

// A picture whose write fails half-way (a full disk) leaves no file: a
// partial thumbnail would count as present and never be fetched again.
TEST_F(CourseCatalogue, AThumbnailWrittenHalfWayLeavesNoFileAndComesWholeNextTime) {
    const std::string picture(5000, 'p');
    server.reply("POST", "/course/course_api/download_thumbnail", Reply::bytes(picture));
    CourseManager m;
    std::vector<std::string> calls;
    {
        // The picture has 5000 bytes and files may grow to 1000, so the write starts and then
        // fails. The limit ends with the block, which is why the second download stands outside
        // it.
        testing_support::FileSizeLimit limit(1000);
        m.downloadCourseThumbnail(1, "thumbs/1.png", [&](const std::string& name) { calls.push_back(name); });
        // Waits for the request and not for a callback, since a failed write makes none.
        ASSERT_TRUE(loop.runUntil([&] { return server.requestCount() == 1; }));
        loop.run();
    }
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(fs::exists(thumbnail(1)));
    // An empty folder rules out a leftover under another name too, such as a temporary file.
    EXPECT_EQ(fs::list(thumbnail(1).parent_path()), std::vector<std::string>{});
    m.downloadCourseThumbnail(1, "thumbs/1.png", [&](const std::string& name) { calls.push_back(name); });
    ASSERT_TRUE(loop.runUntil([&] { return !calls.empty(); }));
    EXPECT_EQ(fs::readFile(thumbnail(1)), picture);
}

}  // namespace
