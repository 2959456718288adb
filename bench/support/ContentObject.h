// A content item as the server sends it, with a value for every column, for
// the benchmarks that store catalogues.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "ivracore/models/IvraModel.h"

namespace benchsupport {

// Every change stamp of the object is `stamp`.
inline nlohmann::json contentObject(int id, int64_t stamp) {
    nlohmann::json o = nlohmann::json::object();
    int c = 0;
    for (const auto& column : ivracore::IvraModel::columnNames()) {
        ++c;
        if (column == "mc_id") o[column] = id;
        else if (column.find("_filename") != std::string::npos) o[column] = "file_" + std::to_string(id) + "_" + column + ".dat";
        else if (column.find("_modified") != std::string::npos) o[column] = stamp;
        else if (column.find("_sorting") != std::string::npos) o[column] = std::to_string(c % 10);
        else if (column.find("_show") != std::string::npos || column.find("_redownload") != std::string::npos ||
                 column == "mc_enable_leeson_video")
            o[column] = c % 2;
        else if (column == "mc_title" || column == "mc_description" || column.find("link") != std::string::npos)
            o[column] = "text " + std::to_string(id) + " of " + column;
        else o[column] = id + c;
    }
    return o;
}

}  // namespace benchsupport
