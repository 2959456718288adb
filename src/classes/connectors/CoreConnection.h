// One connection to a core database file with its one statement, and the two
// routines that every accessor of the core database and every upgrade step
// follows. Nothing stays open between two operations.
//
// change(): opens the file for update with the key, begins a transaction,
// runs the caller's statements (which use execute and executeRows), commits
// and closes: true. Any failure (the file cannot be opened, a statement or
// the commit fails, or the statements throw) rolls the transaction back,
// closes, writes "Error : <description>" to the diagnostic log and gives
// false.
//
// query(): tests that the file exists, opens it read-only with the key,
// runs one statement in its own transaction, commits and closes. Its result
// has status 1 with the rows (none when no row came back), or status 0 with
// the description, which is also logged as "Error : <description>".
//
// Statements name their values with ":" ("WHERE lss_id = :lss_id"); every
// outside value is bound, never written into the text. A connection waits for
// another process of the app that holds the file (up to a few seconds)
// instead of failing at once; change() takes the write lock when it begins.
//
// lastError() is the description of the last operation's failure, empty
// after a success. Keys and bound values never appear in a description.
//
// Thread: the event thread.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/QueryResult.h"
#include "common/QueryRoutine.h"
#include "platform/Database.h"

namespace corelib {

// Values by parameter name without its ":" (key "lss_id" binds ":lss_id").
using Parameters = common::QueryParams;

// values[0], values[1], ... = the arguments, in order (for executeRows).
// REQUIRES: values holds at least as many elements.
template <class... T>
void setValues(std::vector<platform::Value>& values, T&&... arguments) {
    size_t k = 0;
    ((values[k++] = platform::Value(std::forward<T>(arguments))), ...);
}

class CoreConnection {
public:
    bool change(const std::filesystem::path& file, const std::string& key, const std::function<void()>& statements);
    common::QueryResult query(const std::filesystem::path& file, const std::string& key, const std::string& sql,
                                const Parameters& parameters = {});

    // Inside change(): runs one statement and gives its rows. Throws
    // platform::DatabaseError.
    const std::vector<platform::Row>& execute(const std::string& sql, const Parameters& parameters = {});
    // Inside change(): runs one statement once per record, prepared once.
    // parameters names its ":" parameters (without the ":"); fill(i, values)
    // sets values[k] of record i for parameters[k]. Throws
    // platform::DatabaseError. Returns the number of rows the statements
    // changed.
    size_t executeRows(const std::string& sql, const std::vector<std::string>& parameters, size_t count,
                       const std::function<void(size_t, std::vector<platform::Value>&)>& fill);

    const std::string& lastError() const { return lastError_; }
    // Fails an operation before it reaches the file: the description becomes
    // lastError() and is logged as for a database error.
    void refuse(const std::string& description) { fail(description, platform::DatabaseError::Kind::Other); }
    // What kind of failure the last one was (Other after a success or for
    // an error that is no database error; CannotOpen for a missing file).
    platform::DatabaseError::Kind lastErrorKind() const { return lastErrorKind_; }
    // Whether failures are written to the diagnostic log (on at first).
    void setErrorLogging(bool on) { logErrors_ = on; }

    platform::Database _sqlc;
    platform::Statement _sqls{_sqlc};

private:
    void open(const std::filesystem::path& file, platform::Database::Mode mode, const std::string& key);
    void fail(const std::string& description, platform::DatabaseError::Kind kind);

    std::string lastError_;
    platform::DatabaseError::Kind lastErrorKind_ = platform::DatabaseError::Kind::Other;
    bool logErrors_ = true;
};

}  // namespace corelib
