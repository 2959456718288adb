/*
 * Holds the server's state in one database object, shared by the favourites and practice records
 * handled here and by the stores for accounts, tokens and notices. The constructor runs prepare
 * before db_ opens, so a JSON state file has already given way to a database of the same name, and
 * the stores are built on db_ after that. Lookups run inside db_.read and changes inside
 * db_.write, where an exception that leaves the lambda undoes the whole change. Practice records
 * are stored as JSON text and parsed again when they are handed out.
 */
#include "ServerState.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <system_error>

#include "JsonRecords.h"
#include "JsonValue.h"

namespace ivraserver {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The earlier state file as JSON. Throws StateError.
json readJsonState(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw StateError("the state file " + file.string() + " cannot be read");
    std::stringstream text;
    text << in.rdbuf();
    json state;
    try {
        state = json::parse(text.str());
    } catch (const json::parse_error& e) {
        throw StateError("the state file " + file.string() + " is neither a state database nor valid JSON (" +
                         e.what() + ")");
    }
    if (!state.is_object()) throw StateError("the state file " + file.string() + " must hold one JSON object");
    return state;
}

// Stores a header under its key (creator, mrh_id, time): a header of a key
// already stored replaces it and keeps its place.
void putResult(SqlConnection& c, const json& header, int64_t mrh_id) {
    // The conflict clause changes only the record column, so the row keeps its seq, by which
    // results() sorts. Headers A, B and then A again leave A's newer text first and B second.
    SqlConnection::Query q(c, "INSERT INTO results (created_by, mrh_id, created, record) VALUES (?1, ?2, ?3, ?4) "
                              "ON CONFLICT (created_by, mrh_id, created) DO UPDATE SET record = excluded.record");
    q.bind(1, JsonValue::text(header.value("mrh_created_by", json())))
        .bind(2, mrh_id)
        .bind(3, JsonValue::text(header.value("mrh_created", json())))
        .bind(4, header.dump())
        .run();
}

void removeDatabase(const fs::path& file) {
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(file.string() + suffix, ec);
}

}  // namespace

std::optional<fs::path> ServerState::prepare(std::optional<fs::path> file) {
    std::error_code ec;
    if (file && !file->parent_path().empty() && !fs::is_directory(file->parent_path(), ec))
        throw StateError("the folder of the state file " + file->string() + " does not exist");
    if (!file || !fs::exists(*file, ec) || fs::file_size(*file, ec) == 0 || StateDatabase::isDatabaseFile(*file))
        return file;
    const json state = readJsonState(*file);
    const fs::path building = file->string() + ".importing";
    const fs::path kept = file->string() + ".imported";
    // A killed start may have left a database here; opened as it is, its old rows would mix with
    // this import.
    removeDatabase(building);
    try {
        // db must go out of scope before the rename below: closing it brings the -wal contents
        // into the one file that is moved. It is also closed before a catch block deletes the
        // files.
        StateDatabase db(building);
        AccountBook accounts(db);
        TokenStore tokens(db);
        NoticeBoard board(db);
        db.write([&](SqlConnection& c) {
            const json favourites = state.value("favourites", json::object());
            for (const auto& [user, ids] : favourites.items())
                if (ids.is_array())
                    for (const auto& id : ids)
                        if (auto i = JsonValue::integer(id)) {
                            // OR IGNORE lets a list such as [5, 5] give one row; a plain INSERT
                            // would break the primary key and end the import.
                            SqlConnection::Query q(c, "INSERT OR IGNORE INTO favourites (user_id, crs_id) VALUES (?1, ?2)");
                            q.bind(1, user).bind(2, *i).run();
                        }
            const json results = state.value("results", json::array());
            if (results.is_array())
                for (const auto& r : results) {
                    // value() throws on anything but an object, so a stray element is skipped here
                    // rather than failing the whole import.
                    if (!r.is_object()) continue;
                    const auto id = JsonValue::integer(r.value("mrh_id", json()));
                    if (id) putResult(c, r, *id);
                }
            accounts.load(state.value("accounts", json::array()), true);
            tokens.load(state.value("sessions", json::array()));
            board.load(state.value("board", json::object()));
        });
    } catch (const json::exception& e) {
        removeDatabase(building);
        throw StateError("the state file " + file->string() + " holds a value of the wrong kind (" + e.what() + ")");
    } catch (...) {
        removeDatabase(building);
        throw;
    }
    // The JSON file stays as FILE.imported (a second name of the same file
    // while the database takes the first); a start killed before the rename
    // finds the JSON file again and imports it again.
    fs::remove(kept, ec);
    if (::link(file->c_str(), kept.c_str()) != 0) fs::copy_file(*file, kept, fs::copy_options::overwrite_existing, ec);
    fs::permissions(kept, fs::perms::owner_read | fs::perms::owner_write, ec);
    // rename swaps the name in one step, so the path leads either to the JSON text or to the
    // finished database.
    fs::rename(building, *file, ec);
    if (ec) {
        removeDatabase(building);
        throw StateError("the state file " + file->string() + " cannot be replaced by its database: " + ec.message());
    }
    return file;
}

