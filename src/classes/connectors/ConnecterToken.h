// The token pair in the core database (table sr_tokens, one row at most).
//
// Failure values: false for writes, none for the read (also when the core
// database is missing or cannot be read); see CoreConnecter. The tokens are
// secrets: only bound values carry them, and nothing here logs them.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "classes/connectors/CoreConnecter.h"
#include "classes/models/Token.h"

namespace corelib {

class ConnecterToken : public CoreConnecter {
public:
    using CoreConnecter::CoreConnecter;

    // Deletes every row and inserts the pair, in one transaction.
    bool insertToken(const Token& token);
    // The statements of insertToken, run through execute: for a write that
    // stores the pair together with other rows in one transaction.
    static void writeToken(const std::function<void(const std::string&, const Parameters&)>& execute,
                           const Token& token);
    // The pair of the first row; none when there is no row.
    std::optional<Token> getToken();
    // Deletes every row.
    bool clearToken();
};

}  // namespace corelib
