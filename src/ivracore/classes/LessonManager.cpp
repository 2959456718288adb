/*
 * Keeps lessons and their links to contents in two database tables, with at most one thumbnail
 * file per lesson in LESSON_DIR, named by the lesson id. saveLesson takes in a received set: it
 * first discards thumbnails that no longer fit, then writes both tables in one transaction and
 * reports the outcome as a CourseEvent. It opens and closes the connection itself around several
 * statements, while the lookups go through query() and do no opening or closing of their own.
 */
#include "ivracore/classes/LessonManager.h"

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

// Passed both to rowsFrom and to batchInsertRows, so the values of a row and the column names come
// from one list and keep the same order.
const std::vector<std::string> kLessonColumns = {"lss_id",       "crs_id",        "lss_title",   "lss_description",
                                                 "lss_ordering", "lss_thumbnail", "lss_modified"};
const std::vector<std::string> kLessonContentColumns = {"lss_id", "lcm_mastery_active", "lcm_ordering", "ctype_id",
                                                        "cnt_mod_pk"};

}  // namespace

LessonManager::LessonManager(bool keep_unuse_contents_)
    : LESSON_DIR(IvraCoreConfig::instance().LESSON_DIR), keep_unuse_contents(keep_unuse_contents_) {
    if (!LESSON_DIR.empty()) fs::ensurePrivateFolder(LESSON_DIR);
}

LessonManager::~LessonManager() = default;

// The file name is the bare id without an extension: lesson 12 is looked up as "12" in LESSON_DIR.
// A folder of that name counts as no thumbnail.
std::optional<std::filesystem::path> LessonManager::thumbnailFile(int lss_id) const {
    const auto file = LESSON_DIR / std::to_string(lss_id);
    if (!fs::exists(file) || fs::isDirectory(file)) return std::nullopt;
    return file;
}

// The thumbnail pass has to come before the inserts, because it compares each received
// lss_modified with the value still stored from the previous save.
void LessonManager::saveLesson(const json& _lessons, const json& _lesson_content_map) {
    openDbConncetion();

    // A lesson without a thumbnail file is normal here, and a repeated call for the same id does
    // nothing.
    auto deleteThumbnail = [this](int32_t lss_id) {
        const auto file = LESSON_DIR / std::to_string(lss_id);
        if (fs::exists(file)) fs::remove(file);
    };

    // Elements that are not objects or have no lss_id are skipped (and logged).
    std::vector<int32_t> ids;
    std::unordered_set<int32_t> seen;
    const std::vector<const json*> lessons = support::listed(_lessons, {"lss_id"}, "LessonManager", "lessons");
    for (const json* lesson : lessons) {
        const std::optional<int32_t> id = common::convert::toId(common::convert::member(*lesson, "lss_id"));
        if (!id) continue;
        // An id received twice enters the list once; for 4, 7, 4 the list is 4, 7 in order of
        // arrival.
        if (seen.insert(*id).second) ids.push_back(*id);
        common::QueryResult stored = queryWithoutOpenDbConncetion(
            "SELECT lss_modified FROM sr_lessons WHERE lss_id = @lss_id LIMIT 1", {{"lss_id", *id}});
        // A lesson not stored yet has no row and is left alone. The row test also guards the
        // access to the first row.
        if (stored.hasRows() &&
            !support::sameValue(common::convert::member(*lesson, "lss_modified"), (*stored.data)[0]["lss_modified"]))
            deleteThumbnail(*id);
    }

    if (!keep_unuse_contents) {
        // Without any received id the condition is dropped, so every stored lesson counts as not
        // received and loses its thumbnail. The rows themselves are not deleted here.
        const std::string notReceived = ids.empty() ? "" : " WHERE lss_id NOT IN (" + support::joinIds(ids) + ")";
        common::QueryResult gone = queryWithoutOpenDbConncetion("SELECT lss_id FROM sr_lessons" + notReceived);
        if (gone.hasRows())
            for (const auto& row : *gone.data) deleteThumbnail(common::convert::toInt(row["lss_id"]));
    }

    bool saved = false;
    try {
        // Lessons and content map are committed together, so a database error in either insert
        // leaves neither saved. The transaction object ends with the try block, before the
        // connection is closed.
        platform::Transaction transaction(_sqlc);
        batchInsertRows("sr_lessons", kLessonColumns, support::rowsFrom(lessons, kLessonColumns));
        batchInsertRows("sr_lesson_content_map", kLessonContentColumns,
                        support::rowsFrom(_lesson_content_map, kLessonContentColumns, {"lss_id", "cnt_mod_pk"},
                                          "LessonManager", "lesson_content_map"));
        transaction.commit();
        saved = true;
    } catch (const platform::DatabaseError& e) {
        // The transaction has rolled back.
        platform::log(std::string("[LessonManager] lessons not saved: ") + e.what());
    }
    closeDbConncetion();
    // Sent last, when the rows are committed or rolled back and the connection is closed, so a
    // listener that queries sees the final state.
    dispatchEvent(CourseEvent(saved ? CourseEvent::SYNC_SUCCESSFUL : CourseEvent::SYNC_UNSUCCESS));
}

