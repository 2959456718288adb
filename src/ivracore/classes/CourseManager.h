// CourseManager: the learner's courses in the application database, with
// their tags and categories, the course list and search queries of the user
// interface, the favourite mark of a course, and course thumbnails.
//
// Tables: sr_courses, sr_tags, sr_course_tag_map, sr_course_categories,
// sr_course_categories_map, and for the content status of a course
// sr_course_zindra_content_map with sr_zindra_contents. Thumbnails are files
// in COURSE_DIR named by the decimal course id, holding the server's bytes.
//
// The synchronisation run hands the course part of the catalogue reply to
// saveCourse, which ends with exactly one CourseEvent ("SYNC_SUCCESSFUL" or
// "SYNC_UNSUCCESS"). Every query opens and closes the database by itself.
// List queries give the rows, std::nullopt ("none") when nothing matches, and
// an empty list when the query failed. Keywords and ids reach SQL as bound
// values or as integers. Failures to open the database file (missing, wrong
// key) are raised as platform::DatabaseError, except where an operation says
// otherwise.
//
// Thread: the event thread only; construct after InitializeManager. Web
// requests are answered later on the run loop; destroying the manager cancels
// them and no callback follows.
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
#include "ivracore/models/CourseCategoriesModel.h"

namespace ivracore {

class CourseManager : public BaseManager {
public:
    static constexpr const char* ORDER_BY_DATE = "date";
    static constexpr const char* ORDER_BY_TITLE = "title";
    static constexpr const char* ORDER_BY_DEFAULT_ORDERING = "default_ordering";
    static constexpr const char* DIRECTION_ASC = "ASC";
    static constexpr const char* DIRECTION_DESC = "DESC";

    static constexpr const char* FAVORITE_PATH = "zindra/zindra_api/zindra_favorite_course_insert_delete";
    static constexpr const char* THUMBNAIL_PATH = "course/course_api/download_thumbnail";

    // Rows of a list query: none when nothing matched, empty on failure.
    using Rows = std::optional<std::vector<platform::Row>>;

    // Creates COURSE_DIR when it does not exist.
    CourseManager();
    ~CourseManager() override;

    // Stores the course part of the catalogue reply. Each argument is a JSON
    // array of server objects (null counts as empty): courses keyed by the
    // twelve sr_courses columns, tags (tag_id, tag_title), course-tag links
    // (crs_id, tag_id), course-category links (crs_id, crs_cat_id) and
    // categories (crs_cat_id, crs_cat_title, crs_cat_code,
    // crs_cat_ordering_number). Elements that are not objects or lack their
    // ids (crs_id; tag_id; crs_id and tag_id; crs_id and crs_cat_id;
    // crs_cat_id) are skipped and logged. Deletes the thumbnail of a course
    // whose crs_modified changed, and the rows of stored courses that are not
    // received, then (only once those rows are deleted) their thumbnails; a
    // deletion that fails gives "SYNC_UNSUCCESS". Dispatches one CourseEvent
    // before it returns;
    // only a database file that cannot be opened is raised instead
    // (platform::DatabaseError), before anything changed.
    void saveCourse(const nlohmann::json& _courses, const nlohmann::json& _tags, const nlohmann::json& _course_tags,
                    const nlohmann::json& _course_categories, const nlohmann::json& _categories);

    // Courses whose crs_expiry is later than now, newest crs_modified first.
    Rows getCourse();
    // Courses that are favourites or hold a downloaded item (mc_status 1),
    // each with all course columns plus mc_status (1 or 0). No expiry filter;
    // direction and crs_cat_id are accepted and not used.
    Rows getHomeLocalCourses(const std::string& direction = DIRECTION_DESC, int crs_cat_id = 0);
    // Course search (unexpired courses; category as a whole element of the
    // course's categories; keyword by title and by tag words). Rows hold all
    // course columns plus tag_title, crs_cat_title and mc_status. order:
    // "date", "title", anything else by crs_ordering_number; direction "ASC"
    // ascends, anything else descends.
    Rows searchLocalCoursesWithoutLesson(const std::string& keyword, const std::string& order = ORDER_BY_DEFAULT_ORDERING,
                                         const std::string& direction = DIRECTION_DESC, int crs_cat_id = 0,
                                         bool searchByTitle = true, bool searchByTag = true);
    // The same search without mc_status; at most 20 rows when limit_result.
    Rows searchLocalCoursesWithLesson(const std::string& keyword, const std::string& order = ORDER_BY_DEFAULT_ORDERING,
                                      const std::string& direction = DIRECTION_DESC, int crs_cat_id = 0,
                                      bool searchByTitle = true, bool searchByTag = true, bool limit_result = false);
    // All categories, ascending by crs_cat_ordering_number; none when the
    // database file does not exist, cannot be read or holds no category.
    // Opens the file read-only and never raises.
    std::optional<std::vector<CourseCategoriesModel>> getAllLocalCategories();
    // For the front ends: the rows of every category (crs_cat_id,
    // crs_cat_title, crs_cat_code, crs_cat_ordering_number) in the order of
    // getAllLocalCategories; a failed read has status 0.
    common::QueryResult queryCategories();

    // The course row (two names for the same query).
    common::QueryResult getLocalCourseByIdWithopenDBConnection(int crs_id);
    common::QueryResult getLocalCoursebyIdfromLessonList(int crs_id);
    // The course row on the connection the manager has open (used inside the
    // save). REQUIRES: the manager's connection is open.
    common::QueryResult getLocalCourseById(int crs_id);
    // crs_id of the first course-content link of the item; 0 when it has none.
    int getLocalCoursebyIdfromContents(int cnt_id);
    // True when the course's crs_favorite is 1; false when there is no such course.
    bool getfavoriteValueByCourseID(int crs_id);
    // Sets crs_favorite of the course.
    common::QueryResult replaceFavoriteCourse(int crs_id, int favorite);

    // Post crs_id, user_id and action to the favourite path; the reply is not
    // read and no event follows. Both send the same request.
    void insertFavoriteCourseToDBServer(int crs_id, int user_id, const std::string& action);
    void deleteFavoriteCourseFromDBServer(int crs_id, int user_id, const std::string& action);

    // Posts path (the course's crs_thumbnail) to the thumbnail endpoint. A
    // non-empty reply is written to COURSE_DIR/crs_id and callBack gets the
    // course id as text; an empty reply gives callBack ""; a transport error
    // (or a failed write) gives no callback.
    // onFailed, when given, hears of a picture that could not be fetched.
    void downloadCourseThumbnail(int crs_id, const std::string& path, std::function<void(const std::string&)> callBack,
              std::function<void(const support::PictureFailure&)> onFailed = {});

    // The course's thumbnail on the device (COURSE_DIR/crs_id), or none when
    // it has not been fetched.
    std::optional<std::filesystem::path> thumbnailFile(int crs_id) const;

protected:
    std::filesystem::path COURSE_DIR;

private:
    Rows search(bool withoutLesson, const std::string& keyword, const std::string& order, const std::string& direction,
                int crs_cat_id, bool searchByTitle, bool searchByTag, bool limit_result);
    void postFavorite(int crs_id, int user_id, const std::string& action);
    void deleteThumbnail(int crs_id);
};

}  // namespace ivracore
