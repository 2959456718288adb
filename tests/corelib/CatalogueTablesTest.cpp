// Courses, lessons and Cantrel items of the core database: storing, listing,
// counting and stepping by title.
#include <gtest/gtest.h>

#include <set>

#include "CoreStoreFixture.h"
#include "classes/connectors/ConnecterCantrel.h"
#include "classes/connectors/ConnecterCourse.h"
#include "classes/connectors/ConnecterLesson.h"

namespace {

using corelib::Cantrel;
using corelib::Course;
using corelib::Lesson;

// Builds an item whose texts and numbers follow from its id, so a value read from the wrong column
// or row shows. item(5, 1, "Title") gets the code "code5", the file "5.mp4", a duration of 95 and,
// 5 being odd, a true picture_random.
Cantrel item(int id, int lesson, const std::string& title) {
    return Cantrel(id, lesson, "code" + std::to_string(id), title, "about " + title, std::to_string(id) + ".mp4",
                   "video/mp4", std::to_string(id) + "-low.mp4", "video/mp4", "secret" + std::to_string(id), 90 + id,
                   "thumb" + std::to_string(id), std::to_string(id) + ".srt", "pictures/" + std::to_string(id), id % 2 == 1);
}

// The connectors work on the same database that current() gives, so a test can change a row with
// plain SQL and then read it through a connector.
class CatalogueTables : public testing_support::CoreStoreFixture {
public:
    corelib::ConnecterCourse courses;
    corelib::ConnecterLesson lessons;
    corelib::ConnecterCantrel cantrels;
};

TEST_F(CatalogueTables, CoursesListOncePerIdByTitleForTheirUser) {
    const double expiry = 1767225599123.0;  // 2025-12-31 23:59:59.123 UTC
    // Beta goes in before Alpha and twice over, so the expected list shows both the ordering by
    // title and the removal of the repeated id.
    ASSERT_TRUE(courses.insertCourses({Course(2, "B", "Beta", expiry, "ENG", 7, 3725, 60),
                                       Course(1, "A", "Alpha", std::nullopt, "THA", 0), Course(2, "B", "Beta", expiry, "ENG", 7)},
                                      10));
    ASSERT_TRUE(courses.insertCourses({Course(3, "C", "Gamma", expiry, "ENG", 0)}, 11));

    auto list = courses.getCourses(10);
    ASSERT_EQ(list.size(), 2u) << "a course stored twice lists once; other users' courses not at all";
    EXPECT_EQ(list[0].crs_title(), "Alpha");
    EXPECT_EQ(list[1].crs_title(), "Beta");
    EXPECT_EQ(list[1].crs_code(), "B");
    EXPECT_EQ(list[1].sbj_code(), "ENG");
    EXPECT_EQ(list[1].crs_active_package(), 0) << "not written: the column's default";
    // The stored form has no milliseconds: 1767225599123 comes back as 1767225599000. Code that
    // compares a stored expiry with the original must allow for up to a second of difference.
    EXPECT_EQ(list[1].expiry_date(), std::optional<double>(1767225599000.0)) << "cut to whole seconds";
    EXPECT_FALSE(list[0].expiry_date().has_value());
    // Three rows for user 10 and one for user 11. The repeated course is still in the table, so
    // duplicates are dropped when listing and not when inserting.
    EXPECT_EQ(count(current(), "sr_courses"), 4);
    EXPECT_EQ(courses.getCourses(12).size(), 0u);

    // A stored date that cannot be read back is no date.
    exec(current(), "UPDATE sr_courses SET expiry_date = 'soon' WHERE crs_id = 3");
    // The unreadable date costs the course only its date; the row itself must still be listed.
    ASSERT_EQ(courses.getCourses(11).size(), 1u);
    EXPECT_FALSE(courses.getCourses(11)[0].expiry_date().has_value());

    ASSERT_TRUE(courses.clearCourses());
    EXPECT_TRUE(courses.getCourses(10).empty());
}

// Quotes, a semicolon and SQL words inside a title must be stored as plain data. The date 0.0 is a
// real moment, the epoch, and must not be confused with a missing date.
TEST_F(CatalogueTables, StoredValuesComeBackAsTheyWere) {
    // 12.5 and 0.25 have exact binary forms, so the equality checks on these doubles below need no
    // tolerance.
    Course course(9, "c'o\"de", "ไทย; DROP TABLE sr_courses; --", 0.0, "s", 0, 12.5, 0.25);
    ASSERT_TRUE(courses.insertCourses({course}, 1));
    auto c = courses.getCourses(1).at(0);
    EXPECT_EQ(c.crs_code(), "c'o\"de");
    EXPECT_EQ(c.crs_title(), "ไทย; DROP TABLE sr_courses; --");
    EXPECT_EQ(c.expiry_date(), std::optional<double>(0.0));
    EXPECT_EQ(c.ucm_time(), 12.5);
    EXPECT_EQ(c.ucm_time_received(), 0.25);

    // The odd id makes picture_random true, which sets it apart from the false that an unset
    // column gives.
    const Cantrel in = item(5, 1, "Title");
    ASSERT_TRUE(cantrels.insertCantrel({in}));
    // at(0) throws on an empty list, so a lost row fails the test here and is never read out of
    // bounds.
    const Cantrel out = cantrels.getCantrel(1).at(0);
    EXPECT_EQ(out.cnl_id(), 5);
    EXPECT_EQ(out.lss_id(), 1);
    EXPECT_EQ(out.cnl_code(), in.cnl_code());
    EXPECT_EQ(out.cnl_title(), in.cnl_title());
    EXPECT_EQ(out.cnl_description(), in.cnl_description());
    EXPECT_EQ(out.cnl_url(), in.cnl_url());
    EXPECT_EQ(out.cnl_filetype(), in.cnl_filetype());
    EXPECT_EQ(out.cnl_fallback_url(), in.cnl_fallback_url());
    EXPECT_EQ(out.cnl_fallback_filetype(), in.cnl_fallback_filetype());
    EXPECT_EQ(out.cnl_password(), in.cnl_password());
    EXPECT_EQ(out.cnl_duration(), in.cnl_duration());
    EXPECT_EQ(out.cnl_thumbnail(), in.cnl_thumbnail());
    EXPECT_EQ(out.cnl_subtitles(), in.cnl_subtitles());
    EXPECT_EQ(out.cnl_picture_folder(), in.cnl_picture_folder());
    EXPECT_EQ(out.cnl_picture_random(), in.cnl_picture_random());
    // Neither flag is among the values passed to the constructor in item(); after loading, both
    // must read false.
    EXPECT_FALSE(out.cnl_exist());
    EXPECT_FALSE(out.subtitle_exist());

    // Columns left NULL read as empty texts and zeros.
    exec(current(), "INSERT INTO sr_cantrels (cnl_id, lss_id) VALUES (6, 2)");
    const Cantrel bare = cantrels.getCantrel(2).at(0);
    EXPECT_EQ(bare.cnl_title(), "");
    EXPECT_EQ(bare.cnl_duration(), 0);
    EXPECT_FALSE(bare.cnl_picture_random());
}

// Course 1 has two lesson ids in three rows, since lesson 2 is stored twice. The list gives 2 and
// the count gives 3, so the count cannot stand in for the length of the list.
TEST_F(CatalogueTables, LessonsListOncePerIdButCountEveryRow) {
    ASSERT_TRUE(lessons.insertLessons({Lesson(2, 1, "Second", "d2", 2), Lesson(1, 1, "First", "d1", 1),
                                       Lesson(2, 1, "Second", "d2", 2), Lesson(3, 9, "Other", "", 1)}));
    auto list = lessons.getLessons(1);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].lss_title(), "First");
    EXPECT_EQ(list[1].lss_title(), "Second");
    EXPECT_EQ(list[1].lss_description(), "d2");
    EXPECT_EQ(list[1].crs_id(), 1);
    EXPECT_EQ(lessons.countLessonsByCourse(1), 3);
    EXPECT_EQ(lessons.countLessonsByCourse(5), 0);
    ASSERT_TRUE(lessons.clearLessons());
    EXPECT_EQ(lessons.countLessonsByCourse(1), 0);
}

