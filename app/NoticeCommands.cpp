// notices, notice, comments: the notices of the account server and the
// comments written on the learner's practice results, through the notice and
// comment services of the core library, kept in the core database for
// reading offline.
//
//   ivra notices                 fetches the notices newer than the last
//                                fetch, then lists every stored notice,
//                                newest first, in local time (* unread),
//                                with the unread count
//   ivra notices --offline       the listing only
//   ivra notice ID               fetches one notice by its id and shows it
//   ivra notices read --all      marks every stored notice read
//   ivra notices delete ID...    deletes stored notices
//   ivra comments ITEM [--course N] [--offline]
//                                fetches the new comments on a content item
//                                (its course taken from the catalogue on the
//                                device), lists the stored ones and how many
//                                of the new ones are unread
//   ivra comments ITEM read      marks them read and tells the server; says
//                                when the server could not be told (it is
//                                told the next time)
//
// The online commands need a signed-in learner with a token (`ivra login`)
// and the account server's address (--account-server, IVRA_ACCOUNT_SERVER,
// account_server in ivra.conf); every call passes the full address of its
// endpoint. They are the learner's own requests (the bearer token says who),
// sent without the application credentials, so that a token the server says
// ran out is refreshed on the way. A forced sign-out exits 1 with a clear
// message; a core database that cannot be used exits 3 with its path; a
// failed read is never shown as "nothing there".
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "CliError.h"
#include "Commands.h"
#include "ServiceOutcome.h"
#include "Terminal.h"
#include "classes/connectors/ConnecterSetting.h"
#include "classes/connectors/ConnecterToken.h"
#include "classes/connectors/ConnecterUser.h"
#include "classes/connectors/ConnecterZindraComment.h"
#include "classes/connectors/ConnecterZindraNotification.h"
#include "classes/events/ZindraGetCommentEvent.h"
#include "classes/events/ZindraGetNotificationEvent.h"
#include "classes/events/ZindraUpdateCommentEvent.h"
#include "classes/models/User.h"
#include "classes/services/ServiceZindraComment.h"
#include "classes/services/ServiceZindraNotification.h"
#include "ivracore/classes/IvraManager.h"
#include "platform/Files.h"

namespace ivracli {

namespace {

using corelib::ConnecterZindraComment;
using corelib::ConnecterZindraNotification;
using corelib::ServiceZindraComment;
using corelib::ServiceZindraNotification;
using corelib::ZindraComment;
using corelib::ZindraNotification;

// Both services get this path through endpoint() as their second constructor argument, so each can
// renew a token the server reports as run out.
constexpr const char* kRefreshPath = "authentication/authentication_api/refresh_token";

const Terminal& term() { return Terminal::instance(); }

// The address of an account server endpoint.
std::string endpoint(const Session& session, const char* path) {
    // An empty address ends the command here, before a request goes to a half-built address. The
    // message names the config file path so that the learner knows where to put the setting.
    if (session.config.account_server.empty())
        throw CliError(EXIT_STORE, "Not configured: the account server address (--account-server, "
                                   "IVRA_ACCOUNT_SERVER); or put account_server in " +
                                       session.config.configFile().string() + ".");
    // The two parts are joined as they are, with no separator added. kRefreshPath has no leading
    // slash, so the slash between them has to come from account_server.
    return session.config.account_server + path;
}

// A read of a connector that failed is an error, never "nothing there".
void requireRead(const corelib::CoreConnecter& connecter, const std::string& what) {
    // Works on the error left by the connector's last operation, so it has to be called right
    // after the read it guards, on the same connector object and before the result is used.
    if (!connecter.lastError().empty()) coreStoreFailure(what, connecter.lastError());
}

// The learner the comments and notices belong to: the stored user. Online
// calls also need a token pair (a guest has none).
corelib::User learner(bool online) {
    // The order of checks matters: an empty result can mean that nobody is signed in or that the
    // read failed. requireRead settles the second case first, so a broken database is not reported
    // as "Not signed in".
    corelib::ConnecterUser users;
    auto user = users.readUser();
    requireRead(users, Session::tr("Cannot read the local account data."));
    if (!user) throw CliError(EXIT_FAILED, Session::tr("Not signed in (run `ivra login`)."), nlohmann::json{{"signed_in", false}});
    if (online) {
        corelib::ConnecterToken tokens;
        // Only the presence of a token pair is looked at, not whether it has run out; an old token
        // still passes here and is dealt with during the request.
        const bool hasToken = tokens.getToken().has_value();
        requireRead(tokens, Session::tr("Cannot read the local account data."));
        // The JSON details tell this case from the one above: signed_in is true together with
        // guest, so a script can see that an account exists but has no token.
        if (!hasToken)
            throw CliError(EXIT_FAILED,
                           Session::tr("Notices and comments come from the account server: sign in with your "
                                       "name (`ivra login NAME`); a guest has none."),
                           {{"signed_in", true}, {"guest", true}});
    }
    return *user;
}

// --- notices ---

nlohmann::json noticeJson(const ZindraNotification& n) {
    // Gives the creation time twice, as the raw mn_created and as readable text, so scripts can
    // sort on the number without parsing the string.
    return {{"mn_id", n.mn_id},
            {"crs_id", n.crs_id},
            {"mn_message", n.mn_message},
            {"mn_created", n.mn_created},
            {"mn_created_string", n.mn_created_string()},
            {"mn_created_by", n.mn_created_by},
            {"mn_readed", n.mn_readed}};
}

// Starts from an explicit array so that no notices come out as [] and not as null.
nlohmann::json noticesJson(const std::vector<ZindraNotification>& notices) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& n : notices) list.push_back(noticeJson(n));
    return list;
}

