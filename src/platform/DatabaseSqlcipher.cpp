// Database, Statement, Transaction and Row on SQLCipher.
//
// Every connection waits up to the busy timeout for a lock held by another
// connection before it reports SQLITE_BUSY (DatabaseError of kind Busy).
//
// Keying: the 16-byte key is hashed with SHA-256 and the 32 bytes are given to
// SQLCipher as a raw key, so no passphrase derivation runs at open. Every
// connection then sets the page size to 1024 and reads sqlite_master, which
// is where a wrong key shows (SQLITE_NOTADB).
//
// With connection reuse on (the fuzz targets), close() parks the handle in a
// per-thread list, and open() takes a parked handle of the same path, key
// and file identity instead of opening and keying the file again.
//
// Each Statement keeps one prepared statement while its text stays the same,
// with a map from parameter name to index, and registers it with the
// connection so that closing the connection finalises it.
#include "platform/Database.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "platform/Files.h"
#include "platform/Log.h"

namespace platform {

namespace {

int busyTimeout = 5000;  // milliseconds, see Database::setBusyTimeoutMs

// A prepared statement that its connection may finalise when it closes.
struct RegisteredStatement {
    sqlite3_stmt* stmt = nullptr;
    Database::Impl* owner = nullptr;
    std::string text;  // the SQL it was prepared from
};

// Prepared statements that a reused connection keeps for the next Statement
// of the same text, reset and without bindings.
using SpareStatements = std::vector<std::pair<std::string, sqlite3_stmt*>>;

void finalizeAll(SpareStatements& spare) {
    for (auto& [text, stmt] : spare) sqlite3_finalize(stmt);
    spare.clear();
}

// The system's own error of a failed I/O (" (No space left on device)"), or "".
std::string systemError(sqlite3* db, int rc) {
    const int system = db ? sqlite3_system_errno(db) : 0;
    const int primary = rc & 0xff;
    if (system == 0 || (primary != SQLITE_IOERR && primary != SQLITE_FULL && primary != SQLITE_CANTOPEN)) return {};
    return std::string(" (") + std::strerror(system) + ")";
}

std::string errorText(sqlite3* db, const std::string& context) {
    return context + ": " + (db ? sqlite3_errmsg(db) : "out of memory") + systemError(db, db ? sqlite3_errcode(db) : 0);
}

// A write the disk refused for want of room is SQLITE_FULL, however the
// engine reported it (it gives an I/O error for a quota or a limit on the
// size of a file), and it is noted with the failed writes of the files.
int spaceAware(sqlite3* db, int rc) {
    const int primary = rc & 0xff;
    const int system = db ? sqlite3_system_errno(db) : 0;
    const bool noRoom = primary == SQLITE_FULL ||
                        (primary == SQLITE_IOERR && (system == ENOSPC || system == EDQUOT || system == EFBIG));
    if (!noRoom) return rc;
    const char* file = db ? sqlite3_db_filename(db, "main") : nullptr;
    files::noteWriteFailure("database", file ? file : "",
                            std::error_code(system != 0 ? system : ENOSPC, std::generic_category()));
    return SQLITE_FULL;
}

// The raw key: 64 hex digits of SHA-256(key).
std::string rawKey(const std::string& key) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(key.data(), key.size(), digest, &length, EVP_sha256(), nullptr) != 1 || length != 32)
        throw DatabaseError("cannot derive the database key");
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 0x0f];
    }
    OPENSSL_cleanse(digest, sizeof digest);
    return out;
}

