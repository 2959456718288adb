#include "classes/connectors/ConnecterPushNotificationLog.h"

#include "common/ValueConvert.h"

namespace corelib {

namespace convert = common::convert;

namespace {
const std::vector<std::string> kColumns = {"pnl_id",         "pnl_message",    "pnl_custom_json",
                                           "pnl_created",    "pnl_created_by", "pnl_creator_thumbnail"};
}  // namespace

bool ConnecterPushNotificationLog::insertLog(const std::vector<PushNotificationLog>& entries) {
    return change([&] {
        executeRows(insertText("INSERT OR IGNORE", "sr_push_notification_log", kColumns), kColumns, entries.size(),
                    [&](size_t i, std::vector<platform::Value>& v) {
                        const PushNotificationLog& e = entries[i];
                        setValues(v, e.pnl_id(), e.pnl_message(), e.pnl_custom_json(), e.pnl_created(),
                                  e.pnl_created_by(), e.pnl_creator_thumbnail());
                    });
    });
}

double ConnecterPushNotificationLog::getLatestUpdateDate() {
    auto r = query("SELECT MAX(pnl_created) AS latest FROM sr_push_notification_log");
    return r.hasRows() ? convert::toNumber(r.data->front()["latest"]) : 0;
}

bool ConnecterPushNotificationLog::updateLogReadStatus(int32_t pnl_id, bool pnl_readed) {
    return change([&] {
        execute("UPDATE sr_push_notification_log SET pnl_readed = :pnl_readed WHERE pnl_id = :pnl_id",
                {{"pnl_readed", pnl_readed}, {"pnl_id", pnl_id}});
    });
}

bool ConnecterPushNotificationLog::updateAllLogReadStatus(bool pnl_readed) {
    return change([&] {
        execute("UPDATE sr_push_notification_log SET pnl_readed = :pnl_readed", {{"pnl_readed", pnl_readed}});
    });
}

std::vector<PushNotificationLog> ConnecterPushNotificationLog::getOfflinePushNotificationLog() {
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
