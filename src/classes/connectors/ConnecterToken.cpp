#include "classes/connectors/ConnecterToken.h"

#include "common/ValueConvert.h"

namespace corelib {

namespace convert = common::convert;

bool ConnecterToken::insertToken(const Token& token) {
    return change([&] {
        writeToken([this](const std::string& sql, const Parameters& parameters) { execute(sql, parameters); }, token);
    });
}

// Static, so it has no connection: the caller's execute must run inside an open transaction, or a
// failed insert after the delete would lose the old pair.
void ConnecterToken::writeToken(const std::function<void(const std::string&, const Parameters&)>& execute,
                                const Token& token) {
    execute("DELETE FROM sr_tokens", {});
    // The values are bound by column name, so their order is free.
    execute(insertText("INSERT", "sr_tokens",
                       {"tkn_access_token", "tkn_access_token_expired", "tkn_refresh_token", "tkn_refresh_token_expired"}),
            {{"tkn_access_token", token.tkn_access_token},
             {"tkn_access_token_expired", token.tkn_access_token_expired},
             {"tkn_refresh_token", token.tkn_refresh_token},
             {"tkn_refresh_token_expired", token.tkn_refresh_token_expired}});
}

std::optional<Token> ConnecterToken::getToken() {
    auto r = query(
        "SELECT tkn_access_token, tkn_access_token_expired, tkn_refresh_token, tkn_refresh_token_expired "
        "FROM sr_tokens LIMIT 1");
    if (!r.hasRows()) return std::nullopt;
    const platform::Row& row = r.data->front();
    return Token(convert::toFieldText(row["tkn_access_token"]), convert::toNumber(row["tkn_access_token_expired"]),
                 convert::toFieldText(row["tkn_refresh_token"]), convert::toNumber(row["tkn_refresh_token_expired"]));
}

bool ConnecterToken::clearToken() {
    return change([&] { execute("DELETE FROM sr_tokens"); });
}

}  // namespace corelib
