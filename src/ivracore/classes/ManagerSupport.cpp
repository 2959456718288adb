/*
 * Turns server JSON lists into rows for the bulk writers and fetches thumbnail pictures into
 * files. A list passes through a filter that logs and drops elements without usable ids, and the
 * survivors are then read column by column, with id columns narrowed to the 32-bit id. Smaller
 * helpers compare stamps, join ids, trim text and translate query results. The picture request
 * finishes later, through callbacks that hold their own copies of what they need, apart from the
 * batch, which they only point to.
 */
#include "ivracore/classes/ManagerSupport.h"

#include <chrono>
#include <cstdlib>
#include <exception>
#include <memory>

#include "common/ValueConvert.h"
#include "platform/Files.h"
#include "platform/Log.h"

namespace ivracore::support {

namespace fs = platform::files;

// Gives a reference into list itself, so it is valid only while list lives unchanged. The static
// empty vector gives the other case something lasting to refer to.
const std::vector<nlohmann::json>& elements(const nlohmann::json& list) {
    static const std::vector<nlohmann::json> none;
    if (!list.is_array()) return none;
    return list.get_ref<const nlohmann::json::array_t&>();
}

// The size test keeps a column named just "_id" from counting: "lss_id" matches, "_id" does not.
bool isIdColumn(std::string_view column) {
    return column == "cnt_mod_pk" || (column.size() > 3 && column.substr(column.size() - 3) == "_id");
}

// When toId yields nothing, the id column falls through to the general conversion and keeps the
// value as received.
platform::Value columnValue(const nlohmann::json& element, const std::string& column) {
    const nlohmann::json& v = common::convert::member(element, column.c_str());
    if (isIdColumn(column))
        if (auto id = common::convert::toId(v)) return platform::Value(*id);
    return common::convert::toValue(v);
}

// Reports only the first id at fault, in the order of ids. The range test applies to numeric
// values alone.
std::string notListedBecause(const nlohmann::json& element, const std::vector<std::string>& ids) {
    if (!element.is_object()) return "not an object";
    for (const auto& id : ids) {
        const nlohmann::json& value = common::convert::member(element, id.c_str());
        if (value.is_null()) return "no " + id;
        // A number that no 32-bit id holds would be stored as another one.
        if (common::convert::numberOf(value) && !common::convert::toId(value))
            return id + " " + value.dump() + " lies outside the 32-bit range of ids";
    }
    return {};
}

// The pointers refer into list, which must outlive them and stay unmodified. Their order is the
// list order.
std::vector<const nlohmann::json*> listed(const nlohmann::json& list, const std::vector<std::string>& ids,
                                          std::string_view who, std::string_view listName) {
    std::vector<const nlohmann::json*> out;
    const auto& items = elements(list);
    out.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        const nlohmann::json& item = items[i];
        const std::string missing = notListedBecause(item, ids);
        if (missing.empty()) {
            out.push_back(&item);
            continue;
        }
        // Positions are logged counting from 1, so the element at index 0 appears as "element 1".
        platform::log("[" + std::string(who) + "] skipped element " + std::to_string(i + 1) + " of " +
                      std::string(listName) + ": " + missing);
    }
    return out;
}

// Values are placed by position, so the writer must be given the same columns in the same order.
std::vector<std::vector<platform::Value>> rowsFrom(const std::vector<const nlohmann::json*>& items,
                                                   const std::vector<std::string>& columns) {
    std::vector<std::vector<platform::Value>> rows;
    rows.reserve(items.size());
    for (const nlohmann::json* item : items) {
        std::vector<platform::Value> row;
        row.reserve(columns.size());
        for (const auto& c : columns) row.push_back(columnValue(*item, c));
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<std::vector<platform::Value>> rowsFrom(const nlohmann::json& list, const std::vector<std::string>& columns,
                                                   const std::vector<std::string>& ids, std::string_view who,
                                                   std::string_view listName) {
    return rowsFrom(listed(list, ids, who, listName), columns);
}

// Null is settled first, so it never reaches the text comparison. A received 5 and a stored "5"
// then match as numbers; if either side is not numeric, both are compared as text.
bool sameValue(const nlohmann::json& received, const platform::Value& stored) {
    if (received.is_null() || stored.isNull()) return received.is_null() && stored.isNull();
    const nlohmann::json storedJson = common::convert::toJson(stored);
    auto a = common::convert::numberOf(received);
    auto b = common::convert::numberOf(storedJson);
    if (a && b) return *a == *b;
    return common::convert::toText(received) == common::convert::toText(stored);
}

// The comma goes before each id but the first, so 7 and 12 give "7,12" and an empty list gives an
// empty text.
std::string joinIds(const std::vector<int32_t>& ids) {
    std::string out;
    out.reserve(ids.size() * 8);
    for (size_t i = 0; i < ids.size(); ++i) {
        if (i) out += ',';
        out += std::to_string(ids[i]);
    }
    return out;
}

// For "  ab " b is 2 and e is 3, so two characters are kept. Text of white space alone stops at
// the npos test, before b enters the length.
std::string trim(const std::string& text) {
    static const char* const kSpace = " \t\n\r\f\v";
    const auto b = text.find_first_not_of(kSpace);
    if (b == std::string::npos) return {};
    const auto e = text.find_last_not_of(kSpace);
    return text.substr(b, e - b + 1);
}

// Failure is tested before emptiness; in the other order, a failed query without rows would read
// as "nothing matched".
std::optional<std::vector<platform::Row>> listOf(common::QueryResult result) {
    if (!result.ok()) return std::vector<platform::Row>{};
    if (!result.hasRows()) return std::nullopt;
    return std::move(result.data);
}

// This follows the system clock, so a later call can give a smaller number after the clock is set
// back.
int64_t unixNow() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

void downloadThumbnail(CatalogueApi& api, const std::string& endpoint, const std::filesystem::path& dir, int32_t id,
                       const std::string& path, std::function<void(const std::string&)> callBack,
                       std::function<void(const PictureFailure&)> onFailed, fs::AtomicBatch* batch) {
    // Both the reply handler and the fault handler may need onFailed, so they share one copy. The
    // pointer itself is always set; the function in it may be empty, hence the tests of *failed.
    auto failed = std::make_shared<std::function<void(const PictureFailure&)>>(std::move(onFailed));
    api.postForFile(
        endpoint, {{"path", path}},
        [dir, id, callBack = std::move(callBack), failed, batch](const std::string& bytes) {
            // An empty reply means there is no picture, not a failure: onFailed stays silent and
            // an existing file is left alone.
            if (bytes.empty()) {
                if (callBack) callBack("");
                return;
            }
            const std::string name = std::to_string(id);
            try {
                if (batch)
                    batch->add(dir / name, bytes);
                else
                    fs::writeFileAtomic(dir / name, bytes);
            } catch (const std::exception& e) {
                platform::log(std::string("[Thumbnail] cannot write ") + name + ": " + e.what());
                if (*failed) (*failed)(PictureFailure{"cannot write " + name + ": " + e.what()});
                return;
            }
            // Called outside the try, so an exception from the callback is not reported as a
            // failed write. With a batch, this runs before the commit puts the file in place.
            if (callBack) callBack(name);
        },
        [failed](const platform::HttpFault& fault) {
            if (!*failed) return;
            (*failed)(fault.isTransport() ? PictureFailure{fault.body, fault.cause}
                                          : PictureFailure{"HTTP " + std::to_string(fault.status)});
        });
}

}  // namespace ivracore::support
