/*
 * Fetches, lists, marks and deletes the learner's notices and the comments on a content item, and
 * turns the results into JSON. The asynchronous operations go through Learner::run, which supplies
 * the lane, the lock and the handling of exceptions. An online one checks the sign-in, makes a
 * Call, arms its watch, registers for the service's event and only then sends the request. When
 * the event comes, a posted task reads the local store again and finishes with that. Local
 * operations use a connector directly and finish inside the body.
 */
#include "learner/Notices.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>

#include "classes/connectors/ConnecterSetting.h"
#include "classes/connectors/ConnecterToken.h"
#include "classes/connectors/ConnecterUser.h"
#include "classes/connectors/ConnecterZindraComment.h"
#include "classes/connectors/ConnecterZindraNotification.h"
#include "classes/events/ZindraGetCommentEvent.h"
#include "classes/events/ZindraGetNotificationEvent.h"
#include "classes/events/ZindraUpdateCommentEvent.h"
#include "classes/services/ServiceZindraComment.h"
#include "classes/services/ServiceZindraNotification.h"
#include "ivracore/classes/IvraManager.h"
#include "learner/Practice.h"
#include "learner/ServiceWatch.h"
#include "learner/StoreFaults.h"

namespace learner {

using corelib::ConnecterZindraComment;
using corelib::ConnecterZindraNotification;
using corelib::ServiceZindraComment;
using corelib::ServiceZindraNotification;
using corelib::ZindraComment;
using corelib::ZindraNotification;

namespace {

// A path, not an address: accountEndpoint joins it to the configured account server.
constexpr const char* kRefreshPath = "authentication/authentication_api/refresh_token";

// A read of a connector that failed is an error, never "nothing there".
void requireRead(const corelib::CoreConnecter& connecter, const std::string& what) {
    // Relies on lastError being empty after a good read. Ask the connector that did the read,
    // directly after it, before its result is interpreted.
    if (!connecter.lastError().empty()) throw Failure(coreStoreFailureOf(what, connecter));
}

// The learner the comments and notices belong to: the stored user. Online
// calls also need a token pair (a guest has none).
corelib::User signedInLearner(bool online) {
    corelib::ConnecterUser users;
    auto user = users.readUser();
    // Comes before the test for a missing user; the other way round, an unreadable store would be
    // reported as not signed in.
    requireRead(users, Learner::tr("Cannot read the local account data."));
    if (!user) throw Failure(ErrorKind::NotSignedIn, Learner::tr("Not signed in (run `ivra login`)."));
    if (online) {
        corelib::ConnecterToken tokens;
        // Kept in a variable so that a failed read is ruled out before the absence of a token is
        // taken to mean a guest.
        const bool hasToken = tokens.getToken().has_value();
        requireRead(tokens, Learner::tr("Cannot read the local account data."));
        if (!hasToken)
            throw Failure(ErrorKind::NotSignedIn,
                          Learner::tr("Notices and comments come from the account server: sign in with your "
                                      "name (`ivra login NAME`); a guest has none."));
    }
    return *user;
}

// One call of a service of the core library, kept alive until its outcome.
template <class Service, class T>
struct Call : std::enable_shared_from_this<Call<Service, T>> {
    // A reference, so the Learner must outlive the Call and the tasks it posts.
    Learner& learner;
    Completion<T> done;
    std::unique_ptr<Service> service;
    std::unique_ptr<ServiceWatch> watch;