void cleanse(std::string& secret) {
    if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

// The SQL that sets the raw key: x'<64 hex digits of SHA-256(key)>'.
std::string keyPragma(const std::string& key) {
    std::string raw = rawKey(key);
    std::string sql = "PRAGMA key = \"x'" + raw + "'\";";
    cleanse(raw);
    return sql;
}

// Which file a connection was opened on: the path as given, the raw key,
// the file's identity, and whether the handle itself may write.
struct Opening {
    std::string path;
    std::string rawKey;
    dev_t device = 0;
    ino_t inode = 0;
    bool writable = false;
};

// Connections parked by close() while reuse is on (see setConnectionReuse).
// A read-only open may take a writable handle: "PRAGMA query_only" then
// refuses every write as the read-only handle would, so that one handle
// per file serves both and its page cache stays valid from one operation
// to the next.
struct Parked {
    bool on = false;
    uint64_t commits = 0;  // see reuseCommitCount
    struct Entry {
        Opening opening;
        sqlite3* db = nullptr;
        bool queryOnly = false;
        SpareStatements spare;
    };
    std::vector<Entry> entries;  // the most recently parked last
    static constexpr size_t kMax = 8;

    static void closeHandle(Entry& e) {
        finalizeAll(e.spare);
        sqlite3_close_v2(e.db);
        e.db = nullptr;
        cleanse(e.opening.rawKey);
    }
    void clear() {
        for (Entry& e : entries) closeHandle(e);
        entries.clear();
    }
    // A parked connection of that path, key and file that allows the mode,
    // taken out of the list (a writable one first); connections parked for
    // the path whose file has been replaced since are closed.
    std::optional<Entry> take(const std::string& path, const std::string& rawKey, const struct stat& file,
                              bool readOnly) {
        std::optional<size_t> found;
        for (size_t i = entries.size(); i-- > 0;) {
            Entry& e = entries[i];
            if (e.opening.path != path) continue;
            if (e.opening.device != file.st_dev || e.opening.inode != file.st_ino) {
                closeHandle(e);
                entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
                if (found && *found > i) --*found;
                continue;
            }
            if (e.opening.rawKey != rawKey || (!readOnly && !e.opening.writable)) continue;
            if (!found || (e.opening.writable && !entries[*found].opening.writable)) found = i;
        }
        if (!found) return std::nullopt;
        Entry e = std::move(entries[*found]);
        entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(*found));
        return e;
    }
    void park(Entry e) {
        if (entries.size() >= kMax) {
            closeHandle(entries.front());
            entries.erase(entries.begin());
        }
        entries.push_back(std::move(e));
    }
    ~Parked() {
        clear();
        on = false;  // a connection closed later, at exit, closes for real
    }
};

thread_local Parked parked;

int countCommit(void*) {
    ++parked.commits;
    return 0;  // the commit goes ahead
}

// Identifier quoting for our own table names in PRAGMA table_info.
std::string quoteIdentifier(const std::string& name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

Value columnValue(sqlite3_stmt* stmt, int i) {
    switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER:
        return Value(static_cast<long long>(sqlite3_column_int64(stmt, i)));
    case SQLITE_FLOAT:
        return Value(sqlite3_column_double(stmt, i));
    case SQLITE_TEXT: {
        auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
        return Value(std::string(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(stmt, i))));
    }
    case SQLITE_BLOB: {
        auto* p = static_cast<const char*>(sqlite3_column_blob(stmt, i));
        int n = sqlite3_column_bytes(stmt, i);
        return Value(Blob{p ? std::string(p, static_cast<size_t>(n)) : std::string()});
    }
    default:
        return Value();
    }
}

// Text and blob values are bound without a copy: the Statement keeps them
// unchanged until the bindings are cleared at the end of the run.
int bindValue(sqlite3_stmt* stmt, int index, const Value& v) {
    switch (v.type()) {
    case Value::Type::Null:
        return sqlite3_bind_null(stmt, index);
    case Value::Type::Integer:
        return sqlite3_bind_int64(stmt, index, v.integer());
    case Value::Type::Real:
        return sqlite3_bind_double(stmt, index, v.real());
    case Value::Type::Text:
        return sqlite3_bind_text64(stmt, index, v.text().data(), v.text().size(), SQLITE_STATIC, SQLITE_UTF8);
    case Value::Type::Blob:
        if (v.blob().bytes.empty()) return sqlite3_bind_zeroblob(stmt, index, 0);
        return sqlite3_bind_blob64(stmt, index, v.blob().bytes.data(), v.blob().bytes.size(), SQLITE_STATIC);
    }
    return SQLITE_MISUSE;
}

// Leaves the statement reset with no bindings and no rows, then throws.
[[noreturn]] void failStatement(sqlite3_stmt* stmt, std::vector<Row>& rows, const std::string& text, int rc) {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    rows.clear();
    throw DatabaseError(text, rc);
}

// Keeps only the last value of each name, in the order of those last values.
void dropOverriddenValues(std::vector<std::pair<std::string, Value>>& params) {
    std::unordered_set<std::string> seen;
    std::vector<std::pair<std::string, Value>> kept;
    for (auto it = params.rbegin(); it != params.rend(); ++it)
        if (seen.insert(it->first).second) kept.push_back(std::move(*it));
    params.assign(std::make_move_iterator(kept.rbegin()), std::make_move_iterator(kept.rend()));
}

