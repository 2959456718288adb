/*
 * Keeps the received push notifications in sr_push_notification_log with their read marks. Entries
 * are added once per id, counted, marked as read singly or all together, and listed newest first.
 * Inserting never touches the read mark, so delivering a known notification again does not make it
 * unread.
 */
#include "classes/connectors/ConnecterPushNotificationLog.h"

#include "common/ValueConvert.h"

namespace corelib {

namespace convert = common::convert;

namespace {
// pnl_readed is left out, so a new row gets the table's own default. The order must match the
// values set in insertLog.
const std::vector<std::string> kColumns = {"pnl_id",         "pnl_message",    "pnl_custom_json",
                                           "pnl_created",    "pnl_created_by", "pnl_creator_thumbnail"};
}  // namespace

bool ConnecterPushNotificationLog::insertLog(const std::vector<PushNotificationLog>& entries) {
    return insertLog(entries, nullptr);
}

bool ConnecterPushNotificationLog::insertLog(const std::vector<PushNotificationLog>& entries, size_t* added) {
    return change([&] {
        // INSERT OR IGNORE changes a row only for an id not stored before.
        const size_t inserted = executeRows(insertText("INSERT OR IGNORE", "sr_push_notification_log", kColumns), kColumns, entries.size(),
                    [&](size_t i, std::vector<platform::Value>& v) {
                        const PushNotificationLog& e = entries[i];
                        setValues(v, e.pnl_id(), e.pnl_message(), e.pnl_custom_json(), e.pnl_created(),
                                  e.pnl_created_by(), e.pnl_creator_thumbnail());
                    });
        // Set while the change is still running, so the number counts only if insertLog then
        // returns true. Three entries of which one id is already stored give 2.
        if (added) *added = inserted;
    });
}

// The unread number is counted only on request and is 0 otherwise. SUM over an empty table is
// null, which COALESCE turns into 0, and a row whose pnl_readed is null falls to ELSE and counts
// as unread.
ConnecterPushNotificationLog::Counts ConnecterPushNotificationLog::countLog(bool unread) {
    // COUNT(*) alone is answered from the smallest index of the table.
    auto r = query(unread ? "SELECT COUNT(*) AS n, COALESCE(SUM(CASE WHEN pnl_readed THEN 0 ELSE 1 END), 0) AS unread "
                            "FROM sr_push_notification_log"
                          : "SELECT COUNT(*) AS n, 0 AS unread FROM sr_push_notification_log");
    if (!r.hasRows()) return {};
    return {static_cast<size_t>(convert::toInt(r.data->front()["n"])),
            static_cast<size_t>(convert::toInt(r.data->front()["unread"]))};
}

bool ConnecterPushNotificationLog::hasLog(int32_t pnl_id) {
    // Only the presence of a row matters, so a constant is selected instead of the stored texts.
    auto r = query("SELECT 1 AS found FROM sr_push_notification_log WHERE pnl_id = :pnl_id", {{"pnl_id", pnl_id}});
    return r.hasRows();
}

double ConnecterPushNotificationLog::getLatestUpdateDate() {
    // MAX without GROUP BY gives one row even for an empty table, with null in it; hasRows alone
    // therefore does not tell whether the log has entries.
    auto r = query("SELECT MAX(pnl_created) AS latest FROM sr_push_notification_log");
    return r.hasRows() ? convert::toNumber(r.data->front()["latest"]) : 0;
}

// An id that is not stored matches no row, which is no error in SQL, so the result does not tell
// whether an entry was changed.
bool ConnecterPushNotificationLog::updateLogReadStatus(int32_t pnl_id, bool pnl_readed) {
    return change([&] {
        execute("UPDATE sr_push_notification_log SET pnl_readed = :pnl_readed WHERE pnl_id = :pnl_id",
                {{"pnl_readed", pnl_readed}, {"pnl_id", pnl_id}});
    });
}

bool ConnecterPushNotificationLog::updateAllLogReadStatus(bool pnl_readed) {
    return change([&] {
        // Without a WHERE the mark is set on every row, whatever it was before.
        execute("UPDATE sr_push_notification_log SET pnl_readed = :pnl_readed", {{"pnl_readed", pnl_readed}});
    });
}

std::vector<PushNotificationLog> ConnecterPushNotificationLog::getOfflinePushNotificationLog() {
    // Unlike the insert, this reads pnl_readed as well, so the entries carry the marks set by the
    // update methods.
    auto r = query(
        "SELECT pnl_id, pnl_message, pnl_custom_json, pnl_created, pnl_created_by, pnl_creator_thumbnail, pnl_readed "
        "FROM sr_push_notification_log ORDER BY pnl_created DESC");
    return records<PushNotificationLog>(r, [](const platform::Row& row) {
        return PushNotificationLog(convert::toInt(row["pnl_id"]), convert::toFieldText(row["pnl_message"]),
                                   convert::toFieldText(row["pnl_custom_json"]), convert::toNumber(row["pnl_created"]),
                                   convert::toFieldText(row["pnl_created_by"]),
                                   convert::toFieldText(row["pnl_creator_thumbnail"]), convert::toFlag(row["pnl_readed"]));
    });
}

bool ConnecterPushNotificationLog::clearPushNotificationLog() {
    return change([&] { execute("DELETE FROM sr_push_notification_log"); });
}

}  // namespace corelib