    Call(Learner& l, Completion<T> d) : learner(l), done(std::move(d)) {
        // accountEndpoint throws when no account server is configured. The Call is made inside the
        // body given to run, which turns that into the operation's result.
        service = std::make_unique<Service>("", learner.accountEndpoint(kRefreshPath));
    }
    // Not part of the constructor, because shared_from_this works only once a shared_ptr owns the
    // object. Call it before sending the request, so that a failure during sending is already
    // watched.
    void arm() {
        auto self = this->shared_from_this();
        // The callback holds the Call and the Call holds the watch. This cycle keeps the Call
        // alive after the body has returned, and end breaks it by resetting the watch.
        watch = std::make_unique<ServiceWatch>(learner, *service, [self](Error e) { self->end(std::move(e)); });
    }
    void end(Result<T> r) {
        // The Completion delivers only the first result, so a failure from the watch and an answer
        // from the service may both arrive here.
        done(std::move(r));
        // end may be running inside a callback of the watch or the service. Freeing them here
        // would destroy the function being executed, so this waits for a later turn of the loop;
        // self keeps the Call alive until then.
        learner.loop().post([self = this->shared_from_this()] {
            // The watch goes first because it was built on a reference to the service.
            self->watch.reset();
            self->service.reset();
        });
    }
    // Runs then on the loop, its exceptions being the failure.
    void later(std::function<Result<T>()> then) {
        // Lets the service's event handler return before the store is read and the result
        // delivered. If the watch reports a failure in between, that result stands and this one is
        // ignored.
        auto self = this->shared_from_this();
        learner.loop().post([self, then] {
            // The body has long returned when this runs, so the handler in Learner::run no longer
            // covers it. An exception has to become the result here or the operation would stay
            // without one.
            try {
                self->end(then());
            } catch (const std::exception& e) {
                self->end(failureOf(e));
            }
        });
    }
};

std::vector<ZindraNotification> noticesOf(ConnecterZindraNotification& store) {
    auto list = store.getZindraNotifications();
    // After this check an empty list really means that there are no notices.
    requireRead(store, Learner::tr("Cannot read the notices."));
    return list;
}

int32_t unreadOf(ConnecterZindraNotification& store) {
    const int32_t unread = store.getNumberOfUnreadNotification();
    // Likewise, a 0 that passes here is a count and not a failed read.
    requireRead(store, Learner::tr("Cannot read the notices."));
    return unread;
}

// Either read throws on failure, so a list without its unread count is not returned.
NoticeList listNotices() {
    ConnecterZindraNotification store;
    NoticeList list;
    list.notices = noticesOf(store);
    list.unread = unreadOf(store);
    return list;
}

nlohmann::json noticesJson(const std::vector<ZindraNotification>& notices) {
    // Made an array explicitly: a default json value is null, and an empty list would be written
    // as null instead of [].
    nlohmann::json list = nlohmann::json::array();
    for (const auto& n : notices) list.push_back(noticeJson(n));
    return list;
}

nlohmann::json commentsJson(const std::vector<ZindraComment>& comments) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& c : comments) list.push_back(commentJson(c));
    return list;
}

}  // namespace

nlohmann::json noticeJson(const ZindraNotification& n) {
    // The elements are pairs that start with a string, so the library builds an object from them.
    // Besides the stored time, the reader gets the text that the notice makes of it.
    return {{"mn_id", n.mn_id},
            {"crs_id", n.crs_id},
            {"mn_message", n.mn_message},
            {"mn_created", n.mn_created},
            {"mn_created_string", n.mn_created_string()},
            {"mn_created_by", n.mn_created_by},
            {"mn_readed", n.mn_readed}};
}

nlohmann::json toJson(const NoticeList& list) {
    nlohmann::json doc = {{"notices", noticesJson(list.notices)}, {"unread", list.unread}};
    // fetched is present only after a fetch. A fetch that brought nothing still gives an empty
    // "fetched" list, which tells it from a plain listing of the store.
    if (list.fetched) {
        doc["fetched"] = noticesJson(*list.fetched);
        doc["first_fetch"] = list.first_fetch;
    }
    return doc;
}