void printNotice(Session& session, const ZindraNotification& n) {
    // Both marks are two columns wide, which keeps read and unread notices aligned. The colour is
    // applied to the unread mark alone.
    const std::string mark = n.mn_readed ? "  " : term().yellow("* ");
    session.out() << mark << Terminal::pad("#" + std::to_string(n.mn_id), 6) << term().dim(n.mn_created_string())
                  << "  " << term().dim(Session::tr("course") + " " + std::to_string(n.crs_id)) << "  "
                  << (n.mn_created_by.empty() ? "" : term().bold(n.mn_created_by) + ": ") << n.mn_message << "\n";
}

// Every stored notice, newest first; a failed read is an error.
std::vector<ZindraNotification> storedNotices(ConnecterZindraNotification& notices) {
    // The order comes from the connector as it is; unlike storedComments, nothing is sorted here.
    auto list = notices.getZindraNotifications();
    requireRead(notices, Session::tr("Cannot read the notices."));
    return list;
}

// The count is a query of its own and not derived from the list, so it needs its own check: a
// failed query must not pass as zero unread.
int32_t unreadNotices(ConnecterZindraNotification& notices) {
    const int32_t unread = notices.getNumberOfUnreadNotification();
    requireRead(notices, Session::tr("Cannot read the notices."));
    return unread;
}

// Runs one fetch of the notice service and gives the notices of the reply.
std::vector<ZindraNotification> fetchNotices(Session& session,
                                             const std::function<void(ServiceZindraNotification&)>& call) {
    // The caller supplies the request itself as a function, so the latest notices and a single
    // notice share the same event handling and error reporting.
    ServiceZindraNotification service("", endpoint(session, kRefreshPath));
    ServiceOutcome outcome(service);
    std::vector<ZindraNotification> fetched;
    // Registered before the call so that a reply delivered while the call runs is not missed. The
    // handler holds references to fetched and outcome, so it must not fire after this function has
    // returned.
    service.on<corelib::ZindraGetNotificationEvent>(corelib::ZindraGetNotificationEvent::RESULT,
                                                    [&](const corelib::ZindraGetNotificationEvent& e) {
                                                        fetched = e.zindraNotification;
                                                        // Set even when the reply holds no notices: an empty
                                                        // answer is a success with an empty vector, and the
                                                        // caller decides what that means.
                                                        outcome.done = true;
                                                    });
    call(service);
    // Has to follow the call, since it judges what the handlers recorded. The vector is handed
    // back only when settle returns normally.
    outcome.settle(session, Session::tr("Fetching the notices"));
    return fetched;
}

