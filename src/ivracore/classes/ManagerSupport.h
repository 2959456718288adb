// Small pieces shared by the catalogue managers: reading server lists into
// rows for the bulk writers, comparing change stamps by value, id lists as
// SQL integer lists, keyword trimming, list results, and the thumbnail file
// request of the course and lesson managers.
//
// Catalogue lists: an element that is not an object, or lacks one of the ids
// that identify it (absent or null), is skipped and logged by every save, so
// it never becomes a row with a key the database chose. Id columns (names
// ending in "_id", and cnt_mod_pk) are stored as convert::toId gives them,
// the same 32-bit value that the comparisons and the file names use.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ivracore/classes/CatalogueApi.h"
#include "common/QueryResult.h"
#include "platform/Database.h"
#include "platform/Files.h"
#include "platform/Log.h"

namespace ivracore::support {

// The elements of a JSON array; nothing for anything else (null included).
const std::vector<nlohmann::json>& elements(const nlohmann::json& list);

// True for the columns that hold ids.
bool isIdColumn(std::string_view column);

// The element's value of a column as it is stored: an absent key is NULL; a
// numeric value of an id column within the 32-bit range is its id; anything
// else as it came (never wrapped onto another id).
platform::Value columnValue(const nlohmann::json& element, const std::string& column);

// The elements of a catalogue list that are objects with every one of ids
// present, not null and, when it is a number, within the signed 32-bit range
// of ids, in list order. Each other element is logged ("[<who>] skipped
// element <n> of <listName>: ...").
std::vector<const nlohmann::json*> listed(const nlohmann::json& list, const std::vector<std::string>& ids,
                                          std::string_view who, std::string_view listName);
// Why listed skips the element ("not an object", "no <id>"), or "" when it
// is listed.
std::string notListedBecause(const nlohmann::json& element, const std::vector<std::string>& ids);

// One row per element with the element's value of each column (columnValue),
// in column order.
std::vector<std::vector<platform::Value>> rowsFrom(const std::vector<const nlohmann::json*>& elements,
                                                   const std::vector<std::string>& columns);
// The rows of the listed elements of list (listed, then rowsFrom).
std::vector<std::vector<platform::Value>> rowsFrom(const nlohmann::json& list, const std::vector<std::string>& columns,
                                                   const std::vector<std::string>& ids, std::string_view who,
                                                   std::string_view listName);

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
std::optional<std::vector<platform::Row>> listOf(common::QueryResult result);

// Current Unix time in seconds (the system clock).
int64_t unixNow();

// Runs one step of an asynchronous run (a reply, a transfer callback): an
// exception inside it is logged with who and ends the run through fail, the
// run's failure outcome, so that no exception ends a run in silence.
template <class Step, class Fail>
void guarded(std::string_view who, Step&& step, Fail&& fail) {
    try {
        step();
    } catch (const std::exception& e) {
        platform::log("[" + std::string(who) + "] run failed: " + e.what());
        fail();
    }
}

// Why a picture was not fetched: in words ("HTTP 404", the transport
// fault's text such as "connection refused: ...", "cannot write 12: ..."),
// and the transport cause when the request failed on the network (None for
// an error status or a failed write).
struct PictureFailure {
    std::string cause;
    platform::TransportCause kind = platform::TransportCause::None;
};

// Posts path to the thumbnail endpoint of api and reads the reply as bytes
// (at most the HTTP client's picture bound): a non-empty reply is written to
// dir/id (replacing it as one step, so a write that fails part-way leaves no
// partial picture) and callBack gets the id as text; an empty reply gives
// callBack ""; a transport error, a reply outside 2xx or a failed write gives
// no callBack but onFailed, when given (the failed write is logged). With a
// batch, the picture is added to it and is in place once the batch is
// committed (REQUIRES: the batch outlives the request).
void downloadThumbnail(CatalogueApi& api, const std::string& endpoint, const std::filesystem::path& dir, int32_t id,
                       const std::string& path, std::function<void(const std::string&)> callBack,
                       std::function<void(const PictureFailure&)> onFailed = {},
                       platform::files::AtomicBatch* batch = nullptr);

}  // namespace ivracore::support