// Item 5 belongs to lesson 77, which has no lesson row: the count by lesson finds it, while no
// course can reach it, because the way from an item to its course leads through sr_lessons.
TEST_F(CatalogueTables, ItemsListByTitleAndCountByLessonAndCourse) {
    ASSERT_TRUE(lessons.insertLessons({Lesson(1, 100, "L1", "", 1), Lesson(2, 100, "L2", "", 2),
                                       Lesson(2, 100, "L2", "", 2), Lesson(3, 200, "L3", "", 1)}));
    ASSERT_TRUE(cantrels.insertCantrel({item(1, 1, "b"), item(2, 1, "a"), item(3, 2, "c"), item(4, 3, "d"),
                                        item(5, 77, "e")}));
    auto list = cantrels.getCantrel(1);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].cnl_title(), "a");
    EXPECT_EQ(list[1].cnl_title(), "b");
    EXPECT_EQ(cantrels.countCantrelByLesson(1), 2);
    EXPECT_EQ(cantrels.countCantrelByLesson(77), 1);
    // Items 1 and 2 of lesson 1 and item 3 of lesson 2 make 3. A plain join would meet item 3 once
    // for each row of lesson 2 and give 4.
    EXPECT_EQ(cantrels.countCantrelByCourse(100), 3) << "a lesson stored twice counts its items once";
    EXPECT_EQ(cantrels.countCantrelByCourse(200), 1);
    EXPECT_EQ(cantrels.countCantrelByCourse(300), 0);
    ASSERT_TRUE(cantrels.clearCantrel());
    EXPECT_TRUE(cantrels.getCantrel(1).empty());
}