// A null fetched means that no fetch took place: the JSON then leaves out "fetched" and
// "first_fetch", and the text leaves out the line on new notices. firstFetch is looked at only
// when fetched is set.
void listNotices(Session& session, const std::vector<ZindraNotification>* fetched, bool firstFetch) {
    ConnecterZindraNotification store;
    // Both reads are finished before anything is printed, so a failing database does not leave
    // half a listing or broken JSON on the output.
    const auto notices = storedNotices(store);
    const int32_t unread = unreadNotices(store);
    if (session.json) {
        nlohmann::json doc = {{"notices", noticesJson(notices)}, {"unread", unread}};
        if (fetched) {
            doc["fetched"] = noticesJson(*fetched);
            doc["first_fetch"] = firstFetch;
        }
        session.printJson(doc);
        return;
    }
    auto& out = session.out();
    if (fetched) {
        // Counts the notices of the reply, while the listing below comes from the database. A
        // fetch that brought nothing still prints 0, which shows that the server was asked.
        out << term().green(Session::tr("New notices from the server") + ": " + std::to_string(fetched->size())) << "\n";
        if (firstFetch)
            out << term().dim(Session::tr("This was the first fetch: notices published from now on arrive here; "
                                          "an earlier one is fetched by its id (`ivra notice ID`)."))
                << "\n";
    }
    if (notices.empty()) {
        out << Session::tr("No notices.") << "\n";
        return;
    }
    out << term().bold(Session::tr("Notices")) << "  " << notices.size() << ", " << Session::tr("unread") << " "
        << unread << "\n";
    for (const auto& n : notices) printNotice(session, n);
}

void runNotices(Session& session, bool offline) {
    // The offline listing returns before the lock, the learner check and the address check, so it
    // works without a sign-in or a configured server.
    if (offline) {
        listNotices(session, nullptr, false);
        return;
    }
    // A fetch may refresh the token pair or sign the learner out: it writes.
    session.lockForCoreWrite();
    const corelib::User user = learner(true);
    corelib::ConnecterSetting settings;
    // Taken before the fetch, because the stored timestamp marks an earlier fetch and could exist
    // once this one is done. No value means that this is the first.
    const bool firstFetch = !settings.getProperty(ConnecterZindraNotification::LATEST_GET_TIMESTAMP_KEY);
    // A failed read would also give no value and be mistaken for a first fetch, hence the check
    // before firstFetch is used.
    requireRead(settings, Session::tr("Cannot read the notices."));
    // Resolved ahead of the service call so that a missing address is reported before a request is
    // started.
    const std::string address = endpoint(session, ServiceZindraNotification::LATEST_NOTIFICATION_PATH);
    // Capturing by reference is sound here because fetchNotices runs the function before it
    // returns, while user and address are still alive.
    const auto fetched = fetchNotices(session, [&](ServiceZindraNotification& s) {
        s.getLatestZindraNotificationByUser("", "", user.user_id(), address);
    });
    listNotices(session, &fetched, firstFetch);
}

void runNotice(Session& session, int32_t mn_id) {
    session.lockForCoreWrite();
    // Called for its checks alone: a missing user or a guest without a token ends the command
    // here. The user itself is not needed, as the request goes by the notice id.
    learner(true);
    const std::string address = endpoint(session, ServiceZindraNotification::NOTIFICATION_BY_ID_PATH);
    const auto fetched = fetchNotices(
        session, [&](ServiceZindraNotification& s) { s.getOnlineZindraNotificationById("", "", mn_id, address); });
    // The request went through but the reply was empty. front() below relies on this check, since
    // calling it on an empty vector is undefined.
    if (fetched.empty())
        throw CliError(EXIT_FAILED, Session::tr("The server has no notice with this id.") + " (" +
                                        std::to_string(mn_id) + ")");
    const ZindraNotification& n = fetched.front();
    // What is shown comes from the server's reply and not from the database, so the command asks
    // the server even for a notice that is already stored.
    if (session.json) {
        session.printJson({{"notice", noticeJson(n)}});
        return;
    }
    auto& out = session.out();
    out << term().bold(Session::tr("Notice") + " #" + std::to_string(n.mn_id)) << "  "
        << term().dim(n.mn_created_string() + "  " + Session::tr("course") + " " + std::to_string(n.crs_id)) << "\n";
    if (!n.mn_created_by.empty()) out << "  " << Terminal::pad(Session::tr("From"), 8) << n.mn_created_by << "\n";
    out << "  " << n.mn_message << "\n";
}

