// Start-up of the application core: the configuration, the data folder and the
// application database.
//
// The user interface constructs one InitializeManager at launch. The
// constructor checks its arguments (refusing with IvraError of type "error"
// before anything is touched), fills IvraCoreConfig, derives the folder layout,
// creates the data folder and "splashscreen", and installs the template
// database when the file does not exist yet (an existing file is never
// touched). dbVersionCheck then brings the stored schema to DB_VERSION by the
// fixed upgrade chain and reports 1 (ready) or 0 (failed) synchronously; only
// after a 1 are managers constructed. A ready database also gets the indexes
// that keep the catalogue's lookups flat at real sizes (kIndexes): extra
// objects made once, idempotently; the tables and columns stay as the schema
// defines them. A database that cannot take them (read-only, locked, full)
// is still ready, only slower.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/QueryRoutine.h"
#include "platform/Database.h"

namespace ivracore {

// An error raised to the caller; type() is the error's type text.
class IvraError : public std::runtime_error {
public:
    IvraError(std::string type, const std::string& message) : std::runtime_error(message), type_(std::move(type)) {}
    const std::string& type() const { return type_; }

private:
    std::string type_;
};

// The template application database carried by the library (encrypted with
// the build's application database key).
const unsigned char* templateDatabase();
std::size_t templateDatabaseSize();

class InitializeManager {
public:
    // _DB_KEY holds 16 raw bytes. Throws IvraError("error") for an empty key,
    // an empty folder, name, id, secret or base address, or a version of 0.
    InitializeManager(const std::string& _DB_KEY, const std::string& _DATA_FOLDER, const std::string& _DB_NAME,
                      int _DB_VERSION, const std::string& _APP_ID, const std::string& _APP_SECRET,
                      const std::string& _BASE_URL_API, bool _ENABLE_LESSON_LIST = false,
                      const std::string& _COURSE_FOLDER_NAME = "course",
                      const std::string& _CONTENT_FOLDER_NAME = "content",
                      const std::string& _TEST_FOLDER_NAME = "test",
                      const std::string& _LESSON_FOLDER_NAME = "lesson");

    // Brings the database to DB_VERSION; callBack(1) when it is there (already or
    // after the upgrade), callBack(0) when the upgrade failed or the stored version
    // cannot be read. Runs synchronously: callBack has run once when it returns.
    void dbVersionCheck(const std::function<void(int)>& callBack);

    // The stored version (limited to the range of int), or -1 when it cannot
    // be read (file not openable with the key, no version row).
    int checkDBVersion();
    // Queues "ALTER TABLE t ADD c decl" when t is present and has no column c.
    void addColumn(const std::string& table_name, const std::string& column_name, const std::string& data_type);
    common::QueryResult query(const std::string& sql, const common::QueryParams& parameters = {});

private:
    // The stored version as a number, or none when it cannot be read.
    std::optional<double> readStoredVersion();
    // Makes the missing indexes of kIndexes; logs and goes on when it cannot.
    void ensureIndexes();
    void queueTable(const std::string& table, const std::string& columns);
    void queueSteps(int from);

    std::map<std::string, std::set<std::string>> tables_;  // lower-cased names
    std::vector<std::string> queue_;
    platform::Database sqlc_;
    platform::Statement sqls_{sqlc_};
};

}  // namespace ivracore