LessonManager::Rows LessonManager::getLessonByCourse(int _crs_id) {
    return support::listOf(
        query("SELECT * FROM sr_lessons WHERE crs_id = @crs_id ORDER BY lss_ordering ASC", {{"crs_id", _crs_id}}));
}

LessonManager::Rows LessonManager::getLessons() {
    return support::listOf(query("SELECT * FROM sr_lessons ORDER BY crs_id ASC, lss_ordering ASC"));
}

LessonManager::Rows LessonManager::getLessonContentMap() {
    return support::listOf(query("SELECT lss_id, lcm_mastery_active, lcm_ordering, ctype_id, cnt_mod_pk "
                                 "FROM sr_lesson_content_map ORDER BY lss_id ASC, lcm_ordering ASC"));
}

common::QueryResult LessonManager::getLocalLessonBylssID(int lss_id) {
    return query("SELECT * FROM sr_lessons WHERE lss_id = @lss_id", {{"lss_id", lss_id}});
}

LessonManager::Rows LessonManager::searchLessons(const std::string& keyword) {
    // A blank keyword would give a pattern that matches any title, so it yields no list instead.
    // Trimming serves this test alone: the search uses the keyword with its outer spaces.
    if (support::trim(keyword).empty()) return std::nullopt;
    return support::listOf(query("SELECT * FROM sr_lessons WHERE lss_title LIKE '%' || @keyword || '%' LIMIT " +
                                     std::to_string(SEARCH_LIMIT),
                                 {{"keyword", keyword}}));
}

void LessonManager::downloadLessonThumbnail(int lss_id, const std::string& path,
                                            std::function<void(const std::string&)> callBack,
                                            std::function<void(const support::PictureFailure&)> onFailed) {
    support::downloadThumbnail(api, THUMBNAIL_PATH, LESSON_DIR, lss_id, path, std::move(callBack), std::move(onFailed));
}

common::QueryResult LessonManager::queryLessonContentMap(int lss_id) {
    return query("SELECT lss_id, lcm_mastery_active, lcm_ordering, ctype_id, cnt_mod_pk FROM sr_lesson_content_map"
                 " WHERE lss_id = @lss_id ORDER BY lcm_ordering",
                 {{"lss_id", platform::Value(lss_id)}});
}

// Content mapped to several lessons gets the course of the lesson with the lowest id: with lessons
// 9 and 5, lesson 5 decides. The join passes over map rows whose lesson is not stored.
common::QueryResult LessonManager::queryCourseOfContent(int mc_id) {
    return query("SELECT l.crs_id FROM sr_lesson_content_map m JOIN sr_lessons l ON l.lss_id = m.lss_id"
                 " WHERE m.ctype_id = 1 AND m.cnt_mod_pk = @mc_id ORDER BY m.lss_id LIMIT 1",
                 {{"mc_id", platform::Value(mc_id)}});
}

}  // namespace ivracore
