#include "classes/updatestep/UpdateStep_2_3.h"

#include <algorithm>
#include <cctype>

#include "common/ValueConvert.h"

namespace corelib {

namespace {

// SQLite column names ignore case, so a is lowered before comparing; b must already be in lower
// case.
bool sameName(std::string a, const char* b) {
    std::transform(a.begin(), a.end(), a.begin(), [](unsigned char c) { return std::tolower(c); });
    return a == b;
}

}  // namespace

bool UpdateStep_2_3::update() {
    return runUpdate("UpdateStep_2_3", [&] {
        const auto& columns = connection_.execute("PRAGMA table_info(sr_zindra_notification)");
        const bool present = std::any_of(columns.begin(), columns.end(), [](const platform::Row& c) {
            return sameName(common::convert::toFieldText(c["name"]), "mn_readed");
        });
        if (present) return;
        connection_.execute("ALTER TABLE sr_zindra_notification ADD COLUMN mn_readed BOOLEAN DEFAULT 0 NOT NULL");
    });
}

}  // namespace corelib