bool onlySpaceOrSemicolons(const char* p) {
    for (; p && *p; ++p)
        if (!std::isspace(static_cast<unsigned char>(*p)) && *p != ';') return false;
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// DatabaseError

DatabaseError::Kind DatabaseError::kind() const {
    switch (code_ & 0xff) {  // the primary code of an extended one
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return Kind::Busy;
    case SQLITE_NOTADB:
        return Kind::NotADatabase;
    case SQLITE_CORRUPT:
        return Kind::Corrupt;
    case SQLITE_CANTOPEN:
        return Kind::CannotOpen;
    case SQLITE_READONLY:
    case SQLITE_PERM:
        return Kind::ReadOnly;
    case SQLITE_FULL:
        return Kind::Full;
    default:
        return Kind::Other;
    }
}

// ---------------------------------------------------------------------------
// Row

Columns::Column Columns::at(size_t i) const {
    if (i >= values_.size()) throw std::out_of_range("no column " + std::to_string(i));
    return (*this)[i];
}

void Columns::emplace_back(std::string name, Value value) {
    // A row's names are shared with the other rows of its result until it
    // gets a column of its own.
    if (names_ && names_.use_count() == 1 && names_->size() == values_.size()) {
        names_->push_back(std::move(name));
        values_.push_back(std::move(value));
        return;
    }
    auto own = std::make_shared<Names>();
    own->reserve(values_.size() + 1);
    if (names_) own->assign(names_->begin(), names_->begin() + static_cast<std::ptrdiff_t>(values_.size()));
    own->push_back(std::move(name));
    names_ = std::move(own);
    values_.push_back(std::move(value));
}

bool Columns::operator==(const Columns& o) const {
    if (values_ != o.values_) return false;
    for (size_t i = 0; i < values_.size(); ++i)
        if (name(i) != o.name(i)) return false;
    return true;
}

const Value* Row::find(const std::string& name) const {
    for (size_t i = 0; i < columns.size(); ++i)
        if (columns.name(i) == name) return &columns.value(i);
    return nullptr;
}

const Value& Row::operator[](const std::string& name) const {
    static const Value null;
    const Value* v = find(name);
    return v ? *v : null;
}

// ---------------------------------------------------------------------------
// Database

namespace {

// A rollback journal that a write cut short left beside the file (a full
// disk, a killed program) is played back by the first connection that may
// write, as SQLite does on its first read. Done here at once for the file's
// readers, which open it read-only and may not play it back (they would fail
// with "attempt to write a readonly database" until a writer came), and
// after a connection whose write failed, so that no journal outlives the
// command. Nothing happens when the journal is not hot (another connection's
// transaction owns it) or cannot be played back now.
void rollBackHotJournal(const std::string& path, const std::string& key) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path + "-journal", ec);
    if (ec || size == 0) return;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        std::string sql = keyPragma(key);
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK &&
            sqlite3_exec(db, "PRAGMA cipher_page_size = 1024;", nullptr, nullptr, nullptr) == SQLITE_OK &&
            sqlite3_exec(db, "SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr) == SQLITE_OK)
            log("[Database] rolled back the journal of an interrupted write: " + path);
        OPENSSL_cleanse(sql.data(), sql.size());
    }
    sqlite3_close(db);
}

}  // namespace

struct Database::Impl {
    sqlite3* db = nullptr;
    std::string path;
    std::string key;  // for a journal to play back at close
    uint64_t connection = 0;  // counts the openings of this object
    Opening opening;          // of the open connection, while reuse is on
    bool queryOnly = false;   // "PRAGMA query_only" is on (a read-only open of a writable handle)
    std::vector<RegisteredStatement*> statements;
    SpareStatements spare;    // while reuse is on
    static constexpr size_t kMaxSpare = 64;

    void add(RegisteredStatement* s) {
        s->owner = this;
        statements.push_back(s);
    }
    void remove(RegisteredStatement* s) {
        auto it = std::find(statements.begin(), statements.end(), s);
        if (it != statements.end()) {
            *it = statements.back();
            statements.pop_back();
        }
        s->owner = nullptr;
    }

    bool reusing() const { return parked.on && !opening.path.empty(); }