void runNoticesRead(Session& session, bool all) {
    // Refused before the lock is taken and the database touched. Marking everything has to be
    // asked for explicitly.
    if (!all) throw CliError(EXIT_USAGE, "notices read: give --all (every stored notice).");
    session.lockForCoreWrite();
    ConnecterZindraNotification store;
    // The count has to be taken before marking, as it is the number reported as "marked". With 3
    // unread notices this gives 3, and the count afterwards is normally 0. No learner check is
    // made: the work is on the local database.
    const int32_t before = unreadNotices(store);
    if (!store.markAllAsRead()) coreStoreFailure(Session::tr("Cannot mark the notices."), store.lastError());
    // Counted again from the database and not assumed to be 0, so the JSON reports what is really
    // stored.
    const int32_t unread = unreadNotices(store);
    if (session.json) {
        session.printJson({{"marked", before}, {"unread", unread}});
        return;
    }
    session.out() << term().green(Session::tr("All notices marked as read.")) << "  (" << before << ")\n";
}

// Splits the ids into stored and unknown ones before deleting, so that the counts reported are
// those of notices that existed. An unknown id is reported but does not fail the command.
void runNoticesDelete(Session& session, const std::vector<int32_t>& ids) {
    session.lockForCoreWrite();
    ConnecterZindraNotification store;
    std::set<int32_t> storedIds;
    for (const auto& n : storedNotices(store)) storedIds.insert(n.mn_id);
    std::vector<ZindraNotification> doomed;
    std::vector<int32_t> missing;
    // Going through a set drops repeated ids and sorts them. With notices 3 and 5 stored, the ids
    // 7 3 7 give doomed = {3} and missing = {7}, and one notice is left.
    for (int32_t id : std::set<int32_t>(ids.begin(), ids.end())) {
        if (storedIds.count(id))
            doomed.push_back(ZindraNotification(id, 0, {}, 0, {}, false));
        else
            missing.push_back(id);
    }
    // Also called when doomed is empty, so with only unknown ids the command still goes through
    // the store and reports a failure there.
    if (!store.deleteZindraNotification(doomed)) coreStoreFailure(Session::tr("Cannot delete the notices."), store.lastError());
    if (session.json) {
        nlohmann::json deleted = nlohmann::json::array();
        for (const auto& n : doomed) deleted.push_back(n.mn_id);
        // The subtraction cannot wrap below zero: each doomed id is distinct and was found in
        // storedIds. With 5 stored and 2 deleted, "left" is 3.
        session.printJson({{"deleted", deleted}, {"not_stored", missing}, {"left", storedIds.size() - doomed.size()}});
        return;
    }
    auto& out = session.out();
    out << term().green(Session::tr("Notices deleted") + ": " + std::to_string(doomed.size())) << "\n";
    if (!missing.empty()) {
        std::string list;
        // The separator goes in front of every id but the first, giving for example "4, 9".
        for (int32_t id : missing) list += (list.empty() ? "" : ", ") + std::to_string(id);
        out << term().yellow(Session::tr("Not stored") + ": " + list) << "\n";
    }
}

// --- comments ---

struct CommentOptions {
    int mc_id = 0;
    // 0 means that no course was given; itemOf then looks it up in the catalogue.
    int course = 0;
    bool offline = false;
};

// The content item of the comments: its course (the option, else the
// catalogue on the device) and its title when the catalogue knows it.
struct Item {
    int mc_id = 0;
    // 0 only while the course is unknown; itemOf throws rather than return an item with 0, so the
    // comment queries can rely on it.
    int crs_id = 0;
    std::string title;
};

