// The embedded encrypted SQL database (SQLite dialect, whole-file encryption).
//
// Database is one connection. Open it read-only or for update (the file must
// exist), or for creation. Every open uses a 16-byte key, page size 1024 and
// no automatic compaction. A wrong key or a missing file is an error at open
// (DatabaseError), never an empty result later.
//
// Statement runs one SQL text with named parameters written "@name" or
// ":name" (the prefix is part of the name given to bind). Rows keep the
// column order of the statement. The prepared form of a text is kept while the
// text stays the same, so re-running a statement with new values does not
// prepare it again.
//
// Transaction begins on construction and rolls back in its destructor unless
// commit() was called; the destructor never throws.
//
// Another connection (of this or another process) that holds a lock on the
// file makes an open or a statement wait for it, up to the busy timeout
// (busyTimeoutMs, a few seconds by default); after that the call fails with
// DatabaseError of kind Busy, told apart from a wrong key or a damaged file.
//
// Closing a connection finalises the prepared form of every Statement on it;
// such a Statement stays usable and prepares its text again on the next
// execute after the connection is reopened.
//
// Thread: a connection and its statements belong to the thread that opened it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace platform {

class DatabaseError : public std::runtime_error {
public:
    // What went wrong, for a caller that tells the learner.
    enum class Kind {
        Other,         // an SQL error or anything not listed below
        Busy,          // another connection held a lock on the file beyond the busy timeout
        NotADatabase,  // a wrong key, or a file that is not a database of this kind
        Corrupt,       // the file is damaged
        CannotOpen,    // the file is missing or cannot be opened
        ReadOnly,      // a write to a database (or folder) that cannot be written
        Full,          // the disk is full
    };

    // code: the engine's result code (0 when there is none).
    explicit DatabaseError(const std::string& what, int code = 0) : std::runtime_error(what), code_(code) {}
    int code() const { return code_; }
    Kind kind() const;

private:
    int code_;
};

// Raw bytes, kept apart from text so that a blob stays a blob.
struct Blob {
    std::string bytes;
    bool operator==(const Blob&) const = default;
};

class Value {
public:
    enum class Type { Null, Integer, Real, Text, Blob };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(int v) : v_(static_cast<int64_t>(v)) {}
    Value(unsigned v) : v_(static_cast<int64_t>(v)) {}
    Value(long v) : v_(static_cast<int64_t>(v)) {}
    Value(long long v) : v_(static_cast<int64_t>(v)) {}
    Value(bool v) : v_(static_cast<int64_t>(v ? 1 : 0)) {}
    Value(double v) : v_(v) {}
    Value(std::string v) : v_(std::move(v)) {}
    Value(const char* v) : v_(std::string(v)) {}
    Value(Blob v) : v_(std::move(v)) {}

    Type type() const { return static_cast<Type>(v_.index()); }
    bool isNull() const { return type() == Type::Null; }
    bool isInteger() const { return type() == Type::Integer; }
    bool isReal() const { return type() == Type::Real; }
    bool isText() const { return type() == Type::Text; }
    bool isBlob() const { return type() == Type::Blob; }

    // Exact accessors. REQUIRES: the value has that type.
    int64_t integer() const { return std::get<int64_t>(v_); }
    double real() const { return std::get<double>(v_); }
    const std::string& text() const { return std::get<std::string>(v_); }
    const Blob& blob() const { return std::get<Blob>(v_); }

    bool operator==(const Value&) const = default;

private:
    std::variant<std::monostate, int64_t, double, std::string, Blob> v_;
};

// The columns of one result row: names (or aliases) with their values, in
// statement order. The rows of one result share one list of names, so a long
// result costs its values and one copy of the names; adding a column to one
// row gives that row a list of its own. Reads as a sequence of (first: name,
// second: value) pairs.
class Columns {
public:
    using Names = std::vector<std::string>;
    struct Column {
        const std::string& first;
        const Value& second;
    };
    class const_iterator {
    public:
        const_iterator(const Columns* c, size_t i) : c_(c), i_(i) {}
        Column operator*() const { return (*c_)[i_]; }
        const_iterator& operator++() {
            ++i_;
            return *this;
        }
        bool operator==(const const_iterator& o) const { return i_ == o.i_; }
        bool operator!=(const const_iterator& o) const { return i_ != o.i_; }

    private:
        const Columns* c_;
        size_t i_;
    };

    Columns() = default;
    // REQUIRES: names holds one name per value.
    Columns(std::shared_ptr<Names> names, std::vector<Value> values)
        : names_(std::move(names)), values_(std::move(values)) {}

    size_t size() const { return values_.size(); }
    bool empty() const { return values_.empty(); }
    // REQUIRES: i < size() (at() throws std::out_of_range instead).
    Column operator[](size_t i) const { return {(*names_)[i], values_[i]}; }
    Column at(size_t i) const;
    Column front() const { return (*this)[0]; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, values_.size()}; }
    const std::string& name(size_t i) const { return (*names_)[i]; }
    const Value& value(size_t i) const { return values_[i]; }
    void reserve(size_t n) { values_.reserve(n); }
    // Adds a column after the others.
    void emplace_back(std::string name, Value value);
    // Same names and values in the same order.
    bool operator==(const Columns& o) const;

private:
    std::shared_ptr<Names> names_;  // changed only while this row alone holds it
    std::vector<Value> values_;
};

// One result row: its columns in statement order.
class Row {
public:
    Columns columns;

    // The value of the first column with this name, or nullptr.
    const Value* find(const std::string& name) const;
    // The value of the column, or a null Value when there is none.
    const Value& operator[](const std::string& name) const;
    bool has(const std::string& name) const { return find(name) != nullptr; }
    size_t size() const { return columns.size(); }
};

