/*
 * Turns a JSON value into one practice-mode entry, passing each looked-up member through the
 * conversion functions.
 */
#include "ivracore/models/ModeModel.h"

#include "ivracore/classes/ValueConvert.h"

namespace ivracore {

ModeModel::ModeModel(const nlohmann::json& data) {
    // A JSON null keeps mode_type at 1, whereas an object lacking that key sets it to 0.
    if (data.is_null()) return;
    mode_type = convert::toInt(convert::member(data, "mode_type"));
    mode_complete_count = convert::toInt(convert::member(data, "mode_complete_count"));
    mc_external_link_title = convert::toText(convert::member(data, "mc_external_link_title"));
    is_on_checking_internet = convert::toFlag(convert::member(data, "is_on_checking_internet"));
}

}  // namespace ivracore