void fetchNotices(Learner& learner, const ProgressFn& progress, Done<NoticeList> done) {
    // The terms are: writes, so the folder's lock is taken; the lock wait of the settings; and
    // create the data folder when it is missing. The other writing operations below use the same
    // three.
    learner.run<NoticeList>({true, Learner::LockWait::Setting, true}, progress, [&learner](Completion<NoticeList> finish) {
        const corelib::User user = signedInLearner(true);
        corelib::ConnecterSetting settings;
        // True when no earlier fetch has left its timestamp. Read before the request, so that this
        // fetch cannot influence the answer.
        const bool firstFetch = !settings.getProperty(ConnecterZindraNotification::LATEST_GET_TIMESTAMP_KEY);
        requireRead(settings, Learner::tr("Cannot read the notices."));
        const std::string address = learner.accountEndpoint(ServiceZindraNotification::LATEST_NOTIFICATION_PATH);
        auto call = std::make_shared<Call<ServiceZindraNotification, NoticeList>>(learner, finish);
        call->arm();
        // A plain pointer is enough: the handler lives in the service, which the Call owns, and
        // the armed watch keeps the Call alive. A shared pointer here would add a second cycle.
        Call<ServiceZindraNotification, NoticeList>* c = call.get();
        call->service->template on<corelib::ZindraGetNotificationEvent>(
            corelib::ZindraGetNotificationEvent::RESULT, [c, firstFetch](const corelib::ZindraGetNotificationEvent& e) {
                // Copied out of the event, which is only a reference for the length of this
                // handler, while the task runs later.
                auto fetched = e.zindraNotification;
                c->later([fetched, firstFetch]() -> Result<NoticeList> {
                    // Read from the store after the service has reported, so notices and unread
                    // show the state after the fetch, while fetched holds only what the event
                    // carried.
                    NoticeList list = listNotices();
                    list.fetched = fetched;
                    list.first_fetch = firstFetch;
                    return list;
                });
            });
        call->service->getLatestZindraNotificationByUser("", "", user.user_id(), address);
    }, std::move(done));
}

Result<NoticeList> storedNotices(Learner&) {
    // Runs without a lane or a lock, so no run stands around it to catch exceptions; they are
    // turned into the result here.
    try {
        return listNotices();
    } catch (const std::exception& e) {
        return failureOf(e);
    }
}

nlohmann::json toJson(const NoticeReport& r) {
    // Id 0 marks a report that was never filled, which becomes an empty object instead of a notice
    // made of default values.
    if (r.notice.mn_id == 0) return nlohmann::json::object();
    return {{"notice", noticeJson(r.notice)}};
}

void fetchNotice(Learner& learner, int32_t mn_id, const ProgressFn& progress, Done<NoticeReport> done) {
    learner.run<NoticeReport>({true, Learner::LockWait::Setting, true}, progress, [&learner, mn_id](Completion<NoticeReport> finish) {
        // Called for its checks alone: the request goes by the notice's id and does not need the
        // user.
        signedInLearner(true);
        const std::string address = learner.accountEndpoint(ServiceZindraNotification::NOTIFICATION_BY_ID_PATH);
        auto call = std::make_shared<Call<ServiceZindraNotification, NoticeReport>>(learner, finish);
        call->arm();
        Call<ServiceZindraNotification, NoticeReport>* c = call.get();
        call->service->template on<corelib::ZindraGetNotificationEvent>(
            corelib::ZindraGetNotificationEvent::RESULT, [c, mn_id](const corelib::ZindraGetNotificationEvent& e) {
                auto fetched = e.zindraNotification;
                c->later([fetched, mn_id]() -> Result<NoticeReport> {
                    // An answer without a notice is a successful request but not a found notice,
                    // so it becomes NotFound with the id in the message. When there are notices,
                    // the first one is the result.
                    if (fetched.empty())
                        return Error(ErrorKind::NotFound, Learner::tr("The server has no notice with this id.") + " (" +
                                                              std::to_string(mn_id) + ")");
                    return NoticeReport{fetched.front()};
                });
            });
        call->service->getOnlineZindraNotificationById("", "", mn_id, address);
    }, std::move(done));
}

nlohmann::json toJson(const NoticesMarked& r) { return {{"marked", r.marked}, {"unread", r.unread}}; }

void markNoticesRead(Learner& learner, const ProgressFn& progress, Done<NoticesMarked> done) {
    learner.run<NoticesMarked>({true, Learner::LockWait::Setting, true}, progress, [](Completion<NoticesMarked> finish) {
        ConnecterZindraNotification store;
        // Has to be read before the marking, since afterwards the number that was changed can no
        // longer be told from the store.
        const int32_t before = unreadOf(store);
        if (!store.markAllAsRead())
            return finish(coreStoreFailureOf(Learner::tr("Cannot mark the notices."), store));
        // marked is the unread count from before, and unread is counted afresh. With 3 unread
        // notices and nothing left over, the result is marked 3, unread 0.
        finish(NoticesMarked{before, unreadOf(store)});
    }, std::move(done));
}

