// ServiceReply: a reply body of the account server, read by the conventions
// every service of the core library follows.
//
// A body is a JSON object with "code" (a number or a text; compared by
// value, so 200 and "200" are the same) and "message", plus the call's data.
// A body that is not a JSON object, or whose code is missing, null, false,
// 0, "0" or empty, has no code. A body nested deeper than MAX_DEPTH levels,
// or holding more than MAX_VALUES values, is not read at all (no data, no
// code): the server's replies have a few levels, writing out a value nested
// without bound would exhaust the stack, and a reply of tiny values (a list
// of zeros within the client's size bound) would take some 500 MB parsed.
// The largest real replies (100,000 notices) hold under a million values.
//
// The fault texts shared by the services are here too; none of them ever
// carries a token, password or secret.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "classes/models/Token.h"

namespace corelib {

// "Error : Unknow error, Please check your internet connection."
inline constexpr const char* CONNECTION_ERROR_TEXT = "Error : Unknow error, Please check your internet connection.";
// The name-and-password sign-in's own variant, with two blanks after the colon.
inline constexpr const char* LOGIN_CONNECTION_ERROR_TEXT =
    "Error :  Unknow error, Please check your internet connection.";
// "Error : Cannot write local content."
inline constexpr const char* LOCAL_WRITE_ERROR_TEXT = "Error : Cannot write local content.";

class ServiceReply {
public:
    static constexpr int MAX_DEPTH = 128;
    static constexpr size_t MAX_VALUES = 2000000;

    // Reads body (an empty or unreadable body gives a reply without data).
    explicit ServiceReply(const std::string& body);

    bool empty() const { return empty_; }
    // The parsed object, or null when the body was not a JSON object.
    const nlohmann::json& data() const { return data_; }
    // The member of the object, or null.
    const nlohmann::json& member(const char* name) const;

    bool hasCode() const;
    // True when the code has the value (200 and "200" alike).
    bool codeIs(int value) const;
    // The code as the texts show it ("419"), empty without code.
    std::string codeText() const;
    // The code as a number (0 without code or when it is not numeric).
    int codeNumber() const;
    // The message as text (empty when missing or null).
    std::string message() const;
    // A member as the texts show it (empty when missing or null).
    std::string text(const char* name) const;

    // The "tokens" object as a pair (access_token, access_token_expired,
    // refresh_token, refresh_token_expired; a missing text is empty, a
    // missing expiry 0), or none when the reply has no "tokens" object.
    std::optional<Token> tokenPair() const;
    // The same, only when the object holds a whole pair: both tokens
    // non-empty texts of visible ASCII characters (Token::sendable), both
    // expiries finite numbers or numeric texts.
    std::optional<Token> wholeTokenPair() const;

    // "Error " + code + " : " + message.
    std::string errorText() const;
    // "Error : " + code + " : " + message.
    std::string colonErrorText() const;

private:
    bool empty_ = true;
    nlohmann::json data_;
};

}  // namespace corelib
