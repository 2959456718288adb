#include "classes/connectors/ConnecterZindraNotification.h"

#include <cmath>

#include "classes/connectors/ConnecterSetting.h"
#include "common/ValueConvert.h"
#include "platform/Log.h"
#include "platform/WallClock.h"

namespace corelib {

namespace convert = common::convert;

namespace {

const std::vector<std::string> kColumns = {"mn_id",      "crs_id",        "mn_message",
                                           "mn_created", "mn_created_by", "mn_readed"};
constexpr const char* kSelect =
    "SELECT mn_id, crs_id, mn_message, mn_created, mn_created_by, mn_readed FROM sr_zindra_notification";

ZindraNotification fromRow(const platform::Row& row) {
    return ZindraNotification(convert::toInt(row["mn_id"]), convert::toInt(row["crs_id"]),
                              convert::toFieldText(row["mn_message"]), convert::toNumber(row["mn_created"]),
                              convert::toFieldText(row["mn_created_by"]), convert::toFlag(row["mn_readed"]));
}

}  // namespace

bool ConnecterZindraNotification::insertNotification(const std::vector<ZindraNotification>& notifications) {
    return change([&] {
        executeRows(insertText("INSERT OR REPLACE", "sr_zindra_notification", kColumns), kColumns,
                    notifications.size(), [&](size_t i, std::vector<platform::Value>& v) {
                        const ZindraNotification& n = notifications[i];
                        // Positional, in the order of kColumns; the flag becomes 1 or 0, the form
                        // that the SQL below sets and tests.
                        setValues(v, n.mn_id, n.crs_id, n.mn_message, n.mn_created, n.mn_created_by,
                                  n.mn_readed ? 1 : 0);
                    });
    });
}

double ConnecterZindraNotification::getLatestTimestamp() {
    // The same prefix leads this second connecter to the same database. It runs the read itself,
    // so its own lastError is the one to ask.
    ConnecterSetting settings(databasePrefix());
    // Text that is not a number gives not-a-number, and the row is kept, not replaced by the
    // present time.
    if (auto stored = settings.getProperty(LATEST_GET_TIMESTAMP_KEY)) return convert::toNumberOrNaN(stored->value);
    if (!settings.lastError().empty()) return std::nan("");  // not read: no row is made over it
    const double now = platform::WallClock::nowMs();
    // The present time is returned just when it was stored, so a later call can find the same
    // value.
    return settings.setProperty(SettingData(LATEST_GET_TIMESTAMP_KEY, now)) ? now : std::nan("");
}

bool ConnecterZindraNotification::setTimestamp() {
    // Taken before the transaction starts and held in the text form of SettingData, like the row
    // made by getLatestTimestamp.
    const SettingData now(LATEST_GET_TIMESTAMP_KEY, platform::WallClock::nowMs());
    return change([&] {
        execute("UPDATE settings SET value = :value WHERE key = :key", {{"value", now.value}, {"key", now.key}});
    });
}

std::optional<ZindraNotification> ConnecterZindraNotification::getZindraNotificationById(int32_t mn_id) {
    auto r = query(std::string(kSelect) + " WHERE mn_id = :mn_id LIMIT 1", {{"mn_id", mn_id}});
    if (!r.hasRows()) return std::nullopt;
    return fromRow(r.data->front());
}

std::vector<ZindraNotification> ConnecterZindraNotification::getZindraNotifications() {
    auto r = query(std::string(kSelect) + " ORDER BY mn_created DESC");
    auto notices = records<ZindraNotification>(r, fromRow);
    for (const auto& n : notices) platform::log(n.mn_message);
    return notices;
}

int32_t ConnecterZindraNotification::getNumberOfUnreadNotification() {
    // countOf reads the column named n, so the alias must stay.
    return countOf(query("SELECT COUNT(*) AS n FROM sr_zindra_notification WHERE NOT mn_readed"));
}

bool ConnecterZindraNotification::markAllAsRead() {
    return change([&] { execute("UPDATE sr_zindra_notification SET mn_readed = 1"); });
}

bool ConnecterZindraNotification::deleteZindraNotification(const std::vector<ZindraNotification>& notifications) {
    return change([&] {
        // The statement is run per notice with mn_id as its single bound value; the other fields
        // of the records play no part.
        executeRows("DELETE FROM sr_zindra_notification WHERE mn_id = :mn_id", {"mn_id"}, notifications.size(),
                    [&](size_t i, std::vector<platform::Value>& v) { setValues(v, notifications[i].mn_id); });
    });
}

bool ConnecterZindraNotification::clearZindraNotification() {
    return change([&] { execute("DELETE FROM sr_zindra_notification"); });
}

}  // namespace corelib