// A course given by option wins over the catalogue, which is then used for the title alone.
// Without the option the catalogue has to know the item, or the command ends with an error.
Item itemOf(Session& session, const CommentOptions& o) {
    Item item{o.mc_id, o.course, {}};
    // With a course given, the catalogue is optional: when its database file does not exist, the
    // core is not started and the item stays without a title. Without a course this shortcut is
    // not taken, since the lookup below is needed.
    if (o.course > 0 && !platform::files::exists(session.config.data_dir / (std::string(Session::DB_NAME) + ".db")))
        return item;  // the course is given, and there is no catalogue to name the item
    // Has to come before the catalogue reads below.
    session.startCore(false);
    item.title = ivracore::IvraManager().getIvraById(o.mc_id).mc_title;
    if (item.crs_id == 0) item.crs_id = courseOf(session, o.mc_id);
    if (item.crs_id == 0)
        throw CliError(EXIT_FAILED, Session::tr("This content item is not in the catalogue on this device: run "
                                                "`ivra sync`, or give its course with --course.") +
                                        " (" + std::to_string(o.mc_id) + ")");
    return item;
}

// Keeps the raw mrc_created beside its formatted text. The formatter gets the value times 1000, so
// 1700000000 becomes 1700000000000; the factor 1000.0 makes the product floating point, which
// avoids an integer overflow.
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

nlohmann::json commentsJson(const std::vector<ZindraComment>& comments) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& c : comments) list.push_back(commentJson(c));
    return list;
}

// The stored comments of the item, newest first; a failed read is an error.
std::vector<ZindraComment> storedComments(int user_id, const Item& item) {
    // The comments are selected by user, course and item together, so another learner's comments
    // on the same item are not asked for.
    ConnecterZindraComment store;
    auto comments = store.getOfflineComments(user_id, item.crs_id, item.mc_id);
    requireRead(store, Session::tr("Cannot read the comments."));
    // Sorted here so that the order does not depend on the store; comments with the same time keep
    // the order the store gave them.
    std::stable_sort(comments.begin(), comments.end(),
                     [](const ZindraComment& a, const ZindraComment& b) { return a.mrc_created > b.mrc_created; });
    return comments;
}

// Counts by exact status, so unread and unreported comments are separate groups and a comment is
// not in both.
size_t countStatus(const std::vector<ZindraComment>& comments, int32_t status) {
    return static_cast<size_t>(std::count_if(comments.begin(), comments.end(),
                                             [&](const ZindraComment& c) { return c.mrc_status == status; }));
}

// Gives for example "content item 12 Fractions, course 3"; without a title, "content item 12,
// course 3".
std::string itemName(const Item& item) {
    std::string name = Session::tr("content item") + " " + std::to_string(item.mc_id);
    if (!item.title.empty()) name += " " + item.title;
    return name + ", " + Session::tr("course") + " " + std::to_string(item.crs_id);
}