    // A statement given up while the connection is open: kept as a spare
    // when the connection is reused, finalised otherwise.
    void release(sqlite3_stmt* stmt, const std::string& text) {
        if (!stmt) return;
        if (!reusing() || text.empty()) {
            sqlite3_finalize(stmt);
            return;
        }
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        if (spare.size() >= kMaxSpare) {
            sqlite3_finalize(spare.front().second);
            spare.erase(spare.begin());
        }
        spare.emplace_back(text, stmt);
    }
    // A spare statement of that text, taken out of the list; nullptr when none.
    sqlite3_stmt* takeSpare(const std::string& text) {
        for (size_t i = spare.size(); i-- > 0;) {
            if (spare[i].first != text) continue;
            sqlite3_stmt* stmt = spare[i].second;
            spare.erase(spare.begin() + static_cast<std::ptrdiff_t>(i));
            return stmt;
        }
        return nullptr;
    }
    // Runs a text of one statement without rows through a spare statement
    // (prepared and kept when there is none); false, having run nothing,
    // when the text holds more than one statement.
    bool execSpare(const char* sql, const char* context) {
        const std::string text(sql);
        sqlite3_stmt* stmt = takeSpare(text);
        if (!stmt) {
            const char* tail = nullptr;
            int rc = sqlite3_prepare_v2(db, sql, static_cast<int>(text.size()) + 1, &stmt, &tail);
            if (rc != SQLITE_OK)
                throw DatabaseError(std::string(context) + ": " + sqlite3_errmsg(db) + systemError(db, rc), spaceAware(db, rc));
            if (!stmt || !onlySpaceOrSemicolons(tail)) {
                sqlite3_finalize(stmt);
                return false;
            }
        }
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        }
        if (rc != SQLITE_DONE) {
            const std::string message = sqlite3_errmsg(db) + systemError(db, rc);
            const int code = spaceAware(db, rc);
            release(stmt, text);
            throw DatabaseError(std::string(context) + ": " + message, code);
        }
        release(stmt, text);
        return true;
    }
    // True when no statement of the connection is running.
    bool idle() const {
        for (sqlite3_stmt* p = sqlite3_next_stmt(db, nullptr); p; p = sqlite3_next_stmt(db, p))
            if (sqlite3_stmt_busy(p)) return false;
        return true;
    }


    void requireOpen() const {
        if (!db) throw DatabaseError("database is not open", SQLITE_MISUSE);
    }

    void exec(const char* sql, const char* context) {
        requireOpen();
        if (reusing() && execSpare(sql, context)) return;
        char* message = nullptr;
        int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
        if (rc != SQLITE_OK) {
            std::string text = std::string(context) + ": " + (message ? message : sqlite3_errstr(rc)) + systemError(db, rc);
            sqlite3_free(message);
            throw DatabaseError(text, spaceAware(db, rc));
        }
    }

    void close() {
        for (RegisteredStatement* s : statements) {
            release(s->stmt, s->text);
            s->stmt = nullptr;
            s->owner = nullptr;
        }
        statements.clear();
        if (!db) return;
        if (reusing()) {
            // Parked only without a transaction: a rollback that fails
            // (or a statement left running) closes it for real.
            if (sqlite3_get_autocommit(db) == 0) sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
            if (sqlite3_get_autocommit(db) != 0 && idle()) {
                parked.park({std::move(opening), db, queryOnly, std::move(spare)});
                spare.clear();
                opening = {};
                db = nullptr;
                cleanse(key);
                return;
            }
        }
        finalizeAll(spare);
        cleanse(opening.rawKey);
        opening = {};
        queryOnly = false;
        if (sqlite3_close(db) != SQLITE_OK) {
            log("[Database] close: " + std::string(sqlite3_errmsg(db)));
            sqlite3_close_v2(db);
        }
        db = nullptr;
        rollBackHotJournal(path, key);
        OPENSSL_cleanse(key.data(), key.size());
        key.clear();
    }
};

void Database::setBusyTimeoutMs(int ms) { busyTimeout = ms < 0 ? 0 : ms; }

void Database::setConnectionReuse(bool on) {
    parked.on = on;
    if (!on) parked.clear();
}

int Database::busyTimeoutMs() { return busyTimeout; }

uint64_t Database::reuseCommitCount() { return parked.commits; }

Database::Database() : impl_(std::make_unique<Impl>()) {}

