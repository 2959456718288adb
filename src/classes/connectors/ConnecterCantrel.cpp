/*
 * Stores, lists, counts and steps through the rows of sr_cantrels. Writes run inside change, reads
 * go through query with named parameters, and fromRow turns a result row into a Cantrel. The next
 * and previous methods only choose a direction and a scope; step builds the one SELECT that
 * answers them all.
 */
#include "classes/connectors/ConnecterCantrel.h"

#include "common/ValueConvert.h"

namespace corelib {

namespace convert = common::convert;

namespace {

// The order here is the order of the values in insertCantrel, which are matched by position. A new
// column needs its value at the same place there, and its name in kSelect and fromRow if it is to
// be read back.
const std::vector<std::string> kColumns = {
    "cnl_id",           "lss_id",        "cnl_code",     "cnl_title",         "cnl_description",
    "cnl_url",          "cnl_filetype",  "cnl_fallback_url", "cnl_fallback_filetype", "cnl_password",
    "cnl_duration",     "cnl_thumbnail", "cnl_subtitles", "cnl_picture_folder", "cnl_picture_random"};

// Ends before any WHERE so that getCantrel and step can append their own conditions and order.
const std::string kSelect =
    "SELECT cnl_id, lss_id, cnl_code, cnl_title, cnl_description, cnl_url, cnl_filetype, cnl_fallback_url, "
    "cnl_fallback_filetype, cnl_password, cnl_duration, cnl_thumbnail, cnl_subtitles, cnl_picture_folder, "
    "cnl_picture_random FROM sr_cantrels";

// The lessons of a course as they are stored in sr_lessons.
constexpr const char* kCourseLessons = "lss_id IN (SELECT lss_id FROM sr_lessons WHERE crs_id = :crs_id)";

// Columns are looked up by name, but the constructor takes them by position. Many neighbours are
// texts, so two swapped arguments would still compile.
Cantrel fromRow(const platform::Row& row) {
    auto text = [&](const char* c) { return convert::toFieldText(row[c]); };
    return Cantrel(convert::toInt(row["cnl_id"]), convert::toInt(row["lss_id"]), text("cnl_code"), text("cnl_title"),
                   text("cnl_description"), text("cnl_url"), text("cnl_filetype"), text("cnl_fallback_url"),
                   text("cnl_fallback_filetype"), text("cnl_password"), convert::toInt(row["cnl_duration"]),
                   text("cnl_thumbnail"), text("cnl_subtitles"), text("cnl_picture_folder"),
                   convert::toFlag(row["cnl_picture_random"]));
}

}  // namespace

bool ConnecterCantrel::clearCantrel() {
    return change([&] { execute("DELETE FROM sr_cantrels"); });
}

bool ConnecterCantrel::insertCantrel(const std::vector<Cantrel>& items) {
    // Built once at the first call and reused, which works because it depends on constants only.
    static const std::string sql = insertText("INSERT", "sr_cantrels", kColumns);
    return change([&] {
        executeRows(sql, kColumns, items.size(), [&](size_t i, std::vector<platform::Value>& v) {
            const Cantrel& c = items[i];
            setValues(v, c.cnl_id(), c.lss_id(), c.cnl_code(), c.cnl_title(), c.cnl_description(), c.cnl_url(),
                      c.cnl_filetype(), c.cnl_fallback_url(), c.cnl_fallback_filetype(), c.cnl_password(),
                      c.cnl_duration(), c.cnl_thumbnail(), c.cnl_subtitles(), c.cnl_picture_folder(),
                      c.cnl_picture_random());
        });
    });
}

std::vector<Cantrel> ConnecterCantrel::getCantrel(int32_t lss_id) {
    return records<Cantrel>(query(kSelect + " WHERE lss_id = :lss_id ORDER BY cnl_title", {{"lss_id", lss_id}}),
                            fromRow);
}

int32_t ConnecterCantrel::countCantrelByCourse(int32_t crs_id) {
    // The IN subquery counts an item once even when its lesson has two rows in sr_lessons; a join
    // would count it twice. The std::string is needed because two plain character pointers cannot
    // be added.
    return countOf(query(std::string("SELECT COUNT(*) AS n FROM sr_cantrels WHERE ") + kCourseLessons,
                       {{"crs_id", crs_id}}));
}

int32_t ConnecterCantrel::countCantrelByLesson(int32_t lss_id) {
    return countOf(query("SELECT COUNT(*) AS n FROM sr_cantrels WHERE lss_id = :lss_id", {{"lss_id", lss_id}}));
}

// Builds a condition, an order and the matching parameters, then takes the first row. With titles
// A, B and C and B current, next asks for titles above B in ascending order and gets C; previous
// asks for those below B in descending order and gets A.
std::optional<Cantrel> ConnecterCantrel::step(bool next, int32_t cur_cnl_id, const std::string& cur_cnl_title,
                                              Scope scope, int32_t scopeId, bool random) {
    std::string where;
    Parameters parameters;
    if (scope == Scope::Lesson) {
        where = "lss_id = :lss_id";
        // scopeId is a lesson id here and a course id in the next branch. For Scope::All neither
        // branch runs, the condition stays empty and scopeId is not read.
        parameters["lss_id"] = scopeId;
    } else if (scope == Scope::Course) {
        where = kCourseLessons;
        parameters["crs_id"] = scopeId;
    }
    std::string order;
    if (random) {
        // No title bound is added in this branch, so the current item stays among the candidates.
        order = " ORDER BY RANDOM()";
    } else {
        // The id serves only as a sign that there is a current item; the position itself comes
        // from the title.
        if (cur_cnl_id != 0) {
            where += std::string(where.empty() ? "" : " AND ") + (next ? "cnl_title > :cur_cnl_title" : "cnl_title < :cur_cnl_title");
            // Bound in the same branch that adds its placeholder, so the text and the parameters
            // stay in agreement.
            parameters["cur_cnl_title"] = cur_cnl_title;
        }
        // The direction must go with the comparison above, because LIMIT 1 keeps only the first
        // row. From A among A, B and C, a descending order would jump to C instead of B.
        order = next ? " ORDER BY cnl_title ASC" : " ORDER BY cnl_title DESC";
    }
    // WHERE is written only when there is a condition, since the bare keyword would be a syntax
    // error.
    auto r = query(kSelect + (where.empty() ? "" : " WHERE " + where) + order + " LIMIT 1", parameters);
    // Must come before front(), which needs at least one row.
    if (!r.hasRows()) return std::nullopt;
    return fromRow(r.data->front());
}

std::optional<Cantrel> ConnecterCantrel::getNextCantrelByLesson(int32_t cur_cnl_id, const std::string& cur_cnl_title,
                                                                int32_t lss_id, bool random) {
    return step(true, cur_cnl_id, cur_cnl_title, Scope::Lesson, lss_id, random);
}

std::optional<Cantrel> ConnecterCantrel::getPrevCantrelByLesson(int32_t cur_cnl_id, const std::string& cur_cnl_title,
                                                                int32_t lss_id, bool random) {
    return step(false, cur_cnl_id, cur_cnl_title, Scope::Lesson, lss_id, random);
}

std::optional<Cantrel> ConnecterCantrel::getNextCantrelByCourse(int32_t cur_cnl_id, const std::string& cur_cnl_title,
                                                                int32_t crs_id, bool random) {
    return step(true, cur_cnl_id, cur_cnl_title, Scope::Course, crs_id, random);
}

std::optional<Cantrel> ConnecterCantrel::getPrevCantrelByCourse(int32_t cur_cnl_id, const std::string& cur_cnl_title,
                                                                int32_t crs_id, bool random) {
    return step(false, cur_cnl_id, cur_cnl_title, Scope::Course, crs_id, random);
}

std::optional<Cantrel> ConnecterCantrel::getNextCantrelByAll(int32_t cur_cnl_id, const std::string& cur_cnl_title,
                                                             bool random) {
    // The 0 only fills the scopeId argument, which step ignores for Scope::All.
    return step(true, cur_cnl_id, cur_cnl_title, Scope::All, 0, random);
}

std::optional<Cantrel> ConnecterCantrel::getPrevCantrelByAll(int32_t cur_cnl_id, const std::string& cur_cnl_title,
                                                             bool random) {
    return step(false, cur_cnl_id, cur_cnl_title, Scope::All, 0, random);
}

}  // namespace corelib
