/*
 * Turns low-level database and file errors into a cause the learner can be told, a kind plus a
 * text. When a failure arrives without a reason, the probes look for one by trying again:
 * storeFault reads tables through a fresh read-only connection, and writeFaultOf tests the folder
 * and then takes a write lock. coreStoreFailure tries its sources in order and stops at the first
 * that yields a text. A probe sees the store as it is now, so a fault that has passed leaves just
 * a general cause.
 */
#include "learner/StoreFaults.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "classes/connectors/ConnecterToken.h"
#include "classes/connectors/ConnecterUser.h"
#include "classes/connectors/CoreConnecter.h"
#include "ivracore/classes/IvraCoreConfig.h"

namespace learner {

// A wrong key and a damaged file share StoreDamaged; only the text from databaseCause tells them
// apart.
CauseKind causeKindOf(platform::DatabaseError::Kind kind) {
    using Kind = platform::DatabaseError::Kind;
    switch (kind) {
    case Kind::Busy: return CauseKind::StoreLocked;
    case Kind::NotADatabase:
    case Kind::Corrupt: return CauseKind::StoreDamaged;
    case Kind::CannotOpen: return CauseKind::StoreMissing;
    case Kind::ReadOnly: return CauseKind::StoreReadOnly;
    case Kind::Full: return CauseKind::StoreFull;
    case Kind::Other: break;
    }
    return CauseKind::Store;
}

// Example: opening a missing /x/app.db throws with SQLITE_CANTOPEN, so the kind is CannotOpen, the
// cause StoreMissing and the text "the database file cannot be opened (no database file at
// /x/app.db)".
Cause databaseCause(const platform::DatabaseError& e) {
    using Kind = platform::DatabaseError::Kind;
    const std::string what = e.what();
    const CauseKind kind = causeKindOf(e.kind());
    switch (e.kind()) {
    case Kind::Busy:
        return {kind, "the database is in use by another program (it stayed locked beyond the lock wait); " + what};
    case Kind::NotADatabase: return {kind, "wrong key, or not a database of this app (" + what + ")"};
    case Kind::Corrupt: return {kind, "the database file is damaged (" + what + ")"};
    case Kind::CannotOpen: return {kind, "the database file cannot be opened (" + what + ")"};
    case Kind::ReadOnly: return {kind, "the database cannot be written (" + what + ")"};
    case Kind::Full: return {kind, "no space left on device (" + what + ")"};
    case Kind::Other: break;
    }
    return {kind, what};
}

Cause queryCause(const common::QueryResult& result) { return {causeKindOf(result.kind), result.message}; }

Cause connectorCause(const corelib::CoreConnecter& connecter) {
    return {causeKindOf(connecter.lastErrorKind()), connecter.lastError()};
}

Cause storeFault(const std::vector<std::string>& tables) {
    const auto& cfg = ivracore::IvraCoreConfig::instance();
    try {
        platform::Database db;
        db.open(cfg.APP_DB.string(), platform::Database::Mode::ReadOnly, cfg.DB_KEY);
        platform::Statement st(db);
        for (const auto& table : tables) {
            // Caught per table so that the text can name the table; a failed open goes to the
            // outer handler instead.
            try {
                // The name enters the SQL unquoted, so it must be a plain identifier. Reading
                // every row, not just one, also reaches damage deep in the table, at the cost of
                // holding the whole result in memory.
                st.setText("SELECT * FROM " + table);
                st.execute();
            } catch (const platform::DatabaseError& e) {
                Cause c = databaseCause(e);
                c.text = table + ": " + c.text;
                return c;
            }
        }
    } catch (const platform::DatabaseError& e) {
        return databaseCause(e);
    }
    return {CauseKind::Store, "the query failed, though its tables can be read now"};
}

// A new store kind must be added here, or the default treats it as a failure of the operation.
bool isStoreCause(CauseKind kind) {
    switch (kind) {
    case CauseKind::StoreLocked:
    case CauseKind::StoreDamaged:
    case CauseKind::StoreReadOnly:
    case CauseKind::StoreFull:
    case CauseKind::StoreMissing:
    case CauseKind::Store:
        return true;
    default:
        return false;
    }
}

Cause fileCause(const std::string& text, std::error_code code) {
    // std::errc has no name for an exceeded quota, hence the raw EDQUOT.
    if (code == std::errc::no_space_on_device || code == std::errc::file_too_large || code.value() == EDQUOT)
        return {CauseKind::StoreFull, text};
    if (code == std::errc::read_only_file_system || code == std::errc::permission_denied ||
        code == std::errc::operation_not_permitted)
        return {CauseKind::StoreReadOnly, text};
    return {CauseKind::Store, text};
}

// The folder counts as well as the file, because SQLite creates its rollback journal beside the
// database. The probe can block for up to the busy timeout when another connection holds the lock.
std::optional<Cause> writeFaultOf(const std::filesystem::path& folder, const std::filesystem::path& database,
                                  const std::string& key) {
    if (access(folder.c_str(), W_OK) != 0)
        return Cause{errno == ENOSPC ? CauseKind::StoreFull : CauseKind::StoreReadOnly,
                     "the folder " + folder.string() + " cannot be written (" + std::strerror(errno) + ")"};
    try {
        platform::Database db;
        db.open(database.string(), platform::Database::Mode::Update, key);
        // IMMEDIATE takes the write lock at once; a plain BEGIN would put it off until the first
        // write and miss a locked or read-only file. The rollback leaves the data unchanged.
        db.exec("BEGIN IMMEDIATE");
        db.exec("ROLLBACK");
    } catch (const platform::DatabaseError& e) {
        return databaseCause(e);
    }
    return std::nullopt;
}

std::optional<Cause> writeFault() {
    const auto& cfg = ivracore::IvraCoreConfig::instance();
    if (access(cfg.DATA_DIR.c_str(), W_OK) != 0)
        return Cause{CauseKind::StoreReadOnly,
                     "the data folder " + cfg.DATA_DIR.string() + " cannot be written (" + std::strerror(errno) + ")"};
    // Tests the same folder again, then goes on to the database file.
    return writeFaultOf(cfg.DATA_DIR, cfg.APP_DB, cfg.DB_KEY);
}

Error coreStoreFailureOf(const std::string& what, const corelib::CoreConnecter& failed) {
    Error e = coreStoreFailure(what, failed.lastError());
    // coreStoreFailure knows just the text, so the kind is set afterwards. With no error text the
    // probes ran, and the kind they found stays.
    if (!failed.lastError().empty()) e.cause.kind = causeKindOf(failed.lastErrorKind());
    return e;
}

Error coreStoreFailure(const std::string& what, const std::string& cause) {
    corelib::CoreConnecter connecter;
    Cause why{CauseKind::Store, cause};
    if (why.text.empty() && !connecter.checkDatabase()) why.text = connecter.lastError();
    if (why.text.empty()) {
        // A write that failed elsewhere: a damaged table of the account
        // data, or a file or folder that cannot be written.
        corelib::ConnecterUser users;
        corelib::ConnecterToken tokens;
        // A read that fails without an error text explains nothing, so the search moves on to the
        // tokens.
        if (!users.readUser() && !users.lastError().empty())
            why.text = users.lastError();
        else if (!tokens.getToken() && !tokens.lastError().empty())
            why.text = tokens.lastError();
    }
    const std::filesystem::path file = connecter.FILE_DB();
    // value_or keeps the empty cause when writing works too; the text then becomes the path alone.
    if (why.text.empty()) why = writeFaultOf(file.parent_path(), file, connecter.KEY_DB()).value_or(why);
    // Texts such as "no database file at ..." already hold the path, which is not repeated.
    if (why.text.find(file.string()) == std::string::npos)
        why.text = file.string() + (why.text.empty() ? "" : ": " + why.text);
    return Error(ErrorKind::Store, what, why);
}

}  // namespace learner