struct ColumnInfo {
    std::string name;
    std::string declaredType;                // as written in the declaration, "" if none
    std::optional<std::string> defaultValue; // the default's SQL text, as stored in the schema
    bool notNull = false;
    int primaryKey = 0;                      // position in the primary key, 0 when not part of it
};

// Table name to its columns in declaration order.
using Schema = std::map<std::string, std::vector<ColumnInfo>>;

class Database {
public:
    enum class Mode { ReadOnly, Update, Create };

    // How long an open or a statement waits for a lock that another
    // connection holds, for every connection opened after the call
    // (default 5000 ms; 0 fails at once). Process-wide.
    static void setBusyTimeoutMs(int ms);
    static int busyTimeoutMs();

    // Connection reuse, for the fuzz targets, where every operation opens the
    // file and the open (keying, reading the schema) and preparing each
    // statement cost more than the operation. While on, close() keeps the
    // connection, without a transaction, running statements or locks,
    // instead of closing it, and the next open of the same path with the
    // same key takes it when the path still names the same file (same device
    // and inode), without keying or checking the file again; a read-only
    // open may take a connection opened for update, which then refuses
    // writes ("PRAGMA query_only"). A statement given up on such a
    // connection is kept, reset, for the next Statement of the same text.
    // Anything else opens as usual. At most a few connections are kept;
    // turning it off closes them. Per thread (a connection stays on the
    // thread that opened it); off by default, and programs never turn it on.
    static void setConnectionReuse(bool on);
    // The transactions committed on this thread's connections opened while
    // reuse is on, each commit counted whatever it changed: a count that has
    // not moved means that no such connection has written to any file.
    static uint64_t reuseCommitCount();

    Database();
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Opens path with the 16-byte key. Update and ReadOnly need an existing
    // file; Create makes it when missing. Throws DatabaseError on a missing
    // file, a wrong key, a key that is not 16 bytes, or a file that is not a
    // database of this kind (the connection is then closed). An open
    // connection is closed first.
    void open(const std::string& path, Mode mode, const std::string& key);
    // Closes the connection (finalising every statement); harmless when closed.
    void close();
    bool isOpen() const;

    // Runs SQL text without parameters or rows (may hold several statements).
    // Throws DatabaseError on failure or when the connection is closed.
    void exec(const std::string& sql);
    // begin() and commit() throw DatabaseError on failure.
    void begin();
    void commit();
    void rollback();  // harmless without a transaction or connection
    bool inTransaction() const;

    // Of the last insert or change on this connection; 0 when closed.
    int64_t lastInsertRowId() const;
    int changes() const;
    // Tables of the main database (without internal sqlite_ tables) and their columns.
    Schema schema();

    struct Impl;
    Impl* impl() const { return impl_.get(); }

private:
    std::unique_ptr<Impl> impl_;
};

class Statement {
public:
    // The statement may be created before its connection opens; it attaches
    // to whatever connection db has when it executes.
    explicit Statement(Database& db);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // One SQL statement (a trailing ";" is fine). Setting the same text again
    // keeps its prepared form.
    void setText(std::string sql);
    const std::string& text() const { return text_; }
    // Forgets every bound parameter value.
    void clearParameters();
    // Sets the value of a named parameter ("@id", ":crs_id1"), replacing an
    // earlier value of that name. Applied at execute(); parameters of the text
    // that have no value are null.
    void bind(const std::string& name, Value value);
    // True when the current text uses the named parameter. Prepares the text;
    // throws DatabaseError when that fails or the connection is closed.
    bool hasParameter(const std::string& name);
    // Fast path of the bulk writers. parameterIndex prepares the text and gives
    // the position of a named parameter (0 when the text lacks it); bindAt
    // binds a value by position without copying it. REQUIRES: *value stays
    // alive and unchanged until execute() returns, and the text is not
    // changed in between. Forgotten by clearParameters() like named values.
    int parameterIndex(const std::string& name);
    void bindAt(int index, const Value* value);
    // Runs the text with the bound values and collects its rows (the rows of
    // an earlier run are dropped). Throws DatabaseError on failure (no open
    // connection, SQL error, more than one statement in the text, a bound
    // name that the text lacks, interruption by cancel()); the rows are then
    // empty. The parameter values stay bound for the next execute.
    void execute();
    // As execute(), but each row is handed to each as it is read and not
    // kept (rows() is then empty): a long result is never held whole. An
    // exception from each ends the run (the statement is reset) and is
    // passed on.
    void execute(const std::function<void(const Row&)>& each);
    const std::vector<Row>& rows() const { return rows_; }
    std::vector<Row> takeRows() { return std::move(rows_); }
    // Interrupts a running execute from a progress handler; harmless otherwise.
    void cancel();

private:
    void prepare();
    void run(const std::function<void(Row&&)>& take);
    Database& db_;
    std::string text_;
    std::vector<std::pair<std::string, Value>> params_;
    std::vector<std::pair<int, const Value*>> positional_;
    std::vector<Row> rows_;
    struct Prepared;
    std::unique_ptr<Prepared> prepared_;
};

class Transaction {
public:
    // Begins a transaction on db; throws DatabaseError when that fails.
    explicit Transaction(Database& db);
    // Rolls back unless committed. Does nothing when the connection it began
    // on has been closed meanwhile (closing rolled it back already).
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    // Throws DatabaseError when the commit fails; the destructor then rolls back.
    void commit();

private:
    Database& db_;
    bool done_ = false;
    uint64_t connection_ = 0;  // which opening of db_ the transaction began on
};

}  // namespace platform
