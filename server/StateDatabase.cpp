/*
 * Wraps SQLite in connections that cache their statements, and opens, checks and shares the state
 * database through them. One writer connection makes the tables and carries each change, while
 * readers of a file database borrow read-only connections from pool_ and hand them back. SQLite
 * result codes pass through check, which turns errors into StateError; the Rollback guard then
 * undoes the transaction that the exception leaves. Opening goes in a fixed order: file type,
 * access rights, connection, journal mode, schema.
 */
#include "StateDatabase.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <system_error>

namespace ivraserver {

namespace fs = std::filesystem;

namespace {

// Written to meta when a database is first set up; a file with a higher number is refused, an
// equal or lower one is accepted.
constexpr int SCHEMA_VERSION = 1;

// The tables of the state. Records are kept as the JSON objects the server
// received or made (the members a client sees), beside the columns they are
// looked up by.
const char* const SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS favourites (
  user_id TEXT NOT NULL, crs_id INTEGER NOT NULL, PRIMARY KEY (user_id, crs_id)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS results (
  seq INTEGER PRIMARY KEY,        -- order received; a header uploaded again keeps its place
  created_by TEXT NOT NULL, mrh_id INTEGER NOT NULL, created TEXT NOT NULL,
  record TEXT NOT NULL);
CREATE UNIQUE INDEX IF NOT EXISTS results_by_key ON results (created_by, mrh_id, created);
CREATE TABLE IF NOT EXISTS accounts (
  user_id INTEGER PRIMARY KEY,
  email TEXT NOT NULL, username TEXT NOT NULL,   -- lower case; "" when none
  facebook_id TEXT, tvu_username TEXT,           -- NULL when none
  record TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS accounts_by_email ON accounts (email);
CREATE INDEX IF NOT EXISTS accounts_by_username ON accounts (username);
CREATE INDEX IF NOT EXISTS accounts_by_facebook_id ON accounts (facebook_id);
CREATE INDEX IF NOT EXISTS accounts_by_tvu_username ON accounts (tvu_username);
CREATE TABLE IF NOT EXISTS sessions (
  session INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id INTEGER NOT NULL, mac_address TEXT NOT NULL, platform TEXT NOT NULL, created INTEGER NOT NULL,
  refresh_sha256 TEXT NOT NULL UNIQUE, refresh_expires INTEGER NOT NULL,
  last_expiry INTEGER NOT NULL);  -- the latest expiry of its tokens
CREATE INDEX IF NOT EXISTS sessions_by_last_expiry ON sessions (last_expiry);
CREATE INDEX IF NOT EXISTS sessions_by_user ON sessions (user_id);
CREATE TABLE IF NOT EXISTS access_tokens (
  sha256 TEXT PRIMARY KEY, session INTEGER NOT NULL, expires INTEGER NOT NULL) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS access_tokens_by_session ON access_tokens (session, expires);
CREATE TABLE IF NOT EXISTS notices (
  mn_id INTEGER PRIMARY KEY, crs_id INTEGER NOT NULL, created REAL NOT NULL, record TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS notices_by_course ON notices (crs_id, created, mn_id);
CREATE TABLE IF NOT EXISTS comments (
  mrc_id INTEGER PRIMARY KEY, user_id INTEGER NOT NULL, crs_id INTEGER NOT NULL, mc_id INTEGER NOT NULL,
  created REAL NOT NULL, record TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS comments_by_triple ON comments (user_id, crs_id, mc_id, created, mrc_id);
CREATE TABLE IF NOT EXISTS comment_reads (seq INTEGER PRIMARY KEY, record TEXT NOT NULL);
)sql";

// Owner-only rights for a file that exists; false when they cannot be set.
bool ownerOnly(const fs::path& file) {
    // A file that stat cannot find counts as done, because the -wal and -shm companions often do
    // not exist.
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return true;
    // The mask picks the rights of group and others: 0644 leaves 044 and is narrowed to 0600,
    // while 0600 leaves 0 and needs no chmod.
    if ((st.st_mode & 0077) == 0) return true;
    return ::chmod(file.c_str(), 0600) == 0;
}

}  // namespace

// --- connections and statements ---

SqlConnection::SqlConnection(const std::string& path, int flags, const std::string& name) : name_(name) {
    // NOMUTEX switches off SQLite's own locking of the connection, so one thread at a time may use
    // it. writeMutex_ ensures that for the writer, and taking a connection out of the pool does so
    // for readers.
    const int rc = sqlite3_open_v2(path.c_str(), &db_, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails. The message is read from it
        // before it is closed, and it must be closed here because the destructor does not run for
        // a constructor that throws.
        const std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        sqlite3_close(db_);
        db_ = nullptr;
        throw StateError("the state database " + name_ + " cannot be opened: " + message);
    }
    sqlite3_extended_result_codes(db_, 1);
    // A lock held by another connection is waited for up to 5000 ms before the call fails as busy.
    sqlite3_busy_timeout(db_, 5000);
}

SqlConnection::~SqlConnection() {
    // Statements go first: sqlite3_close refuses to close a connection that still has some.
    for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
    sqlite3_close(db_);
}

void SqlConnection::check(int rc, const char* what) const {
    if (rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE) return;
    throw StateError("the state database " + name_ + " failed (" + what + "): " + sqlite3_errmsg(db_));
}

void SqlConnection::exec(const char* sql) { check(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), sql); }

sqlite3_stmt* SqlConnection::prepared(const char* sql) {
    // Statements are found by their SQL text, so two Query objects with the same text on one
    // connection share one statement. They must not be alive together, or one would rebind and
    // reset the other.
    auto it = statements_.find(sql);
    if (it != statements_.end()) return it->second;
    sqlite3_stmt* stmt = nullptr;
    check(sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr), sql);
    statements_.emplace(sql, stmt);
    return stmt;
}

SqlConnection::Query::Query(SqlConnection& c, const char* sql) : c_(c), stmt_(c.prepared(sql)) {}

SqlConnection::Query::~Query() {
    // The result of reset is ignored, since it only repeats an error that step has already thrown.
    // Clearing the bindings keeps old values out of the statement's next use, where a parameter
    // left unbound is NULL.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

SqlConnection::Query& SqlConnection::Query::bind(int i, int64_t v) {
    c_.check(sqlite3_bind_int64(stmt_, i, v), "bind");
    return *this;
}
SqlConnection::Query& SqlConnection::Query::bind(int i, double v) {
    c_.check(sqlite3_bind_double(stmt_, i, v), "bind");
    return *this;
}
SqlConnection::Query& SqlConnection::Query::bind(int i, const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so v may be gone before the statement runs.
    // The explicit size also keeps zero bytes inside the text.
    c_.check(sqlite3_bind_text64(stmt_, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8), "bind");
    return *this;
}
SqlConnection::Query& SqlConnection::Query::bind(int i, std::nullptr_t) {
    c_.check(sqlite3_bind_null(stmt_, i), "bind");
    return *this;
}
SqlConnection::Query& SqlConnection::Query::bind(int i, const std::optional<std::string>& v) {
    return v ? bind(i, *v) : bind(i, nullptr);
}

bool SqlConnection::Query::step() {
    const int rc = sqlite3_step(stmt_);
    c_.check(rc, sqlite3_sql(stmt_));
    return rc == SQLITE_ROW;
}

void SqlConnection::Query::run() {
    while (step()) {
    }
}

int64_t SqlConnection::Query::integer(int col) const { return sqlite3_column_int64(stmt_, col); }
double SqlConnection::Query::real(int col) const { return sqlite3_column_double(stmt_, col); }
std::string SqlConnection::Query::text(int col) const {
    // The text is fetched before its length, because fetching may convert the value and change the
    // byte count. NULL comes out as an empty string; isNull tells the two apart.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, col))) : std::string();
}
bool SqlConnection::Query::isNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

// --- the database ---

bool StateDatabase::isDatabaseFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    char head[16] = {};
    in.read(head, sizeof head);
    // The literal has 15 characters and its closing zero makes 16, which the file header also
    // holds. A missing or shorter file gives a smaller gcount and is no database.
    return in.gcount() == 16 && std::memcmp(head, "SQLite format 3", 16) == 0;
}

StateDatabase::StateDatabase(std::optional<fs::path> file) : file_(std::move(file)) {
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    if (!file_) {
        name_ = "in memory";
        // Each :memory: connection has a database of its own, so reads must share this one instead
        // of opening readers.
        writerConnection_ = std::make_unique<SqlConnection>(":memory:", flags, name_);
        created_ = true;
        createSchema();
        return;
    }
    name_ = file_->string();
    std::error_code ec;
    const bool exists = fs::exists(*file_, ec);
    created_ = !exists || fs::file_size(*file_, ec) == 0;
    // Checked before any rights are changed, so a file that is not a database is left as it was.
    if (exists && !created_ && !isDatabaseFile(*file_))
        throw StateError("the state file " + name_ + " is not a state database");
    // Made owner-only before SQLite writes a byte; the journal files take the file's rights.
    if (!exists) {
        // O_EXCL never opens an existing file. If another process made it since the exists check,
        // EEXIST is accepted and the file is narrowed below like any other.
        const int fd = ::open(file_->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            throw StateError("the state file " + name_ + " cannot be created: " + std::strerror(errno));
        if (fd >= 0) ::close(fd);
    }
    for (const char* suffix : {"", "-wal", "-shm"})
        if (!ownerOnly(name_ + suffix))
            throw StateError("the state file " + name_ + suffix + " cannot be made owner-only");
    writerConnection_ = std::make_unique<SqlConnection>(name_, flags, name_);
    struct stat st {};
    // Remembered for checkInPlace, which compares them before each outermost write.
    if (::stat(file_->c_str(), &st) == 0) {
        device_ = st.st_dev;
        inode_ = st.st_ino;
    }
    // The journal mode cannot be switched to WAL inside a transaction, so this comes before
    // createSchema begins one.
    writerConnection_->exec("PRAGMA journal_mode = WAL");
    writerConnection_->exec("PRAGMA synchronous = FULL");
    createSchema();
}

StateDatabase::~StateDatabase() {
    // The pooled readers close first, which leaves the writer as the last connection.
    pool_.clear();
    writerConnection_.reset();  // the last connection checkpoints and removes the -wal file
}

void StateDatabase::createSchema() {
    SqlConnection& c = *writerConnection_;
    // A database of another program is left alone.
    bool foreign = false;
    {
        // A new database has no entries at all and passes; one with three tables but no meta is
        // foreign. The block ends both queries before the transaction starts.
        SqlConnection::Query q(c, "SELECT count(*) FROM sqlite_master WHERE name = 'meta'");
        q.step();
        const bool hasMeta = q.integer(0) > 0;
        SqlConnection::Query all(c, "SELECT count(*) FROM sqlite_master");
        all.step();
        foreign = !hasMeta && all.integer(0) > 0;
    }
    if (foreign) throw StateError("the state file " + name_ + " is a database of another program");
    // IMMEDIATE takes the write lock at once, so of two starts on one new file the second waits
    // and then finds the schema in place.
    c.exec("BEGIN IMMEDIATE");
    try {
        c.exec(SCHEMA);
        SqlConnection::Query version(c, "SELECT value FROM meta WHERE key = 'schema'");
        if (version.step()) {
            if (version.integer(0) > SCHEMA_VERSION)
                throw StateError("the state file " + name_ + " was written by a newer ivra-server (schema " +
                                 std::to_string(version.integer(0)) + ")");
        } else {
            SqlConnection::Query set(c, "INSERT INTO meta (key, value) VALUES ('schema', ?1)");
            set.bind(1, SCHEMA_VERSION).run();
        }
        c.exec("COMMIT");
    } catch (...) {
        // A failing ROLLBACK is swallowed so that the caller gets the error that caused it.
        try {
            c.exec("ROLLBACK");
        } catch (const StateError&) {
        }
        throw;
    }
}

void StateDatabase::checkInPlace() const {
    if (!file_) return;
    struct stat st {};
    // Device and inode together identify the file itself: another file renamed onto the path has
    // the same name but a different inode. write calls this under its Rollback guard, so the throw
    // also ends the transaction just begun.
    if (::stat(file_->c_str(), &st) != 0 || st.st_dev != device_ || st.st_ino != inode_)
        throw StateError("the state file " + name_ + " was removed or replaced while the server ran");
}

StateDatabase::Reader::Reader(StateDatabase& db) : db_(db) {
    {
        std::lock_guard<std::mutex> lock(db_.poolMutex_);
        if (!db_.pool_.empty()) {
            c_ = std::move(db_.pool_.back());
            db_.pool_.pop_back();
        }
    }
    // Opened after the pool lock is released, so a slow open does not hold up other readers.
    if (!c_) c_ = std::make_unique<SqlConnection>(db_.name_, SQLITE_OPEN_READONLY, db_.name_);
}

StateDatabase::Reader::~Reader() {
    std::lock_guard<std::mutex> lock(db_.poolMutex_);
    // The connection comes back without an open transaction, because read declares its Rollback
    // after the Reader and so destroys it first. The pool grows to the largest number of reads
    // that ran at once.
    db_.pool_.push_back(std::move(c_));
}

StateDatabase::Rollback::~Rollback() {
    // done is set only after COMMIT returns, so a COMMIT that fails is rolled back too.
    if (done) return;
    // A destructor that throws while another exception is passing would end the program, so the
    // error stops here.
    try {
        c.exec("ROLLBACK");
    } catch (const StateError&) {
        // Already rolled back (SQLite ends a transaction by itself on some errors).
    }
}

}  // namespace ivraserver
