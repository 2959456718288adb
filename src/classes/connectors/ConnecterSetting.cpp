#include "classes/connectors/ConnecterSetting.h"

#include "common/ValueConvert.h"

namespace corelib {

namespace convert = common::convert;

namespace {
SettingData fromRow(const platform::Row& row) {
    return SettingData(convert::toFieldText(row["key"]), convert::toFieldText(row["value"]));
}
}  // namespace

void ConnecterSetting::store(const SettingData& setting) {
    // Deleting before inserting replaces the value whether or not the table declares key unique.
    execute("DELETE FROM settings WHERE key = :key", {{"key", setting.key}});
    execute("INSERT INTO settings (key, value) VALUES (:key, :value)", {{"key", setting.key}, {"value", setting.value}});
}

bool ConnecterSetting::setProperty(const SettingData& setting) {
    if (!setting.storable) return refuse(setting);
    return change([&] { store(setting); });
}

bool ConnecterSetting::setProperties(const std::vector<SettingData>& settings) {
    for (const auto& s : settings)
        if (!s.storable) return refuse(s);
    return change([&] {
        for (const auto& s : settings) store(s);
    });
}

bool ConnecterSetting::refuse(const SettingData& setting) {
    connection_.refuse("the value of the setting \"" + setting.key + "\" is not a finite number");
    return false;
}

std::optional<SettingData> ConnecterSetting::getProperty(const std::string& key) {
    auto r = query("SELECT key, value FROM settings WHERE key = :key LIMIT 1", {{"key", key}});
    if (!r.hasRows()) return std::nullopt;
    return fromRow(r.data->front());
}

std::optional<std::vector<SettingData>> ConnecterSetting::getProperties() {
    auto r = query("SELECT key, value FROM settings");
    if (!r.hasRows()) return std::nullopt;
    return records<SettingData>(r, fromRow);
}

bool ConnecterSetting::clearSetting() {
    return change([&] { execute("DELETE FROM settings"); });
}

}  // namespace corelib
