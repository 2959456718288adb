// Base of the catalogue managers of the application core.
//
// It copies the configuration values a manager needs when it is constructed
// (so a manager must be built after InitializeManager), owns one connection to
// the application database and one statement reused by every operation, and
// gives four ways to run SQL: query (open, one statement in its own
// transaction, close), queryWithoutOpenDbConncetion (the same on a connection
// the caller opened), and the bulk writers batchInsert and batchReplace, which
// turn a list of records into few multi-row statements of at most 400 bound
// values on the caller's connection and transaction.
//
// It is a notification source, and its `api` member follows the convention of
// the catalogue web API (app_id and app_secret with every request).
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ivracore/classes/CatalogueApi.h"
#include "common/QueryResult.h"
#include "common/QueryRoutine.h"
#include "platform/Database.h"
#include "platform/EventDispatcher.h"

namespace ivracore {

// One record of a bulk write: a value for each column name.
using Record = std::map<std::string, platform::Value>;

class BaseManager : public platform::EventDispatcher {
public:
    BaseManager();
    ~BaseManager() override;

    // Rows per statement of a bulk write of n columns: 400 / n, at least 1.
    static int rowsPerStatement(size_t columnCount);

protected:
    // Opens APP_DB for update with DB_KEY (the file must exist); throws
    // platform::DatabaseError when it cannot be opened.
    void openDbConncetion();
    // Cancels whatever statement is running and closes the connection.
    void closeDbConncetion();

    // REQUIRES: the manager's own connection is closed.
    common::QueryResult query(const std::string& sql, const common::QueryParams& parameters = {});
    // REQUIRES: openDbConncetion() was called.
    common::QueryResult queryWithoutOpenDbConncetion(const std::string& sql, const common::QueryParams& parameters = {});
    // As query, each row handed to each as it is read (none kept).
    // REQUIRES: the manager's own connection is closed.
    common::QueryResult queryEach(const std::string& sql, const common::QueryParams& parameters,
                                  const common::RowFn& each);

    // Replaces the whole table by the records (the table is emptied even when
    // there is none). Runs on the caller's connection and transaction; a
    // failing statement throws platform::DatabaseError to the caller.
    void batchInsert(const std::string& _target_table, const std::vector<std::string>& _target_column,
                     const std::vector<Record>& _data);
    // Inserts or replaces the records by the table's key, leaving other rows.
    void batchReplace(const std::string& _target_table, const std::vector<std::string>& _target_column,
                      const std::vector<Record>& _data);

    // The same bulk writers for records given as values in column order
    // (each row holds exactly one value per column).
    void batchInsertRows(const std::string& table, const std::vector<std::string>& columns,
                         const std::vector<std::vector<platform::Value>>& rows);
    void batchReplaceRows(const std::string& table, const std::vector<std::string>& columns,
                          const std::vector<std::vector<platform::Value>>& rows);

    std::string DB_KEY;
    std::filesystem::path DATA_DIR;
    std::filesystem::path TEST_DIR;
    std::filesystem::path APP_DB;
    std::string BASE_URL_API;
    std::string APP_ID;
    std::string APP_SECRET;

    // Called with the text of every statement a bulk writer executes (tests
    // and diagnostics watch the statement shapes through it).
    std::function<void(const std::string& sql, size_t rows)> bulkStatementTrace;

    platform::Database _sqlc;
    platform::Statement _sqls{_sqlc};
    CatalogueApi api;

private:
    void batchReplaceLike(const char* verb, const std::string& table, const std::vector<std::string>& columns,
                          const std::vector<Record>& data);
    void batchReplaceRows(const char* verb, const std::string& table, const std::vector<std::string>& columns,
                          const std::vector<std::vector<platform::Value>>& rows);
    template <class RowAt>
    void bulkWrite(const char* verb, const std::string& table, const std::vector<std::string>& columns,
                   size_t count, RowAt rowAt);
};

}  // namespace ivracore
