/*
 * Keeps the courses of the catalogue, with their tags and categories, in the application database
 * and answers searches over them. A save opens the connection once, compares each received course
 * with its stored row, then writes inside one transaction and reports the outcome as an event
 * after closing. Most reads go through query, which opens and closes by itself, so they must not
 * be mixed into the save, where the shared _sqlc and _sqls are in use. Thumbnail files live
 * outside the database, and the save removes stale ones to keep them in step with the rows.
 */
#include "ivracore/classes/CourseManager.h"

#include <unordered_set>

#include "ivracore/classes/IvraCoreConfig.h"
#include "ivracore/classes/ManagerSupport.h"
#include "common/ValueConvert.h"
#include "platform/Files.h"
#include "platform/Log.h"

namespace ivracore {

namespace fs = platform::files;
using nlohmann::json;

namespace {

// These names serve twice, as members looked up in the server's objects and as columns written to
// the table, so a name must agree on both sides. As crs_favorite is among them, a save writes the
// reply's favourite mark over the one stored locally.
const std::vector<std::string> kCourseColumns = {
    "crs_id",          "crs_title", "crs_modified", "crs_expiry",      "crs_thumbnail",
    "crs_ordering_number", "crs_description", "sbj_id", "sbj_title", "sbj_description",
    "crs_recognition_activation", "crs_favorite"};
const std::vector<std::string> kTagColumns = {"tag_id", "tag_title"};
const std::vector<std::string> kCourseTagColumns = {"crs_id", "tag_id"};
const std::vector<std::string> kCourseCategoryColumns = {"crs_id", "crs_cat_id"};
const std::vector<std::string> kCategoryColumns = {"crs_cat_id", "crs_cat_title", "crs_cat_code",
                                                   "crs_cat_ordering_number"};

// 1 when some item of course c is downloaded (mc_status 1), else 0.
constexpr const char* kContentStatus =
    "CASE WHEN EXISTS (SELECT 1 FROM sr_course_zindra_content_map m INNER JOIN sr_zindra_contents z "
    "ON z.mc_id = m.mc_id WHERE m.crs_id = c.crs_id AND z.mc_status = 1) THEN 1 ELSE 0 END";

}  // namespace

// An empty configured path skips the folder creation, which would have no folder to name.
CourseManager::CourseManager() : COURSE_DIR(IvraCoreConfig::instance().COURSE_DIR) {
    if (!COURSE_DIR.empty()) fs::ensurePrivateFolder(COURSE_DIR);
}

CourseManager::~CourseManager() = default;

// The path is given only when something other than a folder stands there; a folder with the id as
// its name counts as no thumbnail.
std::optional<std::filesystem::path> CourseManager::thumbnailFile(int crs_id) const {
    const auto file = COURSE_DIR / std::to_string(crs_id);
    if (!fs::exists(file) || fs::isDirectory(file)) return std::nullopt;
    return file;
}

// A course without a thumbnail is a normal case and leaves nothing to do.
void CourseManager::deleteThumbnail(int crs_id) {
    const auto file = COURSE_DIR / std::to_string(crs_id);
    if (fs::exists(file)) fs::remove(file);
}

void CourseManager::saveCourse(const json& _courses, const json& _tags, const json& _course_tags,
                               const json& _course_categories, const json& _categories) {
    // Opened outside the try below, so a failure to open leaves as an exception with no event, and
    // the lookups in the loop already need the connection.
    openDbConncetion();

    // Received ids (each once); a changed stamp makes the thumbnail stale.
    // Elements that are not objects or have no crs_id are skipped (and logged).
    std::vector<int32_t> ids;
    std::unordered_set<int32_t> seen;
    const std::vector<const json*> courses = support::listed(_courses, {"crs_id"}, "CourseManager", "courses");
    for (const json* course : courses) {
        const std::optional<int32_t> id = common::convert::toId(common::convert::member(*course, "crs_id"));
        if (!id) continue;
        // The set only detects repeats while the vector feeds the SQL list: received 5, 7, 5 gives
        // ids 5, 7.
        if (seen.insert(*id).second) ids.push_back(*id);
        // This lookup uses the connection already open; the variants built on query would open and
        // close it in the middle of the save. A course not stored yet has no row and so no stamp
        // to compare.
        common::QueryResult local = getLocalCourseById(*id);
        if (local.hasRows() && !support::sameValue(common::convert::member(*course, "crs_modified"), (*local.data)[0]["crs_modified"]))
            deleteThumbnail(*id);
    }

    // The writes of the save go in one transaction, so that a save that fails
    // or is cut short leaves the old revision whole: the rows of the courses
    // that left the catalogue are deleted and the lists replaced together.
    // Their thumbnails go only once that is committed.
    const std::string notReceived = ids.empty() ? "" : " WHERE crs_id NOT IN (" + support::joinIds(ids) + ")";
    std::vector<int32_t> gone;
    bool saved = false;
    try {
        platform::Transaction transaction(_sqlc);
        _sqls.clearParameters();
        // The ids must be read before the delete, since afterwards nothing tells which thumbnails
        // to remove. With 1, 2 and 3 stored and 2 and 3 received, gone becomes 1. With no ids
        // received the condition is empty and gone holds every stored course.
        _sqls.setText("SELECT crs_id FROM sr_courses" + notReceived);
        _sqls.execute();
        for (const auto& row : _sqls.rows()) gone.push_back(common::convert::toInt(row["crs_id"]));
        if (!gone.empty()) {
            // The same condition text as in the select, within the same transaction, so the rows
            // deleted are those noted in gone.
            _sqls.setText("DELETE FROM sr_courses" + notReceived);
            _sqls.execute();
        }
        // Without a usable course the tags, links and categories are not written at all.
        if (!courses.empty()) {
            // The courses were already filtered by listed above, so no required names are passed
            // here, while the four lists below are filtered by rowsFrom itself.
            batchReplaceRows("sr_courses", kCourseColumns, support::rowsFrom(courses, kCourseColumns));
            batchInsertRows("sr_tags", kTagColumns,
                            support::rowsFrom(_tags, kTagColumns, {"tag_id"}, "CourseManager", "tags"));
            batchInsertRows("sr_course_tag_map", kCourseTagColumns,
                            support::rowsFrom(_course_tags, kCourseTagColumns, {"crs_id", "tag_id"}, "CourseManager",
                                              "course_tag_map"));
            batchInsertRows("sr_course_categories_map", kCourseCategoryColumns,
                            support::rowsFrom(_course_categories, kCourseCategoryColumns, {"crs_id", "crs_cat_id"},
                                              "CourseManager", "course_categories_map"));
            batchInsertRows("sr_course_categories", kCategoryColumns,
                            support::rowsFrom(_categories, kCategoryColumns, {"crs_cat_id"}, "CourseManager",
                                              "categories"));
        }
        transaction.commit();
        // Reached only after the commit returned; a DatabaseError from any earlier step, the
        // commit included, leaves saved false and the thumbnails of gone courses in place.
        saved = true;
    } catch (const platform::DatabaseError& e) {
        // The transaction has rolled back.
        platform::log(std::string("[CourseManager] the course list was not saved: ") + e.what());
    }
    if (saved)
        for (int32_t id : gone) deleteThumbnail(id);
    // Closed before the event goes out, so that a listener which queries at once does not meet the
    // save's open connection.
    closeDbConncetion();
    dispatchEvent(CourseEvent(saved ? CourseEvent::SYNC_SUCCESSFUL : CourseEvent::SYNC_UNSUCCESS));
}

CourseManager::Rows CourseManager::getCourse() {
    return support::listOf(query("SELECT * FROM sr_courses WHERE crs_expiry > @now ORDER BY crs_modified DESC",
                                 {{"now", support::unixNow()}}));
}

CourseManager::Rows CourseManager::getHomeLocalCourses(const std::string& /*direction*/, int /*crs_cat_id*/) {
    // The inner select makes mc_status a column that the outer condition can test. A course with
    // crs_favorite 0 and one downloaded item gets mc_status 1 and is listed.
    return support::listOf(query(std::string("SELECT * FROM (SELECT c.*, ") + kContentStatus +
                                 " AS mc_status FROM sr_courses c) WHERE crs_favorite = 1 OR mc_status = 1"));
}

CourseManager::Rows CourseManager::searchLocalCoursesWithoutLesson(const std::string& keyword, const std::string& order,
                                                                   const std::string& direction, int crs_cat_id,
                                                                   bool searchByTitle, bool searchByTag) {
    return search(true, keyword, order, direction, crs_cat_id, searchByTitle, searchByTag, false);
}

CourseManager::Rows CourseManager::searchLocalCoursesWithLesson(const std::string& keyword, const std::string& order,
                                                                const std::string& direction, int crs_cat_id,
                                                                bool searchByTitle, bool searchByTag, bool limit_result) {
    return search(false, keyword, order, direction, crs_cat_id, searchByTitle, searchByTag, limit_result);
}

// Builds one statement for both public searches; withoutLesson adds the mc_status column and rules
// out the row limit. Texts from the caller are bound as parameters, and only fixed fragments and
// generated parameter names are joined into the SQL.
CourseManager::Rows CourseManager::search(bool withoutLesson, const std::string& keyword, const std::string& order,
                                          const std::string& direction, int crs_cat_id, bool searchByTitle,
                                          bool searchByTag, bool limit_result) {
    common::QueryParams params{{"now", support::unixNow()}};
    // Per course: its tag titles and its category ids and titles, comma-joined.
    std::string sql =
        "SELECT c.*, IFNULL(t.tag_title, '') AS tag_title, IFNULL(k.crs_cat_title, '') AS crs_cat_title";
    if (withoutLesson) sql += std::string(", ") + kContentStatus + " AS mc_status";
    // Tags and categories are grouped per course before they are joined, so each course stays one
    // row; joining the link tables directly would give a course with 2 tags and 3 categories 6
    // rows. The left joins keep courses that have neither.
    sql +=
        " FROM sr_courses c"
        " LEFT JOIN (SELECT tm.crs_id AS crs_id, group_concat(tg.tag_title, ',') AS tag_title"
        " FROM sr_course_tag_map tm INNER JOIN sr_tags tg ON tg.tag_id = tm.tag_id GROUP BY tm.crs_id) t"
        " ON t.crs_id = c.crs_id"
        " LEFT JOIN (SELECT cm.crs_id AS crs_id, group_concat(cm.crs_cat_id, ',') AS crs_cat_ids,"
        " group_concat(cc.crs_cat_title, ',') AS crs_cat_title"
        " FROM sr_course_categories_map cm LEFT JOIN sr_course_categories cc ON cc.crs_cat_id = cm.crs_cat_id"
        " GROUP BY cm.crs_id) k ON k.crs_id = c.crs_id"
        " WHERE c.crs_expiry > @now";

    // A category id of 0 means no category filter.
    if (crs_cat_id != 0) {
        // A whole element of the list: ",13,31," does not contain ",3,".
        sql += " AND instr(',' || IFNULL(k.crs_cat_ids, '') || ',', ',' || @crs_cat_id || ',') > 0";
        params["crs_cat_id"] = crs_cat_id;
    }

    const std::string trimmed = support::trim(keyword);
    if (!trimmed.empty() && (searchByTitle || searchByTag)) {
        std::vector<std::string> tests;
        if (searchByTitle) {
            tests.push_back("c.crs_title LIKE '%' || @keyword || '%'");
            params["keyword"] = keyword;
        }
        if (searchByTag) {
            // Words of the trimmed keyword; runs of spaces count as one.
            size_t pos = 0, n = 0;
            while (pos < trimmed.size()) {
                // At the last word find returns npos, which min turns into the text's length. For
                // "red", two spaces and "wine", the ends are 3, 4 and 9: the empty piece at 4 is
                // skipped, and pos becomes 10, which ends the loop.
                const size_t end = std::min(trimmed.find(' ', pos), trimmed.size());
                if (end > pos) {
                    const std::string name = "word" + std::to_string(n++);
                    // The commas on both sides make a word match a whole tag title: "red" finds
                    // the tag "red" but not "redwood".
                    tests.push_back("(',' || IFNULL(t.tag_title, '') || ',') LIKE '%,' || @" + name + " || ',%'");
                    params[name] = trimmed.substr(pos, end - pos);
                }
                pos = end + 1;
            }
        }
        // The brackets are needed because AND binds tighter than OR; without them a matching word
        // would let a course past the expiry and category conditions.
        sql += " AND (";
        for (size_t i = 0; i < tests.size(); ++i) sql += (i ? " OR " : "") + tests[i];
        sql += ")";
    }

    // The order text only selects among fixed column names and never enters the SQL itself.
    const char* column = order == ORDER_BY_DATE ? "c.crs_modified" : order == ORDER_BY_TITLE ? "c.crs_title"
                                                                                                : "c.crs_ordering_number";
    sql += std::string(" ORDER BY ") + column + (direction == DIRECTION_ASC ? " ASC" : " DESC");
    if (!withoutLesson && limit_result) sql += " LIMIT 20";
    return support::listOf(query(sql, params));
}

std::optional<std::vector<CourseCategoriesModel>> CourseManager::getAllLocalCategories() {
    if (!fs::exists(APP_DB)) return std::nullopt;
    common::QueryResult result;
    try {
        _sqlc.open(APP_DB.string(), platform::Database::Mode::ReadOnly, DB_KEY);
        result = common::runQuery(_sqlc, _sqls,
                          "SELECT crs_cat_id, crs_cat_title, crs_cat_code, crs_cat_ordering_number"
                          " FROM sr_course_categories ORDER BY crs_cat_ordering_number ASC",
                          {});
    } catch (const platform::DatabaseError&) {
        // The connection is closed on this path too, so a failed read does not leave it open for
        // the next operation.
        closeDbConncetion();
        return std::nullopt;
    }
    closeDbConncetion();
    if (!result.hasRows()) return std::nullopt;
    std::vector<CourseCategoriesModel> out;
    out.reserve(result.data->size());
    for (const auto& row : *result.data)
        out.emplace_back(common::convert::toInt(row["crs_cat_id"]), common::convert::toText(row["crs_cat_title"]),
                         common::convert::toText(row["crs_cat_code"]), common::convert::toInt(row["crs_cat_ordering_number"]));
    return out;
}

common::QueryResult CourseManager::getLocalCourseByIdWithopenDBConnection(int crs_id) {
    return query("SELECT * FROM sr_courses WHERE crs_id = @crs_id", {{"crs_id", crs_id}});
}

common::QueryResult CourseManager::getLocalCoursebyIdfromLessonList(int crs_id) {
    return getLocalCourseByIdWithopenDBConnection(crs_id);
}

// Goes through queryWithoutOpenDbConncetion, which is what sets it apart from the two lookups
// above with the same SQL.
common::QueryResult CourseManager::getLocalCourseById(int crs_id) {
    return queryWithoutOpenDbConncetion("SELECT * FROM sr_courses WHERE crs_id = @crs_id", {{"crs_id", crs_id}});
}

// With no ORDER BY, the database decides which link comes first when an item belongs to several
// courses. A failed query also gives 0.
int CourseManager::getLocalCoursebyIdfromContents(int cnt_id) {
    common::QueryResult r = query("SELECT crs_id FROM sr_course_zindra_content_map WHERE mc_id = @mc_id LIMIT 1",
                          {{"mc_id", cnt_id}});
    return r.ok() && r.hasRows() ? common::convert::toInt((*r.data)[0]["crs_id"]) : 0;
}

bool CourseManager::getfavoriteValueByCourseID(int crs_id) {
    common::QueryResult r = query("SELECT crs_favorite FROM sr_courses WHERE crs_id = @crs_id", {{"crs_id", crs_id}});
    return r.ok() && r.hasRows() && common::convert::toInt((*r.data)[0]["crs_favorite"]) == 1;
}

// Changes the local row only; the server is told separately through postFavorite. An unknown
// crs_id matches no row and changes nothing.
common::QueryResult CourseManager::replaceFavoriteCourse(int crs_id, int favorite) {
    return query("UPDATE sr_courses SET crs_favorite = @favorite WHERE crs_id = @crs_id",
                 {{"favorite", favorite}, {"crs_id", crs_id}});
}

void CourseManager::postFavorite(int crs_id, int user_id, const std::string& action) {
    api.post(FAVORITE_PATH,
             {{"crs_id", std::to_string(crs_id)}, {"user_id", std::to_string(user_id)}, {"action", action}},
             [](const ApiReply&) {});
}

// Only action tells the server whether to add or remove the mark; the method's name has no part in
// the request.
void CourseManager::insertFavoriteCourseToDBServer(int crs_id, int user_id, const std::string& action) {
    postFavorite(crs_id, user_id, action);
}

void CourseManager::deleteFavoriteCourseFromDBServer(int crs_id, int user_id, const std::string& action) {
    postFavorite(crs_id, user_id, action);
}

void CourseManager::downloadCourseThumbnail(int crs_id, const std::string& path,
                                            std::function<void(const std::string&)> callBack,
                                            std::function<void(const support::PictureFailure&)> onFailed) {
    support::downloadThumbnail(api, THUMBNAIL_PATH, COURSE_DIR, crs_id, path, std::move(callBack), std::move(onFailed));
}

common::QueryResult CourseManager::queryCategories() {
    return query("SELECT crs_cat_id, crs_cat_title, crs_cat_code, crs_cat_ordering_number"
                 " FROM sr_course_categories ORDER BY crs_cat_ordering_number ASC");
}

}  // namespace ivracore
