// LessonManager: the lessons of the catalogue (when it is organised with
// lesson lists) and the items each lesson holds, their queries, and lesson
// thumbnails.
//
// Tables: sr_lessons and sr_lesson_content_map, both refilled as a whole by
// every save. Thumbnails are files in LESSON_DIR named by the decimal lesson
// id. With keep_unuse_contents the thumbnails of lessons that left the
// catalogue stay on the device; the table rows always follow the reply.
//
// saveLesson ends with exactly one CourseEvent ("SYNC_SUCCESSFUL" or
// "SYNC_UNSUCCESS"). List queries give the rows, std::nullopt ("none") when
// nothing matches, and an empty list when the query failed. Failures to open
// the database file are raised as platform::DatabaseError.
//
// Thread: the event thread only; construct after InitializeManager.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ivracore/classes/BaseManager.h"
#include "ivracore/classes/ManagerSupport.h"
#include "ivracore/events/CourseEvent.h"

namespace ivracore {

class LessonManager : public BaseManager {
public:
    static constexpr const char* THUMBNAIL_PATH = "lesson/lesson_api/download_thumbnail";
    // Most rows searchLessons gives.
    static constexpr int SEARCH_LIMIT = 20;

    using Rows = std::optional<std::vector<platform::Row>>;

    // Stores the flag and creates LESSON_DIR when it does not exist.
    explicit LessonManager(bool keep_unuse_contents = false);
    ~LessonManager() override;

    // Replaces the stored lessons (lss_id, crs_id, lss_title,
    // lss_description, lss_ordering, lss_thumbnail, lss_modified) and the
    // lesson content map (lss_id, lcm_mastery_active, lcm_ordering, ctype_id,
    // cnt_mod_pk) by the received JSON arrays (null counts as empty).
    // Elements that are not objects or lack their ids (lss_id; lss_id and
    // cnt_mod_pk) are skipped and logged. Dispatches one CourseEvent before it returns; only a database file that
    // cannot be opened is raised instead (platform::DatabaseError), before
    // anything changed.
    void saveLesson(const nlohmann::json& _lessons, const nlohmann::json& _lesson_content_map);

    // Lessons of the course, ascending by lss_ordering.
    Rows getLessonByCourse(int _crs_id);
    // Every stored lesson, by course (crs_id) and then lss_ordering, in one
    // query (a list of all lessons asks for this, not for each course's).
    Rows getLessons();
    // Every row of the lesson content map, by lss_id and then lcm_ordering,
    // in one query.
    Rows getLessonContentMap();
    common::QueryResult getLocalLessonBylssID(int lss_id);
    // At most 20 lessons whose title contains the keyword (LIKE rule, the
    // keyword as passed); none without a query when the trimmed keyword is empty.
    Rows searchLessons(const std::string& keyword);

    // Reads for the front ends (a failed read has status 0).
    // The entries of the lesson's map (lss_id, lcm_mastery_active,
    // lcm_ordering, ctype_id, cnt_mod_pk), ascending by lcm_ordering.
    common::QueryResult queryLessonContentMap(int lss_id);
    // The course (crs_id) of the first lesson, by lss_id, that holds the
    // content item; none when no lesson holds it.
    common::QueryResult queryCourseOfContent(int mc_id);

    // Posts path (the lesson's lss_thumbnail) to the thumbnail endpoint. A
    // non-empty reply is written to LESSON_DIR/lss_id and callBack gets the
    // lesson id as text; an empty reply gives callBack ""; a transport error
    // (or a failed write) gives no callback.
    // onFailed, when given, hears of a picture that could not be fetched.
    void downloadLessonThumbnail(int lss_id, const std::string& path, std::function<void(const std::string&)> callBack,
              std::function<void(const support::PictureFailure&)> onFailed = {});

    bool keepUnuseContents() const { return keep_unuse_contents; }

    // The lesson's thumbnail on the device (LESSON_DIR/lss_id), or none when
    // it has not been fetched.
    std::optional<std::filesystem::path> thumbnailFile(int lss_id) const;

protected:
    std::filesystem::path LESSON_DIR;

private:
    bool keep_unuse_contents = false;
};

}  // namespace ivracore
