/*
 * Builds a practice mode entry from JSON, reading each field by its own name through the shared
 * conversions.
 */
#include "ivracore/models/ModeModel.h"

#include "common/ValueConvert.h"

namespace ivracore {

ModeModel::ModeModel(const nlohmann::json& data) {
    // Keeps the defaults for null only: an empty object goes on and gets mode_type 0, not 1, and
    // the title "null".
    if (data.is_null()) return;
    mode_type = common::convert::toInt(common::convert::member(data, "mode_type"));
    mode_complete_count = common::convert::toInt(common::convert::member(data, "mode_complete_count"));
    mc_external_link_title = common::convert::toText(common::convert::member(data, "mc_external_link_title"));
    is_on_checking_internet = common::convert::toFlag(common::convert::member(data, "is_on_checking_internet"));
}

}  // namespace ivracore