void markNoticeRead(Learner& learner, int32_t mn_id, const ProgressFn& progress, Done<NoticesMarked> done) {
    learner.run<NoticesMarked>({true, Learner::LockWait::Setting, true}, progress, [mn_id](Completion<NoticesMarked> finish) {
        ConnecterZindraNotification store;
        std::optional<ZindraNotification> notice = store.getZindraNotificationById(mn_id);
        // Checked before the test for a missing notice, so that a failed read is not reported as
        // an unknown id.
        requireRead(store, Learner::tr("Cannot read the notices."));
        if (!notice)
            return finish(Error(ErrorKind::NotFound,
                                Learner::tr("No stored notice with this id.") + " (" + std::to_string(mn_id) + ")"));
        // Remembered before the flag is changed below, because the result depends on the earlier
        // state.
        const bool wasUnread = !notice->mn_readed;
        // A notice that was already read is not written again; the operation succeeds with marked
        // 0.
        if (wasUnread) {
            notice->mn_readed = true;
            // The stored record goes back whole, with only its read flag changed.
            if (!store.insertNotification({*notice}))
                return finish(coreStoreFailureOf(Learner::tr("Cannot mark the notices."), store));
        }
        finish(NoticesMarked{wasUnread ? 1 : 0, unreadOf(store)});
    }, std::move(done));
}

nlohmann::json toJson(const NoticesDeleted& r) { return {{"deleted", r.deleted}, {"left", r.left}}; }

void deleteNotices(Learner& learner, const std::vector<int32_t>& ids, const ProgressFn& progress,
                   Done<NoticesDeleted> done) {
    learner.run<NoticesDeleted>({true, Learner::LockWait::Setting, true}, progress, [ids](Completion<NoticesDeleted> finish) {
        ConnecterZindraNotification store;
        // The ids on the device, against which the request is checked and from which the remaining
        // count is worked out.
        std::set<int32_t> storedIds;
        for (const auto& n : noticesOf(store)) storedIds.insert(n.mn_id);
        std::vector<ZindraNotification> doomed;
        std::string missing;
        // The set sorts the ids and drops duplicates: 7, 3, 7 becomes 3, 7. Without it a repeated
        // id would be listed twice in deleted and subtracted twice from left.
        for (int32_t id : std::set<int32_t>(ids.begin(), ids.end())) {
            // A known id becomes a record with the id alone filled in, so the deletion has nothing
            // but the id to go by. Unknown ids are collected, so that the error names all of them:
            // with 1, 2, 3 stored, a request for 3, 8, 9 reports "8, 9".
            if (storedIds.count(id))
                doomed.push_back(ZindraNotification(id, 0, {}, 0, {}, false));
            else
                missing += (missing.empty() ? "" : ", ") + std::to_string(id);
        }
        // A wrong id stops the operation before anything is deleted.
        if (!missing.empty())
            return finish(Error(ErrorKind::NotFound, Learner::tr("No stored notice with this id.") + " (" + missing + ")"));
        if (!store.deleteZindraNotification(doomed))
            return finish(coreStoreFailureOf(Learner::tr("Cannot delete the notices."), store));
        NoticesDeleted r;
        for (const auto& n : doomed) r.deleted.push_back(n.mn_id);
        // Cannot fall below zero, because the ids in doomed are distinct and all come from
        // storedIds: 5 stored and 2 deleted leave 3.
        r.left = storedIds.size() - doomed.size();
        finish(r);
    }, std::move(done));
}

// --- comments ---