Database::~Database() { impl_->close(); }

namespace {

// Opens path with flags and the key, sets the page size and reads
// sqlite_master (where a wrong key shows). Gives the open connection, or
// throws DatabaseError with the engine's extended code (the connection is
// then closed).
sqlite3* openKeyed(const std::string& path, int flags, const std::string& key) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        std::string text = errorText(db, "cannot open database " + path);
        sqlite3_close(db);
        throw DatabaseError(text, rc);
    }
    // Before the first read of the file: the key check below already waits.
    sqlite3_busy_timeout(db, busyTimeout);
    auto fail = [&](const std::string& context) {
        const int code = sqlite3_extended_errcode(db);
        std::string text = errorText(db, context);
        sqlite3_close(db);
        throw DatabaseError(text, code);
    };
    std::string sql = keyPragma(key);
    rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    OPENSSL_cleanse(sql.data(), sql.size());
    if (rc != SQLITE_OK) fail("cannot key database " + path);
    if (sqlite3_exec(db, "PRAGMA cipher_page_size = 1024;", nullptr, nullptr, nullptr) != SQLITE_OK)
        fail("cannot set the page size");
    // The key is checked by the first read of the file.
    if (sqlite3_exec(db, "SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr) != SQLITE_OK)
        fail("cannot open database " + path);
    return db;
}

}  // namespace

void Database::open(const std::string& path, Mode mode, const std::string& key) {
    impl_->close();
    if (key.size() != 16) throw DatabaseError("database key must be 16 bytes", SQLITE_MISUSE);
    struct stat file {};
    const bool isFile = ::stat(path.c_str(), &file) == 0 && S_ISREG(file.st_mode);
    if (mode != Mode::Create && !isFile) throw DatabaseError("no database file at " + path, SQLITE_CANTOPEN);
    if (mode == Mode::ReadOnly) rollBackHotJournal(path, key);
    if (parked.on && isFile) {
        const bool readOnly = mode == Mode::ReadOnly;
        std::string raw = rawKey(key);
        auto e = parked.take(path, raw, file, readOnly);
        cleanse(raw);
        if (e) {
            impl_->db = e->db;
            impl_->queryOnly = e->queryOnly;
            impl_->spare = std::move(e->spare);
            impl_->path = path;
            impl_->key = key;
            ++impl_->connection;
            sqlite3_busy_timeout(e->db, busyTimeout);
            sqlite3_commit_hook(e->db, countCommit, nullptr);
            try {
                if (impl_->queryOnly != readOnly)
                    impl_->exec(readOnly ? "PRAGMA query_only = 1;" : "PRAGMA query_only = 0;", "cannot set query_only");
                impl_->queryOnly = readOnly;
            } catch (...) {
                cleanse(e->opening.rawKey);
                impl_->close();
                throw;
            }
            impl_->opening = std::move(e->opening);
            return;
        }
    }
    int flags = mode == Mode::ReadOnly ? SQLITE_OPEN_READONLY
              : mode == Mode::Update   ? SQLITE_OPEN_READWRITE
                                       : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    sqlite3* db = nullptr;
    try {
        db = openKeyed(path, flags, key);
    } catch (const DatabaseError& e) {
        // A writer killed in the middle of a transaction leaves a hot journal,
        // which only a connection that may write can roll back; a read-only
        // one fails on it, and would fail on every later open. Any open rolls
        // it back: one connection for update does it, then the read-only
        // connection is opened again. A file that cannot be written keeps the
        // first error.
        if (mode != Mode::ReadOnly || e.code() != SQLITE_READONLY_ROLLBACK) throw;
        try {
            sqlite3_close(openKeyed(path, SQLITE_OPEN_READWRITE, key));
        } catch (const DatabaseError&) {
            throw e;
        }
        log("[Database] rolled back the transaction a killed writer left in " + path);
        db = openKeyed(path, flags, key);
    }
    impl_->db = db;
    impl_->path = path;
    impl_->key = key;
    ++impl_->connection;
    if (parked.on) sqlite3_commit_hook(db, countCommit, nullptr);
    try {
        // Before the first table: no automatic compaction (a no-op on existing files).
        if (mode != Mode::ReadOnly) impl_->exec("PRAGMA auto_vacuum = NONE;", "cannot set auto_vacuum");
    } catch (...) {
        impl_->close();
        throw;
    }
    if (parked.on) {
        // A file that open made has its identity only now.
        struct stat made {};
        if (::stat(path.c_str(), &made) == 0)
            impl_->opening = {path, rawKey(key), made.st_dev, made.st_ino, mode != Mode::ReadOnly};
        impl_->queryOnly = false;
    }
}

