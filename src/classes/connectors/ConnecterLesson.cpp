/*
 * Stores, lists and counts the lessons in sr_lessons. Inserts do not look for existing rows, so
 * each reader deals with duplicates in its own way.
 */
#include "classes/connectors/ConnecterLesson.h"

#include "common/ValueConvert.h"

namespace corelib {

namespace convert = common::convert;

namespace {
// Gives both the columns of the INSERT and the order of the values in insertLessons; the two must
// change together.
const std::vector<std::string> kColumns = {"lss_id", "crs_id", "lss_title", "lss_description", "lss_ordering"};
}  // namespace

bool ConnecterLesson::clearLessons() {
    return change([&] { execute("DELETE FROM sr_lessons"); });
}

bool ConnecterLesson::insertLessons(const std::vector<Lesson>& lessons) {
    return change([&] {
        executeRows(insertText("INSERT", "sr_lessons", kColumns), kColumns, lessons.size(),
                    [&](size_t i, std::vector<platform::Value>& v) {
                        const Lesson& l = lessons[i];
                        setValues(v, l.lss_id(), l.crs_id(), l.lss_title(), l.lss_description(), l.lss_ordering());
                    });
    });
}

std::vector<Lesson> ConnecterLesson::getLessons(int32_t crs_id) {
    // GROUP BY leaves one row per lss_id, and for a lesson stored twice SQLite chooses which row
    // supplies the title and ordering. Lessons with equal lss_ordering come in no fixed order.
    auto r = query(
        "SELECT lss_id, crs_id, lss_title, lss_description, lss_ordering FROM sr_lessons WHERE crs_id = :crs_id "
        "GROUP BY lss_id ORDER BY lss_ordering",
        {{"crs_id", crs_id}});
    return records<Lesson>(r, [](const platform::Row& row) {
        return Lesson(convert::toInt(row["lss_id"]), convert::toInt(row["crs_id"]), convert::toFieldText(row["lss_title"]),
                      convert::toFieldText(row["lss_description"]), convert::toInt(row["lss_ordering"]));
    });
}

int32_t ConnecterLesson::countLessonsByCourse(int32_t crs_id) {
    return countOf(query("SELECT COUNT(*) AS n FROM sr_lessons WHERE crs_id = :crs_id", {{"crs_id", crs_id}}));
}

}  // namespace corelib
