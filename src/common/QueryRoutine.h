// The query routine shared by the application core's database users: run one
// statement inside its own transaction on an open connection and turn the
// outcome into a QueryResult.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "common/QueryResult.h"
#include "platform/Database.h"

namespace common {

// Named values of a statement; each key k is bound to the parameter "@k"
// (or, with another prefix, ":k" as the core library writes them).
using QueryParams = std::map<std::string, platform::Value>;

enum class BindRule {
    All,          // every key must occur in the statement (a missing one fails it)
    WhereUsed,    // only keys whose parameter occurs in the statement are bound
};

// REQUIRES: db is open. Clears the statement's parameters, begins, sets the
// text, binds, executes and commits. A failing statement is rolled back and
// gives status 0 with the error text and no data.
QueryResult runQuery(platform::Database& db, platform::Statement& st, const std::string& sql,
                     const QueryParams& params, BindRule rule = BindRule::All, const char* prefix = "@");

// A taker of the rows of a long result, one at a time.
using RowFn = std::function<void(const platform::Row&)>;

// Opens path for update with key, runs runQuery, and closes the connection in
// every case. Open failures (missing file, wrong key) throw DatabaseError.
QueryResult openAndQuery(platform::Database& db, platform::Statement& st, const std::string& path,
                         const std::string& key, const std::string& sql, const QueryParams& params,
                         BindRule rule = BindRule::All);

// As openAndQuery, but each row is handed to each as it is read and none is
// kept (data stays empty): a long listing is never held whole. An exception
// from each ends the statement, which then fails like a failing statement
// (status 0 with the exception's text).
QueryResult openAndQueryEach(platform::Database& db, platform::Statement& st, const std::string& path,
                             const std::string& key, const std::string& sql, const QueryParams& params,
                             const RowFn& each);

}  // namespace common