void Database::close() { impl_->close(); }

bool Database::isOpen() const { return impl_->db != nullptr; }

void Database::exec(const std::string& sql) { impl_->exec(sql.c_str(), "SQL error"); }

void Database::begin() { impl_->exec("BEGIN;", "cannot begin a transaction"); }

void Database::commit() { impl_->exec("COMMIT;", "cannot commit"); }

void Database::rollback() {
    if (!inTransaction()) return;
    impl_->exec("ROLLBACK;", "cannot roll back");
}

bool Database::inTransaction() const { return impl_->db && sqlite3_get_autocommit(impl_->db) == 0; }

int64_t Database::lastInsertRowId() const { return impl_->db ? sqlite3_last_insert_rowid(impl_->db) : 0; }

int Database::changes() const { return impl_->db ? sqlite3_changes(impl_->db) : 0; }

Schema Database::schema() {
    Statement tables(*this);
    tables.setText("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'");
    tables.execute();
    Schema result;
    Statement info(*this);
    for (const Row& t : tables.rows()) {
        const std::string& name = t["name"].text();
        info.setText("PRAGMA table_info(" + quoteIdentifier(name) + ")");
        info.execute();
        auto& columns = result[name];
        for (const Row& r : info.rows()) {
            ColumnInfo c;
            c.name = r["name"].isText() ? r["name"].text() : "";
            c.declaredType = r["type"].isText() ? r["type"].text() : "";
            if (r["dflt_value"].isText()) c.defaultValue = r["dflt_value"].text();
            c.notNull = r["notnull"].isInteger() && r["notnull"].integer() != 0;
            c.primaryKey = r["pk"].isInteger() ? static_cast<int>(r["pk"].integer()) : 0;
            columns.push_back(std::move(c));
        }
    }
    return result;
}

// ---------------------------------------------------------------------------
// Statement

struct Statement::Prepared : RegisteredStatement {
    std::unordered_map<std::string, int> index;  // parameter name -> bind index
    std::vector<uint64_t> boundIn;                // per bind index: the run that last bound it
    uint64_t run = 0;

    void finalize() {
        if (owner) {
            Database::Impl* connection = owner;
            connection->remove(this);
            connection->release(stmt, text);
        } else {
            sqlite3_finalize(stmt);
        }
        stmt = nullptr;
        index.clear();
        boundIn.clear();
        text.clear();
    }
};

Statement::Statement(Database& db) : db_(db) {}

Statement::~Statement() {
    if (prepared_) prepared_->finalize();
}

void Statement::setText(std::string sql) { text_ = std::move(sql); }

void Statement::clearParameters() {
    params_.clear();
    positional_.clear();
}

int Statement::parameterIndex(const std::string& name) {
    prepare();
    auto it = prepared_->index.find(name);
    return it == prepared_->index.end() ? 0 : it->second;
}

void Statement::bindAt(int index, const Value* value) { positional_.emplace_back(index, value); }

// Values are applied in order at execute, so a later value of a name wins;
// execute also drops the overridden ones.
void Statement::bind(const std::string& name, Value value) { params_.emplace_back(name, std::move(value)); }

