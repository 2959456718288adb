// Small pieces shared by the catalogue managers: reading server lists into
// rows for the bulk writers, comparing change stamps by value, id lists as
// SQL integer lists, keyword trimming, list results, and the thumbnail file
// request of the course and lesson managers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ivracore/classes/CatalogueApi.h"
#include "ivracore/classes/QueryResult.h"
#include "platform/Database.h"

namespace ivracore::support {

// The elements of a JSON array; nothing for anything else (null included).
const std::vector<nlohmann::json>& elements(const nlohmann::json& list);

// One row per element of list with the element's value of each column, in
// column order (an absent key is NULL).
std::vector<std::vector<platform::Value>> rowsFrom(const nlohmann::json& list, const std::vector<std::string>& columns);

// Change stamps compared by value: a number and a text holding the same
// number are equal; other values compare by their text form, and NULL (or
// an absent key) equals only NULL.
bool sameValue(const nlohmann::json& received, const platform::Value& stored);

// "1,2,3" from integers (safe to place in an SQL text).
std::string joinIds(const std::vector<int32_t>& ids);

// text without white space at both ends.
std::string trim(const std::string& text);

// The rows of a list query: none when nothing matched, an empty list when
// the query failed.
std::optional<std::vector<platform::Row>> listOf(QueryResult result);

// Current Unix time in seconds (the system clock).
int64_t unixNow();

// Posts path to the thumbnail endpoint of api and reads the reply as bytes:
// a non-empty reply is written to dir/id (replacing it) and callBack gets the
// id as text; an empty reply gives callBack ""; a transport error or a failed
// write gives no callback (the failed write is logged).
void downloadThumbnail(CatalogueApi& api, const std::string& endpoint, const std::filesystem::path& dir, int32_t id,
                       const std::string& path, std::function<void(const std::string&)> callBack);

}  // namespace ivracore::support
