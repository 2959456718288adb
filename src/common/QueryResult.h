// Result of every query of the application core.
//
// status is 1 when the statement ran and was committed, 0 when it failed;
// message is "OK" or the error text; data holds the rows in statement order,
// or nothing when the statement returned no row (never an empty list).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/Database.h"

namespace common {

struct QueryResult {
    int status = 0;
    std::string message;
    std::optional<std::vector<platform::Row>> data;

    bool ok() const { return status == 1; }
    bool hasRows() const { return data.has_value() && !data->empty(); }
};

}  // namespace common
