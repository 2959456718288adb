// One entry of the list of practice modes of a content item: the mode, how
// often the learner completed it, the caption of the external-link entry and
// whether a connectivity check runs for the entry.
//
// A plain value with public fields. Built without data (or from a JSON null)
// it holds the defaults below; built from a data object it takes each field
// from the key of the same name, converted like every record of the
// application core: integers with the fraction dropped (absent or not numeric:
// 0), texts by their text form (null or absent: "null"), flags by truth value.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace ivracore {

struct ModeModel {
    int mode_type = 1;                   // practice mode number
    int mode_complete_count = 0;         // completed runs of this mode for the item
    std::string mc_external_link_title;  // caption of the external-link entry
    bool is_on_checking_internet = false;

    ModeModel() = default;
    explicit ModeModel(const nlohmann::json& data);

    bool operator==(const ModeModel&) const = default;
};

}  // namespace ivracore
