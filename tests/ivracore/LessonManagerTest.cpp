// Lessons: the lesson save with keep_unuse_contents and its thumbnail rules,
// the lesson queries and the lesson search, and lesson thumbnails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "CatalogueFixture.h"
#include "ivracore/classes/LessonManager.h"
#include "common/ValueConvert.h"
#include "platform/Files.h"

namespace {

using catalogue_testing::EventRecorder;
using ivracore::CourseEvent;
using ivracore::LessonManager;
using nlohmann::json;
using testing_support::Reply;
namespace fs = platform::files;

// The stamp is a json value rather than an int so that a test can send it as a number or as text:
// the first test stores 10, then sends "10", which must count as the same stamp.
json lesson(int id, int crs_id, const std::string& title, json modified = 1, int ordering = 0) {
    return {{"lss_id", id},          {"crs_id", crs_id},
            {"lss_title", title},    {"lss_description", "about " + title},
            {"lss_ordering", ordering}, {"lss_thumbnail", "lessons/" + std::to_string(id) + ".png"},
            {"lss_modified", modified}};
}

json mapEntry(int lss_id, int pk) {
    return {{"lss_id", lss_id}, {"lcm_mastery_active", true}, {"lcm_ordering", 1}, {"ctype_id", 1}, {"cnt_mod_pk", pk}};
}

// No result and an empty result both give an empty vector here, so a test that must tell them
// apart checks has_value() itself.
std::vector<int> ids(const LessonManager::Rows& rows) {
    std::vector<int> out;
    if (rows)
        for (const auto& r : *rows) out.push_back(common::convert::toInt(r["lss_id"]));
    return out;
}

class LessonCatalogue : public catalogue_testing::CatalogueFixture {
protected:
    std::filesystem::path thumbnail(int id) { return config().LESSON_DIR / std::to_string(id); }
    void putThumbnails(std::initializer_list<int> list) {
        for (int id : list) fs::writeFile(thumbnail(id), "png");
    }
    // The recorder lives just for this call and the loop is not run, so the returned types are
    // those announced before saveLesson returns.
    std::vector<std::string> save(LessonManager& m, const json& lessons, const json& map = json::array()) {
        EventRecorder<CourseEvent> rec(m, {CourseEvent::SYNC_SUCCESSFUL, CourseEvent::SYNC_UNSUCCESS});
        m.saveLesson(lessons, map);
        return rec.types();
    }
};

TEST_F(LessonCatalogue, SaveReplacesBothTablesAndFollowsTheStamps) {
    LessonManager m;
    EXPECT_TRUE(fs::isDirectory(config().LESSON_DIR));
    save(m, json::array({lesson(1, 9, "Greetings", 10), lesson(2, 9, "Numbers", 20), lesson(3, 9, "Colours", 30)}),
         json::array({mapEntry(1, 70), mapEntry(2, 71)}));
    // Put in place after the first save, so the files stand for downloads made between two saves
    // and the second save decides which of them stay.
    putThumbnails({1, 2, 3});
    // 1 unchanged (as text), 2 changed, 3 gone; 4 twice: both rows stay.
    EXPECT_EQ(save(m, json::array({lesson(1, 9, "Greetings", "10"), lesson(2, 9, "Numbers", 21, 1),
                                   lesson(4, 9, "Food", 1, 2), lesson(4, 9, "Food again", 1, 3)}),
                   json::array({mapEntry(4, 72)})),
              std::vector<std::string>{"SYNC_SUCCESSFUL"});
    // Stamp 10 against "10" is unchanged and keeps the file; 20 against 21 removes the file of
    // lesson 2; lesson 3 is not in the new list and loses its file.
    EXPECT_TRUE(fs::exists(thumbnail(1)));
    EXPECT_FALSE(fs::exists(thumbnail(2)));
    EXPECT_FALSE(fs::exists(thumbnail(3)));
    EXPECT_EQ(m.thumbnailFile(1), thumbnail(1));
    EXPECT_FALSE(m.thumbnailFile(3).has_value());
    EXPECT_EQ(rowCount("sr_lessons"), 4);
    EXPECT_EQ(rowCount("sr_lesson_content_map"), 1);
    EXPECT_EQ(ids(m.getLessonByCourse(9)), (std::vector<int>{1, 2, 4, 4}));
    // A course without lessons gives no value, not an empty list of rows.
    EXPECT_FALSE(m.getLessonByCourse(8).has_value());
    auto one = m.getLocalLessonBylssID(2);
    ASSERT_TRUE(one.hasRows());
    EXPECT_EQ((*one.data)[0]["lss_modified"].integer(), 21);
}

TEST_F(LessonCatalogue, AnEmptyListEmptiesTheTablesAndKeepsThumbnailsOnlyWhenAsked) {
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep);
        LessonManager m(keep);
        save(m, json::array({lesson(1, 9, "A"), lesson(2, 9, "B")}), json::array({mapEntry(1, 70)}));
        putThumbnails({1, 2});
        EXPECT_EQ(save(m, json::array(), json::array()), std::vector<std::string>{"SYNC_SUCCESSFUL"});
        EXPECT_EQ(rowCount("sr_lessons"), 0);
        EXPECT_EQ(rowCount("sr_lesson_content_map"), 0);
        // The flag is itself the expected answer: false deletes the files along with the rows,
        // true leaves them although no lesson refers to them any more.
        EXPECT_EQ(fs::exists(thumbnail(1)), keep);
        EXPECT_EQ(fs::exists(thumbnail(2)), keep);
    }
}