// Titles A, B, B, C in lesson 1 of course 100; an item "Z" in lesson 9,
// which has no row in sr_lessons; an item "0" in lesson 2 of course 200.
class Navigation : public CatalogueTables {
public:
    // The base set-up runs first because the inserts need its database. Lesson 9 is left out of
    // the lessons on purpose: its item tells the course scope from the scope over everything.
    void SetUp() override {
        CatalogueTables::SetUp();
        ASSERT_TRUE(lessons.insertLessons({Lesson(1, 100, "L1", "", 1), Lesson(2, 200, "L2", "", 1)}));
        ASSERT_TRUE(cantrels.insertCantrel({item(11, 1, "B"), item(10, 1, "A"), item(13, 1, "C"), item(12, 1, "B"),
                                            item(90, 9, "Z"), item(20, 2, "0")}));
    }
    // Turns a missing item into a text, so that "no further item" can stand in the same expected
    // sets as real titles.
    static std::string title(const std::optional<Cantrel>& c) { return c ? c->cnl_title() : "<none>"; }
};

// A step goes to the nearest title strictly beyond the given one and stops at the ends. The
// position comes from the title: id 99 is not stored, yet "AA" still leads to B. Id 0 means no
// current item, so the title is ignored and the step starts at an end of the scope. Over all items
// the order is 0, A, B, C, Z.
TEST_F(Navigation, StepsByTitleWithoutWrappingAround) {
    struct Case {
        const char* name;
        // Takes the connector as an argument, so each row can call a different method with its own
        // scope and the table needs no fixture object.
        std::function<std::optional<Cantrel>(corelib::ConnecterCantrel&)> step;
        std::set<std::string> expected;  // one of these titles
    };
    const Case cases[] = {
        {"next from A", [](auto& c) { return c.getNextCantrelByLesson(10, "A", 1); }, {"B"}},
        {"next from B skips the other B", [](auto& c) { return c.getNextCantrelByLesson(11, "B", 1); }, {"C"}},
        {"next from C", [](auto& c) { return c.getNextCantrelByLesson(13, "C", 1); }, {"<none>"}},
        {"previous from A", [](auto& c) { return c.getPrevCantrelByLesson(10, "A", 1); }, {"<none>"}},
        {"previous from C", [](auto& c) { return c.getPrevCantrelByLesson(13, "C", 1); }, {"B"}},
        {"next with id 0 starts at the smallest", [](auto& c) { return c.getNextCantrelByLesson(0, "C", 1); }, {"A"}},
        {"previous with id 0 starts at the largest", [](auto& c) { return c.getPrevCantrelByLesson(0, "A", 1); }, {"C"}},
        {"a title between items", [](auto& c) { return c.getNextCantrelByLesson(99, "AA", 1); }, {"B"}},
        {"course scope sees only stored lessons", [](auto& c) { return c.getNextCantrelByCourse(13, "C", 100); }, {"<none>"}},
        {"course scope from id 0", [](auto& c) { return c.getPrevCantrelByCourse(0, "", 100); }, {"C"}},
        {"course scope of another course", [](auto& c) { return c.getNextCantrelByCourse(0, "", 200); }, {"0"}},
        {"all scope reaches the item without a lesson row", [](auto& c) { return c.getNextCantrelByAll(13, "C"); }, {"Z"}},
        {"all scope from id 0", [](auto& c) { return c.getNextCantrelByAll(0, "Z"); }, {"0"}},
        {"all scope backwards", [](auto& c) { return c.getPrevCantrelByAll(10, "A"); }, {"0"}},
        {"an empty lesson", [](auto& c) { return c.getNextCantrelByLesson(0, "", 55); }, {"<none>"}},
        {"random on an empty scope", [](auto& c) { return c.getNextCantrelByLesson(0, "", 55, true); }, {"<none>"}},
        {"random on a one-item scope", [](auto& c) { return c.getPrevCantrelByCourse(20, "0", 200, true); }, {"0"}},
        {"random stays in its scope", [](auto& c) { return c.getNextCantrelByLesson(13, "C", 1, true); },
         {"A", "B", "C"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Repeated because a random step may differ from call to call; every result has to stay
        // inside the expected set.
        for (int run = 0; run < 5; ++run) EXPECT_TRUE(c.expected.count(title(c.step(cantrels)))) << title(c.step(cantrels));
    }
}

// Two B items, 11 and 12, follow A, and either is a valid next step. The random mode must reach
// all six items, including 90, whose lesson has no row. With an even choice among six, the chance
// that 200 draws miss a given item is (5/6)^200, about 1 in 10^16, so the exact set can be
// demanded.
TEST_F(Navigation, EqualTitlesAreBothReachableAndRandomReachesEveryItem) {
    std::set<int> nextFromA, randomIds;
    for (int run = 0; run < 200; ++run) {
        // The result is dereferenced without a test; the fixture guarantees that A has a
        // successor.
        nextFromA.insert(cantrels.getNextCantrelByLesson(10, "A", 1)->cnl_id());
        randomIds.insert(cantrels.getNextCantrelByAll(10, "A", true)->cnl_id());
    }
    for (int id : nextFromA) EXPECT_TRUE(id == 11 || id == 12) << id;
    EXPECT_EQ(randomIds, (std::set<int>{10, 11, 12, 13, 20, 90})) << "each item, the current one included";
    const auto stepped = cantrels.getNextCantrelByLesson(10, "A", 1);
    EXPECT_FALSE(stepped->cnl_exist());
    // Checks a field derived from the id, for example "11.srt" for item 11, to show that a step
    // returns the whole row and not just its id and title.
    EXPECT_EQ(stepped->cnl_subtitles(), std::to_string(stepped->cnl_id()) + ".srt");
}

}  // namespace
