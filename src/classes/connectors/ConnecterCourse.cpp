/*
 * Stores a user's courses in sr_courses and lists them again. Expiry dates change form on the way:
 * milliseconds become whole seconds, SQLite's datetime() stores these as text, and getCourses
 * turns the text back into seconds and then milliseconds. A date of 1500 ms therefore comes back
 * as 1000.
 */
#include "classes/connectors/ConnecterCourse.h"

#include <cmath>

#include "common/ValueConvert.h"

namespace corelib {

namespace convert = common::convert;

namespace {

// The stored form of a date-time: whole seconds since 1970 for the database's
// datetime(), none outside the years 1 to 9999 it can write.
platform::Value seconds(const std::optional<double>& ms) {
    if (!ms || !std::isfinite(*ms)) return {};
    // floor goes to the earlier second before 1970 too: -1500 ms gives -2, where a plain cast
    // would give -1.
    const double s = std::floor(*ms / 1000.0);
    if (s < -62135596800.0 || s > 253402300799.0) return {};
    return platform::Value(static_cast<long long>(s));
}

// Same order as the values set in insertCourses. The INSERT there is written out because
// expiry_date has to pass through datetime().
const std::vector<std::string> kColumns = {"user_id", "crs_id", "crs_code", "crs_title", "expiry_date",
                                           "sbj_code", "ucm_time", "ucm_time_received"};

}  // namespace

bool ConnecterCourse::clearCourses() {
    return change([&] { execute("DELETE FROM sr_courses"); });
}

bool ConnecterCourse::insertCourses(const std::vector<Course>& courses, int32_t user_id) {
    return change([&] {
        executeRows(
            "INSERT INTO sr_courses (user_id, crs_id, crs_code, crs_title, expiry_date, sbj_code, ucm_time, "
            "ucm_time_received) VALUES (:user_id, :crs_id, :crs_code, :crs_title, datetime(:expiry_date, "
            "'unixepoch'), :sbj_code, :ucm_time, :ucm_time_received)",
            kColumns, courses.size(), [&](size_t i, std::vector<platform::Value>& v) {
                const Course& c = courses[i];
                // user_id comes from the argument and is the same for every row; the other values
                // come from the course.
                setValues(v, user_id, c.crs_id(), c.crs_code(), c.crs_title(), seconds(c.expiry_date()),
                          c.sbj_code(), c.ucm_time(), c.ucm_time_received());
            });
    });
}

std::vector<Course> ConnecterCourse::getCourses(int32_t user_id) {
    // strftime('%s') yields text, hence the cast to an integer. GROUP BY leaves one row per
    // crs_id, whose other columns come from one of the duplicates.
    auto r = query(
        "SELECT crs_id, crs_code, crs_title, CAST(strftime('%s', expiry_date) AS INTEGER) AS expiry_seconds, "
        "sbj_code, crs_active_package, ucm_time, ucm_time_received FROM sr_courses WHERE user_id = :user_id "
        "GROUP BY crs_id ORDER BY crs_title",
        {{"user_id", user_id}});
    return records<Course>(r, [](const platform::Row& row) {
        // Null is tested before the conversion because 0 is a real date, the start of 1970, and
        // must not stand for a missing one.
        const platform::Value& expiry = row["expiry_seconds"];
        return Course(convert::toInt(row["crs_id"]), convert::toFieldText(row["crs_code"]),
                      convert::toFieldText(row["crs_title"]),
                      expiry.isNull() ? std::nullopt : std::optional<double>(convert::toNumber(expiry) * 1000.0),
                      convert::toFieldText(row["sbj_code"]), convert::toInt(row["crs_active_package"]),
                      convert::toNumber(row["ucm_time"]), convert::toNumber(row["ucm_time_received"]));
    });
}

}  // namespace corelib
