// Notices of the account server and comments on the learner's practice
// results, kept in the core database for reading offline.
//
// The online operations need a signed-in learner with a token (NotSignedIn
// otherwise; a guest has none) and the account server (NotConfigured). They
// are the learner's own requests (the bearer token says who), sent without
// the application credentials, so that a token the server says ran out is
// refreshed on the way; they may refresh the pair or sign the learner out,
// so they write (the lock). A forced sign-out is SignedOut; a core database
// that cannot be used is Store with its path; a failed read is a failure,
// never "nothing there".
//
// Thread: the event thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "classes/models/ZindraComment.h"
#include "classes/models/ZindraNotification.h"
#include "learner/Learner.h"

namespace learner {

struct NoticeList {
    std::vector<corelib::ZindraNotification> notices;  // every stored notice, newest first
    int32_t unread = 0;
    std::optional<std::vector<corelib::ZindraNotification>> fetched;  // what a fetch brought
    bool first_fetch = false;  // the fetch was the first: only notices published from now on come
};
nlohmann::json toJson(const NoticeList& list);
nlohmann::json noticeJson(const corelib::ZindraNotification& n);

// Fetches the notices newer than the last fetch, then lists the stored ones.
void fetchNotices(Learner& learner, const ProgressFn& progress, Done<NoticeList> done);
// The stored notices only (reads; nothing is sent).
Result<NoticeList> storedNotices(Learner& learner);

struct NoticeReport {
    corelib::ZindraNotification notice;
};
nlohmann::json toJson(const NoticeReport& r);
// Fetches one notice by its id. NotFound when the server has none.
void fetchNotice(Learner& learner, int32_t mn_id, const ProgressFn& progress, Done<NoticeReport> done);

struct NoticesMarked {
    int32_t marked = 0;
    int32_t unread = 0;
};
nlohmann::json toJson(const NoticesMarked& r);
// Marks every stored notice read (writes; nothing is sent).
void markNoticesRead(Learner& learner, const ProgressFn& progress, Done<NoticesMarked> done);
// Marks one stored notice read, as the learner opens it (writes; nothing is
// sent): the notice is stored again with its read mark. marked is 1 when it
// was unread, 0 when it was read already. NotFound when no notice of that
// id is stored.
void markNoticeRead(Learner& learner, int32_t mn_id, const ProgressFn& progress, Done<NoticesMarked> done);

struct NoticesDeleted {
    std::vector<int32_t> deleted;
    size_t left = 0;
};
nlohmann::json toJson(const NoticesDeleted& r);
// Deletes stored notices (writes). Every id is looked up first: one that is
// not stored fails (NotFound, naming them) and nothing is deleted.
void deleteNotices(Learner& learner, const std::vector<int32_t>& ids, const ProgressFn& progress,
                   Done<NoticesDeleted> done);

struct CommentQuery {
    int mc_id = 0;
    int course = 0;       // default: the item's course in the catalogue on the device
    bool offline = false; // only the stored comments; nothing is sent
};
struct CommentList {
    int32_t user_id = 0;
    int crs_id = 0;
    int mc_id = 0;
    std::string title;    // the item's title ("" when the catalogue lacks it)
    std::vector<corelib::ZindraComment> comments;  // stored, newest first
    size_t unread = 0;
    size_t read_not_reported = 0;
    std::optional<std::vector<corelib::ZindraComment>> fetched;
    int32_t unread_badge = 0;
};
nlohmann::json toJson(const CommentList& list);
nlohmann::json commentJson(const corelib::ZindraComment& c);

// Fetches the new comments on an item (unless offline), then lists the
// stored ones. Failed when the item's course cannot be found.
void comments(Learner& learner, const CommentQuery& query, const ProgressFn& progress, Done<CommentList> done);

struct CommentsMarked {
    int crs_id = 0;
    int mc_id = 0;
    std::string title;
    size_t marked = 0;        // comments the report covered
    bool sent = false;        // a report went out
    bool server_told = false; // and the server took it
    size_t read_not_reported = 0;
    std::vector<corelib::ZindraComment> comments;
};
nlohmann::json toJson(const CommentsMarked& r);
// Marks an item's comments read and tells the server; when the server could
// not be told, it is told the next time (read_not_reported).
void markCommentsRead(Learner& learner, const CommentQuery& query, const ProgressFn& progress,
                      Done<CommentsMarked> done);

}  // namespace learner