void Statement::prepare() {
    Database::Impl& impl = *db_.impl();
    impl.requireOpen();
    if (prepared_ && prepared_->stmt && prepared_->owner == &impl && prepared_->text == text_) return;
    if (!prepared_) prepared_ = std::make_unique<Prepared>();
    prepared_->finalize();

    sqlite3_stmt* stmt = impl.takeSpare(text_);
    const char* tail = nullptr;
    int rc = stmt ? SQLITE_OK
                  : sqlite3_prepare_v2(impl.db, text_.c_str(), static_cast<int>(text_.size()) + 1, &stmt, &tail);
    if (rc != SQLITE_OK) throw DatabaseError(errorText(impl.db, "SQL error"), spaceAware(impl.db, rc));
    if (!stmt) throw DatabaseError("SQL error: the statement text is empty", SQLITE_MISUSE);
    if (tail && !onlySpaceOrSemicolons(tail)) {
        // Comments may follow; another statement may not.
        sqlite3_stmt* next = nullptr;
        rc = sqlite3_prepare_v2(impl.db, tail, -1, &next, nullptr);
        sqlite3_finalize(next);
        if (rc != SQLITE_OK || next) {
            sqlite3_finalize(stmt);
            throw DatabaseError("SQL error: the statement text holds more than one statement", SQLITE_MISUSE);
        }
    }
    prepared_->stmt = stmt;
    prepared_->text = text_;
    int count = sqlite3_bind_parameter_count(stmt);
    prepared_->index.reserve(static_cast<size_t>(count));
    for (int i = 1; i <= count; ++i)
        if (const char* n = sqlite3_bind_parameter_name(stmt, i)) prepared_->index.emplace(n, i);
    prepared_->boundIn.assign(static_cast<size_t>(count) + 1, 0);
    impl.add(prepared_.get());
}

bool Statement::hasParameter(const std::string& name) {
    prepare();
    return prepared_->index.count(name) != 0;
}

void Statement::execute() {
    run([this](Row&& row) { rows_.push_back(std::move(row)); });
}

void Statement::execute(const std::function<void(const Row&)>& each) {
    run([&each](Row&& row) { each(row); });
}

void Statement::run(const std::function<void(Row&&)>& take) {
    rows_.clear();
    prepare();
    sqlite3* db = db_.impl()->db;
    sqlite3_stmt* stmt = prepared_->stmt;
    // Already so unless the last run was cut short: parameters left unbound are null.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);

    // Resolve the names first; values overridden by a later bind are dropped
    // before binding, since the bound values are not copied (see bindValue).
    const uint64_t run = ++prepared_->run;
    bool overridden = false;
    for (const auto& param : params_) {
        auto it = prepared_->index.find(param.first);
        if (it == prepared_->index.end())
            failStatement(stmt, rows_, "SQL error: the statement has no parameter " + param.first, SQLITE_RANGE);
        uint64_t& bound = prepared_->boundIn[static_cast<size_t>(it->second)];
        overridden |= bound == run;
        bound = run;
    }
    if (overridden) dropOverriddenValues(params_);
    for (const auto& [name, value] : params_) {
        int rc = bindValue(stmt, prepared_->index.find(name)->second, value);
        if (rc != SQLITE_OK) failStatement(stmt, rows_, errorText(db, "cannot bind " + name), rc);
    }
    for (const auto& [index, value] : positional_) {
        int rc = bindValue(stmt, index, *value);
        if (rc != SQLITE_OK) failStatement(stmt, rows_, errorText(db, "cannot bind a bulk value"), rc);
    }

    // One list of names for every row of the result.
    std::shared_ptr<Columns::Names> names;
    for (;;) {
        int rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) failStatement(stmt, rows_, errorText(db, "SQL error"), spaceAware(db, rc));
        int n = sqlite3_column_count(stmt);
        if (!names || names->size() != static_cast<size_t>(n)) {
            auto fresh = std::make_shared<Columns::Names>();
            for (int i = 0; i < n; ++i) {
                const char* c = sqlite3_column_name(stmt, i);
                fresh->emplace_back(c ? c : "");
            }
            names = std::move(fresh);
        }
        std::vector<Value> values;
        values.reserve(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) values.push_back(columnValue(stmt, i));
        Row row;
        row.columns = Columns(names, std::move(values));
        try {
            take(std::move(row));
        } catch (...) {
            // A row's taker that throws ends the run as a failing statement does.
            sqlite3_reset(stmt);
            sqlite3_clear_bindings(stmt);
            rows_.clear();
            throw;
        }
    }
    // Releases the statement's read lock and the bound values.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
}

void Statement::cancel() {
    if (sqlite3* db = db_.impl()->db) sqlite3_interrupt(db);
}

// ---------------------------------------------------------------------------
// Transaction

Transaction::Transaction(Database& db) : db_(db) {
    db_.begin();
    connection_ = db_.impl()->connection;
}

Transaction::~Transaction() {
    if (done_) return;
    try {
        if (db_.isOpen() && db_.impl()->connection == connection_) db_.rollback();
    } catch (...) {
        // A failed rollback leaves nothing to do here; closing the connection ends it.
    }
}

void Transaction::commit() {
    db_.commit();
    done_ = true;
}

}  // namespace platform
