// Why the local store cannot be used, for the cause of a failure.
//
// The managers of the core report a failed read or write only by its empty
// value; these find the reason from the store itself: the error of a
// database (locked, wrong key or not a database, damaged, read-only, disk
// full), a folder that cannot be written, a table that cannot be read.
//
// Thread: the event thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "learner/Outcome.h"
#include "classes/connectors/CoreConnecter.h"
#include "common/QueryResult.h"
#include "platform/Database.h"

namespace learner {

// The learner's text and kind for a database error.
Cause databaseCause(const platform::DatabaseError& e);
CauseKind causeKindOf(platform::DatabaseError::Kind kind);

// True for the kinds of cause that are the local store's (locked, damaged,
// read-only, full, missing or another store failure): a failure with such a
// cause is one of the store (ErrorKind::Store), not of the operation.
bool isStoreCause(CauseKind kind);
// The cause of a file that could not be made, written or placed, by the
// system's error: a full disk (or a file size limit), a read-only file
// system or a denied permission, or another failure of the store.
Cause fileCause(const std::string& text, std::error_code code);

// The cause of a failed query, by its kind.
Cause queryCause(const common::QueryResult& result);
// The cause of a connector's last failure, by its kind.
Cause connectorCause(const corelib::CoreConnecter& connecter);

// Why the application database cannot be read: opens it read-only and
// reads the tables named (our own names); the first error, or a generic
// cause when every read works now.
Cause storeFault(const std::vector<std::string>& tables);
// Why the folder or the database file cannot be written (the folder, then
// the file opened for update with its key and a write transaction begun);
// none when both can.
std::optional<Cause> writeFaultOf(const std::filesystem::path& folder, const std::filesystem::path& database,
                                  const std::string& key);
// writeFaultOf for the data folder and the application database.
std::optional<Cause> writeFault();

// The core database cannot be used: the error (ErrorKind::Store) with what,
// the database's path and the cause (the given one, else what opening it
// says, else what reading the account tables says, else why the file cannot
// be written).
Error coreStoreFailure(const std::string& what, const std::string& cause = {});
// The same with the connector's last failure as the cause.
Error coreStoreFailureOf(const std::string& what, const corelib::CoreConnecter& connecter);

}  // namespace learner
