// What ivra-server learns while it runs: the learners' favourite courses, the
// practice records uploaded to it, the accounts (those of the catalogue plus
// those created or changed since), the sessions of the account host (tokens
// as digests only) and its board of notices and comments.
//
// With a state file everything is read from it at start-up (when it exists)
// and written back after every change, through a temporary file that replaces
// the old one, so a crash never leaves half a file. Without one the state
// lives in memory and ends with the program.
//
// Not thread-safe: ContentServer calls it under its own lock.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "AccountBook.h"
#include "NoticeBoard.h"
#include "TokenStore.h"

namespace ivraserver {

class StateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ServerState {
public:
    // catalogueAccounts: the accounts of the catalogue; accounts of the state
    // file replace them by user_id. Throws StateError when the file exists
    // but cannot be read as a state file, or when its folder is missing.
    ServerState(std::optional<std::filesystem::path> file, const nlohmann::json& catalogueAccounts);

    std::set<int64_t> favourites(const std::string& user_id) const;
    void setFavourite(const std::string& user_id, int64_t crs_id, bool on);

    // Stores the practice records of one upload (a JSON array of header
    // objects with their "detail" lists, as the client sends them). A header
    // needs a whole-number mrh_id; others are skipped. A header uploaded again
    // (same mrh_created_by, mrh_id and mrh_created) replaces the stored one.
    // Returns the mrh_id of every header stored, in upload order.
    std::vector<int64_t> storeResults(const nlohmann::json& headers, std::time_t now);
    // Every stored header, in the order received, each with "received_at".
    const nlohmann::json& results() const { return results_; }

    AccountBook& accounts() { return accounts_; }
    TokenStore& tokens() { return tokens_; }
    NoticeBoard& board() { return board_; }

    // Writes the state file when there is one. Throws StateError.
    void save() const;

private:
    std::optional<std::filesystem::path> file_;
    std::map<std::string, std::set<int64_t>> favourites_;
    nlohmann::json results_ = nlohmann::json::array();
    AccountBook accounts_;
    TokenStore tokens_;
    NoticeBoard board_;
};

}  // namespace ivraserver