// An empty fetched stands for the offline listing. All figures except those from fetched come from
// the database, read after the fetch, so comments stored by it are included.
void listComments(Session& session, const corelib::User& user, const Item& item,
                  const std::optional<corelib::ZindraGetCommentEvent>& fetched) {
    const auto comments = storedComments(user.user_id(), item);
    // An unreported comment has been read on this device but is not acknowledged by the server. It
    // is counted apart and does not raise the unread number.
    const size_t unread = countStatus(comments, ZindraComment::STATUS_UNREAD);
    const size_t unreported = countStatus(comments, ZindraComment::STATUS_UNREPORTED);
    if (session.json) {
        nlohmann::json doc = {{"user_id", user.user_id()}, {"crs_id", item.crs_id}, {"mc_id", item.mc_id},
                              {"comments", commentsJson(comments)}, {"unread", unread},
                              {"read_not_reported", unreported}};
        if (fetched) {
            doc["fetched"] = commentsJson(fetched->comments);
            // Taken over from the event as it came, so it can differ from "unread", which counts
            // the item's stored comments.
            doc["unreadBadge"] = fetched->unreadBadge;
        }
        session.printJson(doc);
        return;
    }
    auto& out = session.out();
    if (fetched)
        out << term().green(Session::tr("New comments from the server") + ": " +
                            std::to_string(fetched->comments.size()))
            << "  " << term().yellow(Session::tr("unread") + " " + std::to_string(fetched->unreadBadge)) << "\n";
    if (comments.empty()) {
        out << Session::tr("No comments on this item.") << "  (" << itemName(item) << ")\n";
        return;
    }
    out << term().bold(Session::tr("Comments")) << "  " << comments.size() << ", " << Session::tr("unread") << " "
        << unread << "  " << term().dim("(" + itemName(item) + ")") << "\n";
    for (const auto& c : comments) {
        // Three states, each two columns wide: "* " for unread, "~ " for read here but not yet
        // reported, blanks for the rest.
        const std::string mark = c.mrc_status == ZindraComment::STATUS_UNREAD       ? term().yellow("* ")
                                 : c.mrc_status == ZindraComment::STATUS_UNREPORTED ? term().dim("~ ")
                                                                                    : "  ";
        out << mark << Terminal::pad("#" + std::to_string(c.mrc_id), 6)
            << term().dim(ZindraNotification::DATE_COMMON_FORMATTER.format(c.mrc_created * 1000.0)) << "  "
            << (c.mrc_created_by.empty() ? "" : term().bold(c.mrc_created_by) + ": ") << c.mrc_comment << "\n";
    }
    // Explains the "~ " mark, and is printed only when the list above has such a line.
    if (unreported > 0)
        out << term().dim("~ " + Session::tr("read here; the server is told the next time they are marked read")) << "\n";
}

void runComments(Session& session, const CommentOptions& o) {
    // Taken before the learner is read, because the fetch may change the stored tokens and
    // comments. The offline listing goes without it.
    if (!o.offline) session.lockForCoreWrite();
    // Unlike the notices, the offline listing needs a stored user as well, since comments are
    // looked up by user id. No token is asked for then, so a guest passes.
    const corelib::User user = learner(!o.offline);
    const Item item = itemOf(session, o);
    if (o.offline) {
        listComments(session, user, item, std::nullopt);
        return;
    }
    ServiceZindraComment service("", endpoint(session, kRefreshPath));
    ServiceOutcome outcome(service);
    // Stays empty until the RESULT event arrives, which keeps "no reply" apart from "a reply
    // without comments". The handler copies the whole event, because listComments needs both its
    // comments and its badge after the callback has ended.
    std::optional<corelib::ZindraGetCommentEvent> fetched;
    service.on<corelib::ZindraGetCommentEvent>(corelib::ZindraGetCommentEvent::RESULT,
                                               [&](const corelib::ZindraGetCommentEvent& e) {
                                                   fetched = e;
                                                   outcome.done = true;
                                               });
    service.getOnlineAllResultComments("", "", user.user_id(), item.crs_id, item.mc_id,
                                       endpoint(session, ServiceZindraComment::COMMENTS_PATH));
    outcome.settle(session, Session::tr("Fetching the comments"));
    listComments(session, user, item, fetched);
}

