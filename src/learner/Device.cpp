/*
 * Reports where the core database lies and keeps the log of push messages in it: reading, parsing,
 * adding, marking and clearing entries. Reads run inside reading() and return a Result, while
 * writes go through Learner::run and answer by calling finish. Either way a connecter is made
 * first and passed to requireCoreDatabase before its log is used. The connecters keep their last
 * error, so the code asks lastError() after a read whose plain value cannot show a failure.
 * Helpers report trouble by throwing Failure, which spares their callers a check after each call.
 */
#include "learner/Device.h"

#include <algorithm>
#include <climits>
#include <set>

#include "classes/SystemData.h"
#include "classes/connectors/ConnecterPushNotificationLog.h"
#include "common/ValueConvert.h"
#include "learner/StoreFaults.h"
#include "platform/Files.h"
#include "platform/WallClock.h"

namespace learner {

namespace convert = common::convert;
using corelib::ConnecterPushNotificationLog;
using corelib::PushNotificationLog;

namespace {

// A core database that can be opened; throws Failure (Store).
void requireCoreDatabase(corelib::CoreConnecter& connecter) {
    // The file test comes before checkDatabase so that a database that could not be created is
    // reported as a folder problem, with its path, and not as one that does not open. When
    // writeFaultOf finds no cause, StoreReadOnly stands in, so the failure carries a cause in
    // either case.
    const auto file = connecter.FILE_DB();
    if (!platform::files::exists(file))
        throw Failure(ErrorKind::Store, Learner::tr("Cannot set up the core database at") + " " + file.string() + " (" +
                                            Learner::tr("see the folder's permissions and free space") + ")",
                      writeFaultOf(file.parent_path(), file, connecter.KEY_DB()).value_or(Cause{CauseKind::StoreReadOnly, ""}));
    if (!connecter.checkDatabase())
        throw Failure(coreStoreFailureOf(Learner::tr("Cannot open the core database."), connecter));
}

// Every stored entry; a failed read is a failure, never an empty log.
std::vector<PushNotificationLog> storedEntries(ConnecterPushNotificationLog& log) {
    // An empty list alone does not say whether the log is empty or the read failed, so lastError()
    // must be asked before the list is used.
    auto entries = log.getOfflinePushNotificationLog();
    if (!log.lastError().empty())
        throw Failure(coreStoreFailureOf(Learner::tr("Cannot read the push messages."), log));
    return entries;
}

// The counts of the log, from the database (nothing of it is read); a
// failed count is a failure.
ConnecterPushNotificationLog::Counts countsOf(ConnecterPushNotificationLog& log, bool unread) {
    // Callers that need the total pass false and use .entries; the one that needs the unread
    // number passes true and uses .unread.
    const auto counts = log.countLog(unread);
    if (!log.lastError().empty())
        throw Failure(coreStoreFailureOf(Learner::tr("Cannot read the push messages."), log));
    return counts;
}

size_t unreadOf(const std::vector<PushNotificationLog>& entries) {
    // Counts in the list already read, so the number agrees with the entries in the same report.
    return static_cast<size_t>(
        std::count_if(entries.begin(), entries.end(), [](const PushNotificationLog& e) { return !e.pnl_readed(); }));
}

// One entry of the file: an object with an integer pnl_id; the other members
// are optional (pnl_created defaults to now, in milliseconds since 1970).
PushNotificationLog entryFrom(const nlohmann::json& v, size_t index, double now) {
    // The position is counted from 1 for the reader of the message: index 0 gives "entry 1: ".
    const std::string where = "entry " + std::to_string(index + 1) + ": ";
    if (!v.is_object()) throw Failure(ErrorKind::BadInput, where + "expected an object with pnl_id and pnl_message.");
    const auto& id = convert::member(v, "pnl_id");
    // The type test must come first, because get() throws its own exception on a text or an
    // object. The range test then protects the narrowing to 32 bits below: 2147483647 passes,
    // 2147483648 is refused, and so is 5.0, which JSON holds as a floating-point number.
    if (!id.is_number_integer() || id.get<int64_t>() < INT32_MIN || id.get<int64_t>() > INT32_MAX)
        throw Failure(ErrorKind::BadInput, where + "pnl_id must be a whole number (32 bits).");
    // The payload {"a":1} given as an object is stored as the text {"a":1}, and the same payload
    // given as a text is stored unchanged, without added quotes. Null becomes an empty text.
    const auto& custom = convert::member(v, "pnl_custom_json");
    // A payload given as JSON is kept as its text; a text is kept verbatim.
    const std::string customText = custom.is_string() ? custom.get<std::string>()
                                   : custom.is_null()  ? std::string()
                                                       : custom.dump();
    // Only null and numbers pass, so a date written as text is refused here instead of being
    // converted to some number.
    const auto& created = convert::member(v, "pnl_created");
    if (!created.is_null() && !created.is_number())
        throw Failure(ErrorKind::BadInput, where + "pnl_created must be a number (milliseconds since 1970).");
    return PushNotificationLog(convert::toInt(id), convert::toFieldText(convert::member(v, "pnl_message")), customText,
                               created.is_null() ? now : convert::toNumber(created),
                               convert::toFieldText(convert::member(v, "pnl_created_by")),
                               convert::toFieldText(convert::member(v, "pnl_creator_thumbnail")));
}

}  // namespace

nlohmann::json toJson(const DeviceReport& r) {
    // An empty core_database marks a report that was never filled in, as device() sets the path on
    // success; it becomes an empty object.
    if (r.core_database.empty()) return nlohmann::json::object();
    return {{"storage_root", r.storage_root}, {"core_database", r.core_database}, {"uid", r.uid}, {"os", r.os}};
}

Result<DeviceReport> device(Learner&) {
    return reading<DeviceReport>([]() -> Result<DeviceReport> {
        corelib::CoreConnecter connecter;
        requireCoreDatabase(connecter);
        return DeviceReport{platform::files::storageDirectory().string(), connecter.FILE_DB().string(),
                            corelib::SystemData::UID(), corelib::SystemData::OS()};
    });
}

nlohmann::json pushEntryJson(const PushNotificationLog& e) {
    // The member names are those entryFrom reads, so one such object can be parsed again. Its
    // pnl_readed is then ignored, since entryFrom does not look at it.
    return {{"pnl_id", e.pnl_id()},
            {"pnl_message", e.pnl_message()},
            {"pnl_custom_json", e.pnl_custom_json()},
            {"pnl_created", e.pnl_created()},
            {"pnl_created_by", e.pnl_created_by()},
            {"pnl_creator_thumbnail", e.pnl_creator_thumbnail()},
            {"pnl_readed", e.pnl_readed()}};
}

nlohmann::json toJson(const PushLog& log) {
    // Started as an explicit array, so that an empty log gives [] and not null.
    nlohmann::json list = nlohmann::json::array();
    for (const auto& e : log.entries) list.push_back(pushEntryJson(e));
    return {{"entries", list}, {"unread", log.unread}, {"latest", log.latest}};
}

Result<PushLog> pushLog(Learner&) {
    return reading<PushLog>([]() -> Result<PushLog> {
        ConnecterPushNotificationLog log;
        requireCoreDatabase(log);
        PushLog r;
        r.entries = storedEntries(log);
        r.unread = unreadOf(r.entries);
        r.latest = log.getLatestUpdateDate();
        return r;
    });
}

Result<std::vector<PushNotificationLog>> parsePushEntries(const std::string& text) {
    return reading<std::vector<PushNotificationLog>>([&]() -> Result<std::vector<PushNotificationLog>> {
        // With exceptions switched off, a syntax error yields a discarded value, which the next
        // line turns into BadInput.
        nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
        if (doc.is_discarded()) return Error(ErrorKind::BadInput, "The messages are not JSON.");
        // A single message is treated as a list of one: {"pnl_id":5} becomes [{"pnl_id":5}]. A
        // bare value such as 7 is wrapped too and then refused by entryFrom as entry 1.
        if (!doc.is_array()) doc = nlohmann::json::array({doc});
        std::vector<PushNotificationLog> entries;
        // The clock is read once, so all entries without pnl_created get the same time.
        const double now = platform::WallClock::nowMs();
        // The first wrong entry throws and ends the whole parse, so a caller gets either the full
        // list or an error, never a part. An empty array gives an empty list.
        for (size_t i = 0; i < doc.size(); ++i) entries.push_back(entryFrom(doc[i], i, now));
        return entries;
    });
}

nlohmann::json toJson(const PushAdded& r) {
    return {{"added", r.added}, {"already_stored", r.already_stored}, {"entries", r.entries}};
}

void addPushEntries(Learner& learner, const std::vector<PushNotificationLog>& entries, const ProgressFn& progress,
                    Done<PushAdded> done) {
    // The work may run after this function has returned, so the lambda holds its own copy of the
    // entries.
    learner.run<PushAdded>({true, Learner::LockWait::Setting, true}, progress, [entries](Completion<PushAdded> finish) {
        ConnecterPushNotificationLog log;
        requireCoreDatabase(log);
        // New are the ids of the list that were not stored before (each
        // once), as the database counts them.
        size_t added = 0;
        if (!log.insertLog(entries, &added))
            return finish(coreStoreFailureOf(Learner::tr("Cannot store the push messages."), log));
        // With 5 messages given and 2 of them new, added is 2 and already_stored is 3; an id
        // repeated within the list counts among the latter. The total is counted after the insert,
        // so it includes the new ones.
        finish(PushAdded{added, entries.size() - added, countsOf(log, false).entries});
    }, std::move(done));
}

nlohmann::json toJson(const PushMarked& r) {
    return {{"marked", r.id ? nlohmann::json(*r.id) : nlohmann::json("all")}, {"read", r.read}, {"unread", r.unread}};
}

void markPush(Learner& learner, std::optional<int32_t> id, bool read, const ProgressFn& progress, Done<PushMarked> done) {
    learner.run<PushMarked>({true, Learner::LockWait::Setting, true}, progress, [id, read](Completion<PushMarked> finish) {
        ConnecterPushNotificationLog log;
        requireCoreDatabase(log);
        // A false from hasLog can also mean a failed read, so lastError() is checked before the
        // answer is taken as NotFound. Looking the id up before the update keeps an unknown id
        // apart from a failed write.
        if (id) {
            const bool stored = log.hasLog(*id);
            if (!log.lastError().empty())
                return finish(coreStoreFailureOf(Learner::tr("Cannot read the push messages."), log));
            if (!stored)
                return finish(Error(ErrorKind::NotFound,
                                    Learner::tr("No push message with this id.") + " (" + std::to_string(*id) + ")"));
            if (!log.updateLogReadStatus(*id, read))
                return finish(coreStoreFailureOf(Learner::tr("Cannot mark the push message."), log));
        } else if (!log.updateAllLogReadStatus(read)) {
            return finish(coreStoreFailureOf(Learner::tr("Cannot mark the push messages."), log));
        }
        // Counted after the change and over the whole log, also when one message was marked: with
        // 3 unread, marking one of them read reports 2.
        finish(PushMarked{id, read, countsOf(log, true).unread});
    }, std::move(done));
}

nlohmann::json toJson(const PushCleared& r) { return {{"cleared", r.cleared}}; }

void clearPush(Learner& learner, const ProgressFn& progress, Done<PushCleared> done) {
    learner.run<PushCleared>({true, Learner::LockWait::Setting, true}, progress, [](Completion<PushCleared> finish) {
        ConnecterPushNotificationLog log;
        requireCoreDatabase(log);
        // The count must be taken before the delete, as nothing is left to count afterwards. If it
        // fails it throws, and no message is deleted.
        const size_t before = countsOf(log, false).entries;
        if (!log.clearPushNotificationLog())
            return finish(coreStoreFailureOf(Learner::tr("Cannot clear the push messages."), log));
        finish(PushCleared{before});
    }, std::move(done));
}

}  // namespace learner
