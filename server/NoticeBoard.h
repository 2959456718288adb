// The notices and result comments of ivra-server's account host.
//
// A notice is a short message to the learners of one course:
//   {mn_id, crs_id, mn_message, mn_created, mn_created_by}
// A comment is a remark on one learner's results for one content item of a
// course (the triple user_id, crs_id, mc_id):
//   {mrc_id, user_id, crs_id, mc_id, mrc_comment, mrc_status, mrc_created,
//    mrc_created_by, mrc_creator_thumbnail}
// Times are seconds since 1970-01-01 UTC, with a fraction when they have one.
// mrc_status is the server's view: 0 unread, 1 read (a mark-read request of
// the learner sets it). Every mark-read request is recorded with its span, so
// that a test can read back what a client reported.
//
// The sample comes from notices.json in the catalogue folder (the same
// members, under "notices" and "comments"); the state keeps the whole board
// and wins over the sample record by record (by mn_id and mrc_id).
//
// The board lives in the server's state database: notices found by course
// and time, comments by their triple and time, through indexes; each change
// is one small transaction (joining a change around it). Thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "StateDatabase.h"

namespace ivraserver {

class CatalogueRevision;

class NoticeBoard {
public:
    explicit NoticeBoard(StateDatabase& db) : db_(db) {}

    // Adds the notices and comments of a sample file whose ids are not on the
    // board yet; a missing file adds nothing. Checks every record first (ids
    // unique, courses and content items of the catalogue, an item of its
    // course, texts present, times numbers, every mrc_creator_thumbnail a
    // picture for which hasPicture is true) and throws CatalogueError listing
    // every problem.
    void addSample(const std::filesystem::path& file, const CatalogueRevision& catalogue,
                   const std::function<bool(const std::string&)>& hasPicture);

    // The notice of an id, or none.
    std::optional<nlohmann::json> notice(int64_t mn_id);
    // The notices of these courses created after the time (strictly), oldest first.
    nlohmann::json noticesAfter(const std::set<int64_t>& courses, double after);
    // Adds a notice under the next free mn_id and gives it.
    nlohmann::json addNotice(int64_t crs_id, const std::string& message, const std::string& created_by, double created);

    // The comments of a triple created after the time (strictly), oldest first.
    nlohmann::json comments(int64_t user_id, int64_t crs_id, int64_t mc_id, double after);
    // Adds a comment under the next free mrc_id and gives it. Its time is
    // `created`, moved just after the newest comment of the triple when it is
    // not later, so that "created after" never skips a comment.
    nlohmann::json addComment(int64_t user_id, int64_t crs_id, int64_t mc_id, const std::string& comment,
                              const std::string& created_by, const std::string& creator_thumbnail, int status,
                              double created);
    // Marks read every comment of the triple created from first to last
    // (inclusive, to the millisecond), records the request, and gives the ids
    // of the comments that were unread until now.
    std::vector<int64_t> markRead(int64_t user_id, int64_t crs_id, int64_t mc_id, double first, double last,
                                  double now);
    // Every mark-read request received, oldest first: {user_id, crs_id,
    // mc_id, first_unread_created, last_unread_created, marked, received_at}.
    nlohmann::json reads();

    // The whole board for the state file's JSON form; load() reads it back
    // (records of the same ids replaced).
    nlohmann::json toJson();
    void load(const nlohmann::json& state);

    // True when the content item belongs to the course (through the
    // course's content map or one of its lessons).
    static bool inCourse(const CatalogueRevision& catalogue, int64_t crs_id, int64_t mc_id);

private:
    StateDatabase& db_;
};

}  // namespace ivraserver
