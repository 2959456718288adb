// The SQLite database that holds ivra-server's state (plain SQLite; the
// learner's databases on the device are SQLCipher's and never meet this one).
//
// A file database runs in WAL mode with synchronous=FULL: every change is one
// small transaction that is on disk when it is reported done, and readers
// read a snapshot on connections of their own, never waiting for a writer.
// One writer at a time (a mutex); write() may be called again from inside a
// write on the same thread and then joins the transaction around it, so an
// operation made of several changes (a sign-in: session, token, last visit)
// is kept whole or not at all. read() inside a write on the same thread sees
// that write's changes. Without a file the database lives in memory on one
// connection, and reads take the writer's turn.
//
// The file and its -wal and -shm companions are owner-only (0600); a file
// found with wider rights is narrowed. Every SQLite failure throws
// StateError with the file's name and SQLite's message.
//
// Thread-safe.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace ivraserver {

class StateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One connection with its prepared statements (kept for reuse).
class SqlConnection {
public:
    // A statement of this connection, bound and stepped; reset when it goes.
    class Query {
    public:
        Query(SqlConnection& c, const char* sql);
        ~Query();
        Query(const Query&) = delete;
        Query& operator=(const Query&) = delete;

        // Parameters count from 1.
        Query& bind(int i, int64_t v);
        Query& bind(int i, int v) { return bind(i, static_cast<int64_t>(v)); }
        Query& bind(int i, double v);
        Query& bind(int i, const std::string& v);
        Query& bind(int i, std::nullptr_t);
        Query& bind(int i, const std::optional<std::string>& v);
        // True while there is a row; false at the end.
        bool step();
        // Steps to the end (a statement without rows).
        void run();
        // Columns count from 0.
        int64_t integer(int col) const;
        double real(int col) const;
        std::string text(int col) const;
        bool isNull(int col) const;

    private:
        SqlConnection& c_;
        sqlite3_stmt* stmt_;
    };

    SqlConnection(const std::string& path, int flags, const std::string& name);
    ~SqlConnection();
    SqlConnection(const SqlConnection&) = delete;
    SqlConnection& operator=(const SqlConnection&) = delete;

    void exec(const char* sql);
    int64_t changes() const { return sqlite3_changes64(db_); }
    // Throws StateError for a result code that is an error.
    void check(int rc, const char* what) const;

private:
    sqlite3_stmt* prepared(const char* sql);

    sqlite3* db_ = nullptr;
    std::string name_;  // for messages
    std::unordered_map<std::string, sqlite3_stmt*> statements_;
};

class StateDatabase {
public:
    // Opens (or creates) the database of file, or one in memory. Throws
    // StateError when the file is no database, one of another program, or
    // one of a newer schema.
    explicit StateDatabase(std::optional<std::filesystem::path> file);
    ~StateDatabase();
    StateDatabase(const StateDatabase&) = delete;
    StateDatabase& operator=(const StateDatabase&) = delete;

    // Runs f(connection) on a snapshot.
    template <class F>
    auto read(F&& f) {
        if (writer_ == std::this_thread::get_id()) return f(*writerConnection_);
        if (!file_) {
            std::lock_guard<std::mutex> lock(writeMutex_);
            return f(*writerConnection_);
        }
        Reader reader(*this);
        reader.connection().exec("BEGIN");
        Rollback undo(reader.connection());
        if constexpr (std::is_void_v<decltype(f(reader.connection()))>) {
            f(reader.connection());
            reader.connection().exec("COMMIT");
            undo.done = true;
        } else {
            auto result = f(reader.connection());
            reader.connection().exec("COMMIT");
            undo.done = true;
            return result;
        }
    }

    // Runs f(connection) in the write transaction, committed at the end (or
    // joined when this thread is in one already). Throws StateError.
    template <class F>
    auto write(F&& f) {
        if (writer_ == std::this_thread::get_id()) return f(*writerConnection_);
        std::lock_guard<std::mutex> lock(writeMutex_);
        writer_ = std::this_thread::get_id();
        struct Leave {
            std::atomic<std::thread::id>& w;
            ~Leave() { w = std::thread::id(); }
        } leave{writer_};
        writerConnection_->exec("BEGIN IMMEDIATE");
        Rollback undo(*writerConnection_);
        checkInPlace();
        if constexpr (std::is_void_v<decltype(f(*writerConnection_))>) {
            f(*writerConnection_);
            writerConnection_->exec("COMMIT");
            undo.done = true;
        } else {
            auto result = f(*writerConnection_);
            writerConnection_->exec("COMMIT");
            undo.done = true;
            return result;
        }
    }

    // True when this start made the database (it was no file, or an empty one).
    bool created() const { return created_; }
    const std::optional<std::filesystem::path>& file() const { return file_; }

    // The first bytes of every SQLite database file.
    static bool isDatabaseFile(const std::filesystem::path& file);

private:
    // A reader connection from the pool, handed back when it goes.
    class Reader {
    public:
        explicit Reader(StateDatabase& db);
        ~Reader();
        SqlConnection& connection() { return *c_; }

    private:
        StateDatabase& db_;
        std::unique_ptr<SqlConnection> c_;
    };
    // Rolls a transaction back unless it was done (an exception left it).
    struct Rollback {
        SqlConnection& c;
        bool done = false;
        ~Rollback();
    };

    void createSchema();
    // Throws StateError when the file was removed or replaced since it was
    // opened: SQLite would go on writing to the file no name leads to, and
    // every change would be lost.
    void checkInPlace() const;

    std::optional<std::filesystem::path> file_;
    std::string name_;
    bool created_ = false;
    uint64_t device_ = 0, inode_ = 0;  // of the file opened
    std::mutex writeMutex_;
    std::atomic<std::thread::id> writer_{};
    std::unique_ptr<SqlConnection> writerConnection_;
    std::mutex poolMutex_;
    std::vector<std::unique_ptr<SqlConnection>> pool_;
};

}  // namespace ivraserver