ServerState::ServerState(std::optional<fs::path> file, const json& catalogueAccounts)
    : db_(prepare(std::move(file))), accounts_(db_), tokens_(db_), board_(db_) {
    accounts_.load(catalogueAccounts, false);
}

std::set<int64_t> ServerState::favourites(const std::string& user_id) {
    return db_.read([&](SqlConnection& c) {
        std::set<int64_t> ids;
        SqlConnection::Query q(c, "SELECT crs_id FROM favourites WHERE user_id = ?1");
        q.bind(1, user_id);
        while (q.step()) ids.insert(q.integer(0));
        return ids;
    });
}

void ServerState::setFavourite(const std::string& user_id, int64_t crs_id, bool on) {
    db_.write([&](SqlConnection& c) {
        SqlConnection::Query q(c, on ? "INSERT OR IGNORE INTO favourites (user_id, crs_id) VALUES (?1, ?2)"
                                     : "DELETE FROM favourites WHERE user_id = ?1 AND crs_id = ?2");
        q.bind(1, user_id).bind(2, crs_id).run();
    });
}

ServerState::Upload ServerState::storeResults(std::string_view result, std::time_t now, const JsonLimits& limits) {
    Upload upload;
    switch (JsonRecords::check(result, limits)) {
        case JsonRecords::Shape::Array:
            break;
        case JsonRecords::Shape::TooDeep:
            upload.problem = Upload::Problem::TooDeep;
            return upload;
        case JsonRecords::Shape::TooLong:
            upload.problem = Upload::Problem::TooLong;
            return upload;
        case JsonRecords::Shape::Malformed:
            upload.problem = Upload::Problem::NotJson;
            return upload;
        case JsonRecords::Shape::NotArray:
            // Of the texts that check reports as NotArray, {"a":1} is valid JSON and stays
            // NotArray, while {"a": becomes NotJson; only a full pass over the text tells them
            // apart.
            upload.problem = json::accept(result) ? Upload::Problem::NotArray : Upload::Problem::NotJson;
            return upload;
    }
    // Thrown to leave db_.write, whose rollback then takes back the records stored so far; a plain
    // return would commit them.
    struct NotJson {};
    try {
        db_.write([&](SqlConnection& c) {
            JsonRecords::forEach(result, [&](std::string_view text) {
                json h = json::parse(text.begin(), text.end(), nullptr, false);
                if (h.is_discarded()) throw NotJson{};
                // contains comes before h["mrh_id"], since indexing a missing member of a
                // non-const object would add it as null.
                if (!h.is_object() || !h.contains("mrh_id")) return true;
                const auto id = JsonValue::integer(h["mrh_id"]);
                if (!id) return true;
                // Set before putResult dumps the header, so it replaces a received_at sent by the
                // client, and a repeated upload carries the latest time.
                h["received_at"] = static_cast<int64_t>(now);
                putResult(c, h, *id);
                upload.stored.push_back(*id);
                return true;
            });
        });
    } catch (const NotJson&) {
        // The ids were collected before the rollback: if 7 and 8 went in and the third record is
        // broken, neither is stored and the list must be empty.
        upload.stored.clear();
        upload.problem = Upload::Problem::NotJson;
    }
    return upload;
}

int64_t ServerState::resultCount() {
    return db_.read([](SqlConnection& c) {
        SqlConnection::Query q(c, "SELECT count(*) FROM results");
        q.step();
        return q.integer(0);
    });
}

void ServerState::forEachResult(const std::string& user_id, const std::function<void(const json&)>& f) {
    db_.read([&](SqlConnection& c) {
        SqlConnection::Query q(c, "SELECT record FROM results WHERE created_by = ?1");
        q.bind(1, user_id);
        while (q.step()) f(json::parse(q.text(0), nullptr, false));
    });
}

json ServerState::results() {
    return db_.read([](SqlConnection& c) {
        json out = json::array();
        SqlConnection::Query q(c, "SELECT record FROM results ORDER BY seq");
        while (q.step()) out.push_back(json::parse(q.text(0), nullptr, false));
        return out;
    });
}

json ServerState::toJson() {
    return db_.read([&](SqlConnection& c) {
        json favourites = json::object();
        // Indexing by a new user_id gives a null member, which push_back turns into an array. Rows
        // ("4", 10) and ("4", 12) become "4": [10, 12], and a user without favourites has no
        // member.
        SqlConnection::Query q(c, "SELECT user_id, crs_id FROM favourites ORDER BY user_id, crs_id");
        while (q.step()) favourites[q.text(0)].push_back(q.integer(1));
        return json{{"favourites", favourites},
                    {"results", results()},
                    {"accounts", accounts_.toJson()},
                    {"sessions", tokens_.toJson()},
                    {"board", board_.toJson()}};
    });
}

}  // namespace ivraserver