TEST_F(LessonCatalogue, AFailingWriteLeavesBothTablesAndReportsFailureOnce) {
    LessonManager m;
    save(m, json::array({lesson(1, 9, "A")}), json::array({mapEntry(1, 70)}));
    // A map entry without its NOT NULL flag cannot be inserted.
    json broken = mapEntry(2, 71);
    broken["lcm_mastery_active"] = nullptr;
    // The lesson list is valid and only the map entry fails, so the old lesson still being there
    // afterwards shows that both tables are written as one unit.
    EXPECT_EQ(save(m, json::array({lesson(2, 9, "B")}), json::array({broken})),
              std::vector<std::string>{"SYNC_UNSUCCESS"});
    EXPECT_EQ(ids(m.getLessonByCourse(9)), std::vector<int>{1});
    EXPECT_EQ(rowCount("sr_lesson_content_map"), 1);
}

TEST_F(LessonCatalogue, SearchMatchesTitlesAsPassedUpToTwenty) {
    LessonManager m;
    json lessons = json::array({lesson(1, 9, "Thai  food"), lesson(2, 9, "Thai food"), lesson(3, 9, "it's 100%")});
    // Thirty titles, ids 10 to 39, contain "Lesson", more than the twenty rows a search returns,
    // and none of them contains a keyword of the cases below.
    for (int i = 10; i < 40; ++i) lessons.push_back(lesson(i, 9, "Lesson " + std::to_string(i)));
    save(m, lessons);
    struct Case {
        std::string keyword;
        std::vector<int> expected;
    } cases[] = {
        {"THAI  FOOD", {1}},   // as passed, two spaces; ASCII case ignored
        {" Thai", {}},         // not trimmed
        {"i food", {2}},
        {"it's", {3}},         // a quote is a bound value
        {"nothing", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keyword);
        auto rows = m.searchLessons(c.keyword);
        EXPECT_EQ(ids(rows), c.expected);
        EXPECT_EQ(rows.has_value(), !c.expected.empty());
    }
    EXPECT_EQ(m.searchLessons("Lesson")->size(), 20u);
    EXPECT_FALSE(m.searchLessons(" \t ").has_value());
    execSql("DROP TABLE sr_lessons");
    // With the table gone the query fails, which gives a present but empty result, unlike a search
    // without a match, which gives no value. A blank keyword still gives no value, so it is
    // answered without asking the table.
    ASSERT_TRUE(m.searchLessons("Thai").has_value());
    EXPECT_TRUE(m.searchLessons("Thai")->empty());
    EXPECT_FALSE(m.searchLessons("  ").has_value());
}

TEST_F(LessonCatalogue, ThumbnailDownloadWritesTheBytesOrReportsNoFile) {
    server.route("POST", "/lesson/lesson_api/download_thumbnail",
                 [](const testing_support::RecordedRequest& r, Reply& out) {
                     // An empty body stands for a thumbnail the server does not have; nothing may
                     // be written for it.
                     out = r.field("path") == "l/1.png" ? Reply::bytes("jpeg") : Reply::bytes("");
                 });
    LessonManager m;
    std::vector<std::string> calls;
    m.downloadLessonThumbnail(1, "l/1.png", [&](const std::string& name) { calls.push_back(name); });
    ASSERT_TRUE(loop.runUntil([&] { return calls.size() == 1; }));
    // Started after the first callback has come, so the order of the calls is fixed.
    m.downloadLessonThumbnail(2, "l/2.png", [&](const std::string& name) { calls.push_back(name); });
    ASSERT_TRUE(loop.runUntil([&] { return calls.size() == 2; }));
    // The callback gets the local file name, which is the lesson id as text, or an empty string
    // when no file was written.
    EXPECT_EQ(calls, (std::vector<std::string>{"1", ""}));
    EXPECT_EQ(fs::readFile(thumbnail(1)), "jpeg");
    EXPECT_FALSE(fs::exists(thumbnail(2)));
    EXPECT_EQ(server.lastRequest().field("app_id"), "test-app");
}

}  // namespace