// Reads the stored comments before and after the service call: the first reading gives the number
// reported as marked, the second shows whether the server was told.
void runCommentsRead(Session& session, const CommentOptions& o) {
    session.lockForCoreWrite();
    const corelib::User user = learner(true);
    const Item item = itemOf(session, o);
    // What this report covers: the comments not yet acknowledged by the server.
    const auto was = storedComments(user.user_id(), item);
    // Everything that is not STATUS_READ, so comments left unreported by an earlier attempt count
    // again. With 5 stored, 2 of them read, 1 unreported and 2 unread, this gives 3.
    const size_t before = was.size() - countStatus(was, ZindraComment::STATUS_READ);
    ServiceZindraComment service("", endpoint(session, kRefreshPath));
    ServiceOutcome outcome(service);
    // The event's content is not used; it only records that the update finished. The resulting
    // states are read back from the database.
    service.on<corelib::ZindraUpdateCommentEvent>(corelib::ZindraUpdateCommentEvent::UPDATED,
                                                  [&](const corelib::ZindraUpdateCommentEvent&) { outcome.done = true; });
    service.markAllCommentAsRead("", "", user.user_id(), item.crs_id, item.mc_id,
                                 endpoint(session, ServiceZindraComment::UPDATE_COMMENTS_PATH));
    outcome.settle(session, Session::tr("Marking the comments read"));
    // Read again after settle, as the list in was still holds the old states. A comment still
    // unreported now means that the server did not acknowledge it.
    const auto comments = storedComments(user.user_id(), item);
    const size_t unreported = countStatus(comments, ZindraComment::STATUS_UNREPORTED);
    if (session.json) {
        // "server_told" needs a request to have been sent, so it is false when there was nothing
        // to report, although the server then already knows. Scripts should read it together with
        // "sent".
        session.printJson({{"crs_id", item.crs_id},
                           {"mc_id", item.mc_id},
                           {"marked", before},
                           {"sent", outcome.sent},
                           {"server_told", outcome.sent && unreported == 0},
                           {"read_not_reported", unreported},
                           {"comments", commentsJson(comments)}});
        return;
    }
    auto& out = session.out();
    // Checked first, because with nothing sent unreported can be 0 too, and the next branch would
    // then claim that the server was told just now.
    if (!outcome.sent) {
        out << Session::tr("Nothing unread; the server knows all of them as read.") << "  (" << itemName(item)
            << ")\n";
    } else if (unreported == 0) {
        out << term().green(Session::tr("Marked as read; the server was told.")) << "  (" << before << ")\n";
    } else {
        out << term().green(Session::tr("Marked as read on this device.")) << "  (" << before << ")\n"
            << term().yellow(Session::tr("The server could not be told; it will be told the next time these "
                                         "comments are marked read."))
            << "\n";
    }
}

}  // namespace

// The option values live in shared pointers because CLI11 keeps references to them and fills them
// while parsing, after this function has returned. The handlers hold a share each and read the
// values when they run. session is captured by reference, so it must outlive the registry.
void addNoticeCommands(CLI::App& app, Session& session, CommandRegistry& registry) {
    auto offline = std::make_shared<bool>(false);
    auto* notices = app.add_subcommand("notices", "Fetch the new notices, then list the stored ones (* unread)");
    notices->add_flag("--offline", *offline, "Only list the stored notices; nothing is sent");
    registry.add(notices, [&session, offline] { runNotices(session, *offline); });

    auto all = std::make_shared<bool>(false);
    // A subcommand of notices, so "read" and "delete" are parsed after that word and have handlers
    // of their own.
    auto* read = notices->add_subcommand("read", "Mark every stored notice read (--all)");
    read->add_flag("--all", *all, "Every stored notice");
    registry.add(read, [&session, all] { runNoticesRead(session, *all); });

    auto ids = std::make_shared<std::vector<int32_t>>();
    auto* del = notices->add_subcommand("delete", "Delete stored notices");
    // Being required, the list has at least one id when the handler runs; several can be given in
    // one call.
    del->add_option("ID", *ids, "Notice ids (mn_id)")->required();
    registry.add(del, [&session, ids] { runNoticesDelete(session, *ids); });

    auto noticeId = std::make_shared<int32_t>(0);
    auto* notice = app.add_subcommand("notice", "Fetch one notice by its id and show it");
    notice->add_option("ID", *noticeId, "Notice id (mn_id)")->required();
    registry.add(notice, [&session, noticeId] { runNotice(session, *noticeId); });

    // One set of options serves both comments handlers. In "comments 12 read" the id belongs to
    // the parent command, and the read handler finds it here.
    auto options = std::make_shared<CommentOptions>();
    auto* comments = app.add_subcommand("comments", "Fetch the new comments on a content item's results, then list them");
    comments->add_option("CONTENT_ID", options->mc_id, "Content item id (mc_id)")->required();
    comments->add_option("--course", options->course, "The item's course (default: from the catalogue on the device)");
    comments->add_flag("--offline", options->offline, "Only list the stored comments; nothing is sent");
    registry.add(comments, [&session, options] { runComments(session, *options); });
    // Declares no options of its own: the item and --course are given before the word "read".
    auto* commentsRead = comments->add_subcommand("read", "Mark the item's comments read and tell the server");
    registry.add(commentsRead, [&session, options] { runCommentsRead(session, *options); });
}

}  // namespace ivracli
