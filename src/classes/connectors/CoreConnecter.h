// Base of every accessor (connector) of the core database: where the file
// is, its key, and the conventions of the operations.
//
// The core database is storage root / prefix / "core_db_2_5.db", where the
// storage root is the private storage directory (platform/Files.h) and the
// prefix is the constructor's databasePrefix, or "orbenta" when that is
// empty. A prefix must be one plain folder name: one with a separator, "." or
// "..", or a NUL is refused with std::invalid_argument, so the database never
// lies outside the storage root.
//
// Reading FILE_DB() gives that path; when the file is missing (or empty,
// which holds no database) it first installs or upgrades it and returns when
// that is done:
//   - no prefix folder, or an empty one: the template is installed
//     ("[CoreConnecter : _ORIGINAL_DB-FRESH]");
//   - no file in the folder whose extension is "db" (any case) and whose name
//     in lower case contains "core_db": the template is installed
//     ("[CoreConnecter : _ORIGINAL_DB-SEMI-FRESH]");
//   - otherwise the file whose lower-cased name sorts last is upgraded by
//     CoreDatabaseUpdater (chosen by that name, opened by its own name) and
//     copied to the current file; when the upgrade gives nothing the template
//     is installed ("[CoreConnecter : _ORIGINAL_DB-CAUSE-UPDATE-FAULT]").
// The template and the copy are written under a temporary name and moved
// into place, never replacing a current file that another process of the app
// placed meanwhile. A failed installation is logged; FILE_DB() still gives
// the path, and every operation then fails as for a missing file.
//
// KEY_DB() is the 16-byte key, derived from the build constant when the
// connector is constructed; the template is encrypted with the same one.
//
// Operations of a subclass (each opens and closes; see CoreConnection.h):
//   - a change: `return change([&] { execute("DELETE FROM t"); });` gives true
//     after the commit, false on any failure (rolled back, logged);
//   - a query: `auto r = query("SELECT ... WHERE x = :x", {{"x", x}});` gives
//     the rows, or status 0 when the file is missing or the statement fails;
//     the operation then yields its empty value (none, an empty list, 0).
// lastError() tells a caller that needs to know (a command-line front end)
// whether an empty value was a failure: it is empty after a success.
//
// Thread: the event thread. A connector holds one connection and one
// statement, reused by its operations and closed between them.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "classes/connectors/CoreConnection.h"

namespace corelib {

// The template of the current schema, without rows, encrypted with KEY_DB.
std::string_view coreTemplateDatabase();

class CoreConnecter {
public:
    static constexpr const char* DEFAULT_PREFIX = "orbenta";
    static constexpr const char* CURRENT_FILE_NAME = "core_db_2_5.db";
    static constexpr const char* LOG_FRESH = "[CoreConnecter : _ORIGINAL_DB-FRESH]";
    static constexpr const char* LOG_SEMI_FRESH = "[CoreConnecter : _ORIGINAL_DB-SEMI-FRESH]";
    static constexpr const char* LOG_UPDATE_FAULT = "[CoreConnecter : _ORIGINAL_DB-CAUSE-UPDATE-FAULT]";

    explicit CoreConnecter(const std::string& databasePrefix = "");
    virtual ~CoreConnecter();
    CoreConnecter(const CoreConnecter&) = delete;
    CoreConnecter& operator=(const CoreConnecter&) = delete;

    const std::string& databasePrefix() const { return prefix_; }
    std::filesystem::path FILE_DB();
    const std::string& KEY_DB() const { return key_; }

    // True when folder holds a core database: the current file, or a file
    // that FILE_DB() would take for an older one to upgrade.
    static bool holdsCoreDatabase(const std::filesystem::path& folder);

    // True when FILE_DB() opens read-only with KEY_DB() (a query operation);
    // false when it is missing, damaged or encrypted with another key.
    bool checkDatabase();
    const std::string& lastError() const { return connection_.lastError(); }
    platform::DatabaseError::Kind lastErrorKind() const { return connection_.lastErrorKind(); }

protected:
    bool change(const std::function<void()>& statements);
    common::QueryResult query(const std::string& sql, const Parameters& parameters = {});
    // Inside change(): see CoreConnection.
    const std::vector<platform::Row>& execute(const std::string& sql, const Parameters& parameters = {});
    size_t executeRows(const std::string& sql, const std::vector<std::string>& parameters, size_t count,
                       const std::function<void(size_t, std::vector<platform::Value>&)>& fill);

    // The rows of a query as records, fromRow(row) each; empty when the
    // query failed or gave no row.
    template <class Record, class FromRow>
    static std::vector<Record> records(const common::QueryResult& result, FromRow fromRow) {
        std::vector<Record> out;
        if (!result.hasRows()) return out;
        out.reserve(result.data->size());
        for (const platform::Row& row : *result.data) out.push_back(fromRow(row));
        return out;
    }
    // The integer column n of the first row, 0 when the query failed.
    static int32_t countOf(const common::QueryResult& result);

    // "<verb> INTO <table> (<c1>, ...) VALUES (:c1, ...)" from our own names.
    static std::string insertText(const char* verb, const char* table, const std::vector<std::string>& columns);

    CoreConnection connection_;

private:
    void install(const std::filesystem::path& target, const char* cause);

    std::string prefix_;
    std::string key_;
};

}  // namespace corelib
