// What ivra-server learns while it runs: the learners' favourite courses, the
// practice records uploaded to it, the accounts (those of the catalogue plus
// those created or changed since), the sessions of the account host (tokens
// as digests only) and its board of notices and comments.
//
// With a state file it lives in that SQLite database (StateDatabase: WAL, one
// transaction per change, owner-only); without one in a database in memory
// that ends with the program. A state file in the JSON form of earlier
// versions (one object: favourites, results, accounts, sessions, board) is
// imported once: the database is built beside it, the JSON file is kept as
// FILE.imported (owner-only), and the database takes the file's name. A start
// that is killed half-way leaves the JSON file in place and imports it again.
//
// The accounts of the catalogue are added at every start where the state has
// no account of their user_id (the state's win). Thread-safe.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "AccountBook.h"
#include "NoticeBoard.h"
#include "ServerLimits.h"
#include "StateDatabase.h"
#include "TokenStore.h"

namespace ivraserver {

class ServerState {
public:
    // catalogueAccounts: the accounts of the catalogue. Throws StateError when
    // the file cannot be read or imported, or when its folder is missing.
    ServerState(std::optional<std::filesystem::path> file, const nlohmann::json& catalogueAccounts);

    std::set<int64_t> favourites(const std::string& user_id);
    void setFavourite(const std::string& user_id, int64_t crs_id, bool on);

    // The outcome of an upload.
    struct Upload {
        enum class Problem { None, NotJson, NotArray, TooDeep, TooLong } problem = Problem::None;
        std::vector<int64_t> stored;  // mrh_id of every header stored, in upload order
    };
    // Stores the practice records of one upload: the JSON text of an array
    // of header objects with their "detail" lists, as the client sends it.
    // The shape is checked over the bytes first (JsonRecords), then each
    // record is parsed and stored on its own, all in one transaction: a
    // problem stores nothing. A header needs a whole-number mrh_id; other
    // elements are skipped. A header uploaded again (same mrh_created_by,
    // mrh_id and mrh_created) replaces the stored one, keeping its place.
    Upload storeResults(std::string_view result, std::time_t now, const JsonLimits& limits);
    // How many headers are stored.
    int64_t resultCount();
    // Each stored header of a learner (mrh_created_by equal to user_id by value).
    void forEachResult(const std::string& user_id, const std::function<void(const nlohmann::json&)>& f);
    // Every stored header, in the order received, each with "received_at".
    nlohmann::json results();

    AccountBook& accounts() { return accounts_; }
    TokenStore& tokens() { return tokens_; }
    NoticeBoard& board() { return board_; }

    // Runs f as one change: every write inside it is kept together or not at all.
    template <class F>
    auto change(F&& f) {
        return db_.write([&](SqlConnection&) { return f(); });
    }

    // The whole state in the JSON form of the earlier state file.
    nlohmann::json toJson();

private:
    // Imports an earlier JSON state file at file (see above); gives file.
    static std::optional<std::filesystem::path> prepare(std::optional<std::filesystem::path> file);

    StateDatabase db_;
    AccountBook accounts_;
    TokenStore tokens_;
    NoticeBoard board_;
};

}  // namespace ivraserver
