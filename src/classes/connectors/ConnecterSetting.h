// The key-value settings of the core database (table settings).
//
// A set operation deletes the key's rows and inserts one, so a key has one
// row; setProperties does that for each pair in list order in one
// transaction (all or none are stored; a key given twice ends with its last
// value). Values read back as text. getProperties gives none, not an empty
// list, when the table has no rows. A pair that is not storable (made from a
// number that is not finite, see SettingData) is refused: false, nothing
// stored (with setProperties, nothing of the list). Failure values: false for
// writes, none for reads (also when the core database is missing); see
// CoreConnecter.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "classes/connectors/CoreConnecter.h"
#include "classes/models/SettingData.h"

namespace corelib {

class ConnecterSetting : public CoreConnecter {
public:
    using CoreConnecter::CoreConnecter;

    bool setProperty(const SettingData& setting);
    // The first row with the key.
    std::optional<SettingData> getProperty(const std::string& key);
    bool setProperties(const std::vector<SettingData>& settings);
    // Every row, in the order the database returns them.
    std::optional<std::vector<SettingData>> getProperties();
    bool clearSetting();

private:
    void store(const SettingData& setting);
    // Fails an operation for a pair that cannot be stored (lastError tells why).
    bool refuse(const SettingData& setting);
};

}  // namespace corelib
