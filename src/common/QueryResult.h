// Result of every query of the application core.
//
// status is 1 when the statement ran and was committed, 0 when it failed;
// message is "OK" or the error text; data holds the rows in statement order,
// or nothing when the statement returned no row (never an empty list); kind
// tells what went wrong with a failed one (a lock held beyond the busy
// timeout, a damaged file, a read-only database, a full disk, ...). A result
// may not be ignored: a write that failed must never pass for done.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/Database.h"

namespace common {

struct [[nodiscard]] QueryResult {
    int status = 0;
    std::string message;
    std::optional<std::vector<platform::Row>> data;
    // Of a failed statement (Other for an error that is no database error).
    platform::DatabaseError::Kind kind = platform::DatabaseError::Kind::Other;

    bool ok() const { return status == 1; }
    bool hasRows() const { return data.has_value() && !data->empty(); }
};

}  // namespace common