namespace {

// crs_id is 0 while the course is unknown; itemOf does not return an item in that state. The title
// stays empty when there is no catalogue to ask.
struct Item {
    int mc_id = 0;
    int crs_id = 0;
    std::string title;
};

// The content item of the comments: its course (the query's, else the
// catalogue on the device) and its title when the catalogue knows it.
Item itemOf(Learner& learner, const CommentQuery& q) {
    Item item{q.mc_id, q.course, {}};
    // Returns before startCore, which would throw for the missing store. Comments can thus be used
    // with a given course on a device that has never been set up.
    if (q.course > 0 && !std::filesystem::exists(learner.appDatabase()))
        return item;  // the course is given, and there is no catalogue to name the item
    // Without create, so a missing store is a failure here: it is reached without a database only
    // when the query gave no course.
    learner.startCore();
    item.title = ivracore::IvraManager().getIvraById(q.mc_id).mc_title;
    // A course given by the query is kept: with course 12, crs_id stays 12 and the catalogue adds
    // only the title.
    if (item.crs_id == 0) item.crs_id = courseOf(q.mc_id);
    // Without a course the comments cannot be looked up or requested, so the operation ends here.
    if (item.crs_id == 0)
        throw Failure(ErrorKind::Failed, Learner::tr("This content item is not in the catalogue on this device: run "
                                                     "`ivra sync`, or give its course with --course.") +
                                             " (" + std::to_string(q.mc_id) + ")");
    return item;
}

std::vector<ZindraComment> storedComments(int user_id, const Item& item) {
    ConnecterZindraComment store;
    auto comments = store.getOfflineComments(user_id, item.crs_id, item.mc_id);
    requireRead(store, Learner::tr("Cannot read the comments."));
    // Newest first. The stable sort keeps comments of the same time in the order the store gave
    // them, so repeated listings agree.
    std::stable_sort(comments.begin(), comments.end(),
                     [](const ZindraComment& a, const ZindraComment& b) { return a.mrc_created > b.mrc_created; });
    return comments;
}

size_t countStatus(const std::vector<ZindraComment>& comments, int32_t status) {
    return static_cast<size_t>(std::count_if(comments.begin(), comments.end(),
                                             [&](const ZindraComment& c) { return c.mrc_status == status; }));
}

CommentList listComments(int32_t user_id, const Item& item) {
    CommentList list;
    list.user_id = user_id;
    list.crs_id = item.crs_id;
    list.mc_id = item.mc_id;
    list.title = item.title;
    list.comments = storedComments(user_id, item);
    // Both counts are taken from the list just read, so they agree with the comments returned.
    // Comments of another status enter neither: of 5 comments with 2 unread and 1 unreported, the
    // other 2 appear only in the list.
    list.unread = countStatus(list.comments, ZindraComment::STATUS_UNREAD);
    list.read_not_reported = countStatus(list.comments, ZindraComment::STATUS_UNREPORTED);
    return list;
}

}  // namespace

// The creation time is multiplied by 1000.0 for its text form. Working in floating point matters:
// 1700000000 becomes 1700000000000, which a 32-bit integer cannot hold.
nlohmann::json commentJson(const ZindraComment& c) {
    return {{"mrc_id", c.mrc_id},
            {"user_id", c.user_id},
            {"crs_id", c.crs_id},
            {"mc_id", c.mc_id},
            {"mrc_comment", c.mrc_comment},
            {"mrc_status", c.mrc_status},
            {"mrc_created", c.mrc_created},
            {"mrc_created_string", ZindraNotification::DATE_COMMON_FORMATTER.format(c.mrc_created * 1000.0)},
            {"mrc_created_by", c.mrc_created_by},
            {"mrc_creator_thumbnail", c.mrc_creator_thumbnail}};
}

nlohmann::json toJson(const CommentList& l) {
    // Item id 0 marks a list that was never filled and gives an empty object.
    if (l.mc_id == 0) return nlohmann::json::object();
    nlohmann::json doc = {{"user_id", l.user_id},   {"crs_id", l.crs_id},   {"mc_id", l.mc_id},
                          {"comments", commentsJson(l.comments)},           {"unread", l.unread},
                          {"read_not_reported", l.read_not_reported}};
    // Present only after an online read. unreadBadge is the number that came with the service's
    // event, whereas unread above is counted from the stored comments, so the two may differ.
    if (l.fetched) {
        doc["fetched"] = commentsJson(*l.fetched);
        doc["unreadBadge"] = l.unread_badge;
    }
    return doc;
}

