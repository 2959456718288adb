/*
 * Loads the server's state from one JSON file, changes it in memory and writes it back as a whole.
 * The constructor lays the saved accounts over those of the catalogue and hands the other sections
 * to the token store and the notice board. Changing a favourite or storing results touches memory
 * only, so a change reaches the disk when save() is called afterwards. Problems with the file are
 * reported as StateError with its path.
 */
#include "ServerState.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include "JsonValue.h"

namespace ivraserver {

namespace fs = std::filesystem;
using nlohmann::json;

ServerState::ServerState(std::optional<fs::path> file, const json& catalogueAccounts) : file_(std::move(file)) {
    accounts_.load(catalogueAccounts);
    std::error_code ec;
    // A bare name such as state.json has an empty parent path and means the current folder, so
    // there is nothing to check. Testing the folder here reports a wrong path at start-up rather
    // than at the first save.
    if (file_ && !file_->parent_path().empty() && !fs::is_directory(file_->parent_path(), ec))
        throw StateError("the folder of the state file " + file_->string() + " does not exist");
    // A state file that does not exist yet is no error: the state starts with the catalogue's
    // accounts, and the first save() creates the file.
    if (!file_ || !fs::exists(*file_, ec)) return;
    std::ifstream in(*file_, std::ios::binary);
    if (!in) throw StateError("the state file " + file_->string() + " cannot be read");
    std::stringstream text;
    text << in.rdbuf();
    json state;
    try {
        state = json::parse(text.str());
    } catch (const json::parse_error& e) {
        throw StateError("the state file " + file_->string() + " is not valid JSON (" + e.what() + ")");
    }
    if (!state.is_object()) throw StateError("the state file " + file_->string() + " must hold one JSON object");
    const json favourites = state.value("favourites", json::object());
    // Ids that are not whole numbers are skipped, and the set folds duplicates together.
    for (const auto& [user, ids] : favourites.items())
        for (const auto& id : ids)
            if (auto i = JsonValue::integer(id)) favourites_[user].insert(*i);
    // A value of the wrong type makes the JSON library throw, which is turned into a StateError
    // here. Sections that are absent fall back to empty ones.
    try {
        const json results = state.value("results", json::array());
        if (results.is_array()) results_ = results;
        accounts_.load(state.value("accounts", json::array()));
        tokens_.load(state.value("sessions", json::array()));
        board_.load(state.value("board", json::object()));
    } catch (const json::exception& e) {
        throw StateError("the state file " + file_->string() + " holds a value of the wrong kind (" + e.what() + ")");
    }
}

// Uses find rather than operator[], so asking about an unknown user gives an empty set without
// creating an entry.
std::set<int64_t> ServerState::favourites(const std::string& user_id) const {
    auto it = favourites_.find(user_id);
    return it == favourites_.end() ? std::set<int64_t>{} : it->second;
}

// Setting a favourite twice or clearing one that is not set changes nothing. The count check keeps
// a removal from adding an empty entry for an unknown user.
void ServerState::setFavourite(const std::string& user_id, int64_t crs_id, bool on) {
    if (on)
        favourites_[user_id].insert(crs_id);
    else if (favourites_.count(user_id))
        favourites_[user_id].erase(crs_id);
}

std::vector<int64_t> ServerState::storeResults(const json& headers, std::time_t now) {
    std::vector<int64_t> stored;
    for (const auto& h : headers) {
        if (!h.is_object() || !h.contains("mrh_id")) continue;
        const auto id = JsonValue::integer(h["mrh_id"]);
        if (!id) continue;
        json record = h;
        record["received_at"] = static_cast<int64_t>(now);
        const std::string by = JsonValue::text(h.value("mrh_created_by", json()));
        const std::string created = JsonValue::text(h.value("mrh_created", json()));
        bool replaced = false;
        // All three fields must agree for a match. Two equal headers in one upload therefore leave
        // one record, the later one, while the returned list names the id twice.
        for (auto& r : results_) {
            if (JsonValue::integer(r["mrh_id"]) == id && JsonValue::text(r.value("mrh_created_by", json())) == by &&
                JsonValue::text(r.value("mrh_created", json())) == created) {
                // The new record takes the old one's position in results_, with the new
                // received_at.
                r = record;
                replaced = true;
                break;
            }
        }
        if (!replaced) results_.push_back(std::move(record));
        stored.push_back(*id);
    }
    return stored;
}

void ServerState::save() const {
    if (!file_) return;
    json favourites = json::object();
    for (const auto& [user, ids] : favourites_) favourites[user] = ids;
    const json state = {{"favourites", favourites},
                        {"results", results_},
                        {"accounts", accounts_.toJson()},
                        {"sessions", tokens_.toJson()},
                        {"board", board_.toJson()}};
    // The temporary file lies in the same folder, state.json.tmp beside state.json, so the rename
    // stays within one file system and can replace the old file in a single step.
    const fs::path temp = file_->string() + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << state.dump(1) << "\n";
        // Closing flushes the buffer, so a full disk may show only now; the stream has to be
        // tested after this and before the rename. When the test fails, the previous state file is
        // still untouched.
        out.close();
        if (!out) throw StateError("the state file " + temp.string() + " cannot be written");
    }
    std::error_code ec;
    fs::rename(temp, *file_, ec);
    if (ec) throw StateError("the state file " + file_->string() + " cannot be replaced: " + ec.message());
}

}  // namespace ivraserver
