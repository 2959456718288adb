// The signed-in user in the core database (table sr_users, one row at most).
//
// insertUser writes every column but user_mobile, in one transaction after
// deleting every row: date-times as milliseconds since 1970 UTC (none as
// NULL), flags as 0 or 1, the groups as their joined text, and
// user_last_login the present moment of the wall clock in whole seconds
// times 1000 (the record's own value is not used). readUser builds the user
// of the first row (user_mobile from its column, NULL texts as empty texts).
//
// Failure values: false for writes, none for the read (also when the core
// database is missing or cannot be read); see CoreConnecter.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "classes/connectors/CoreConnecter.h"
#include "classes/models/Token.h"
#include "classes/models/User.h"

namespace corelib {

class ConnecterUser : public CoreConnecter {
public:
    using CoreConnecter::CoreConnecter;

    bool insertUser(const User& user);
    // insertUser and, when a pair is given, ConnecterToken::insertToken, in
    // one transaction: a sign-in is stored whole or not at all, also when the
    // process ends between the two.
    bool insertUserAndToken(const User& user, const std::optional<Token>& token);
    // The user of the first row; none when there is no row.
    std::optional<User> readUser();
    // Deletes every row.
    bool clearUser();
    // Sets user_activation to "true" in the rows of that user number (true
    // also when there is none).
    bool updateUserActivation(int32_t _user_id);

private:
    // The statements of insertUser (inside change()).
    void writeUser(const User& user);
};

}  // namespace corelib