void comments(Learner& learner, const CommentQuery& q, const ProgressFn& progress, Done<CommentList> done) {
    // An offline read neither writes nor creates the folder, so it runs without the folder's lock.
    // It still takes its turn in the main lane.
    const Learner::Terms terms{!q.offline, Learner::LockWait::Setting, !q.offline};
    learner.run<CommentList>(terms, progress, [&learner, q](Completion<CommentList> finish) {
        // Offline, a stored user is enough, so a guest without a token can list what is on the
        // device.
        const corelib::User user = signedInLearner(!q.offline);
        const Item item = itemOf(learner, q);
        // Ends the operation from the store alone: no Call is made and fetched stays unset.
        if (q.offline) return finish(listComments(user.user_id(), item));
        auto call = std::make_shared<Call<ServiceZindraComment, CommentList>>(learner, finish);
        call->arm();
        Call<ServiceZindraComment, CommentList>* c = call.get();
        const int32_t user_id = user.user_id();
        call->service->template on<corelib::ZindraGetCommentEvent>(
            corelib::ZindraGetCommentEvent::RESULT, [c, user_id, item](const corelib::ZindraGetCommentEvent& e) {
                // The list and the badge are copied because the event is gone by the time the task
                // runs.
                auto fetched = e.comments;
                const int32_t badge = e.unreadBadge;
                c->later([user_id, item, fetched, badge]() -> Result<CommentList> {
                    // Read again after the service's answer, so the list and its counts show the
                    // store as it is then.
                    CommentList list = listComments(user_id, item);
                    list.fetched = fetched;
                    list.unread_badge = badge;
                    return list;
                });
            });
        call->service->getOnlineAllResultComments("", "", user_id, item.crs_id, item.mc_id,
                                                  learner.accountEndpoint(ServiceZindraComment::COMMENTS_PATH));
    }, std::move(done));
}

nlohmann::json toJson(const CommentsMarked& r) {
    // Id 0 means that no item was worked on, as for the comment list.
    if (r.mc_id == 0) return nlohmann::json::object();
    return {{"crs_id", r.crs_id},     {"mc_id", r.mc_id},
            {"marked", r.marked},     {"sent", r.sent},
            {"server_told", r.server_told}, {"read_not_reported", r.read_not_reported},
            {"comments", commentsJson(r.comments)}};
}

void markCommentsRead(Learner& learner, const CommentQuery& q, const ProgressFn& progress, Done<CommentsMarked> done) {
    learner.run<CommentsMarked>({true, Learner::LockWait::Setting, true}, progress, [&learner, q](Completion<CommentsMarked> finish) {
        const corelib::User user = signedInLearner(true);
        const Item item = itemOf(learner, q);
        // What this report covers: the comments not yet acknowledged by the server.
        const auto was = storedComments(user.user_id(), item);
        // Counts whatever is not yet STATUS_READ, so comments read here but still unreported are
        // included. Of 6 comments with 2 in that status, 4 are covered. Taken before the request,
        // which may change the statuses.
        const size_t before = was.size() - countStatus(was, ZindraComment::STATUS_READ);
        auto call = std::make_shared<Call<ServiceZindraComment, CommentsMarked>>(learner, finish);
        call->arm();
        Call<ServiceZindraComment, CommentsMarked>* c = call.get();
        const int32_t user_id = user.user_id();
        call->service->template on<corelib::ZindraUpdateCommentEvent>(
            corelib::ZindraUpdateCommentEvent::UPDATED, [c, user_id, item, before](const corelib::ZindraUpdateCommentEvent&) {
                // Asked at the moment of the event and carried as a value, so the posted task
                // needs nothing from the watch.
                const bool sent = c->watch->sent();
                c->later([user_id, item, before, sent]() -> Result<CommentsMarked> {
                    CommentsMarked r;
                    r.crs_id = item.crs_id;
                    r.mc_id = item.mc_id;
                    r.title = item.title;
                    r.marked = before;
                    r.sent = sent;
                    // The statuses are read back instead of assumed; what is still unreported
                    // after the call shows here.
                    r.comments = storedComments(user_id, item);
                    r.read_not_reported = countStatus(r.comments, ZindraComment::STATUS_UNREPORTED);
                    // Both conditions are needed. A request that was sent but left one comment
                    // unreported gives false, and so does a run that sent nothing, even when no
                    // comment is waiting.
                    r.server_told = sent && r.read_not_reported == 0;
                    return r;
                });
            });
        // Sent last, when the watch is armed and the handler registered, so that neither an early
        // failure nor an early answer is missed.
        call->service->markAllCommentAsRead("", "", user_id, item.crs_id, item.mc_id,
                                            learner.accountEndpoint(ServiceZindraComment::UPDATE_COMMENTS_PATH));
    }, std::move(done));
}

}  // namespace learner
