// Token: the access and refresh token pair of the signed-in learner, as kept
// in table sr_tokens of the core database (one row at most) and sent by the
// web services of the core library.
//
// Expiries are seconds since 1970-01-01 UTC (with a fraction when the server
// gives one). status() compares them with the present moment of the platform
// wall clock, strictly: an expiry equal to now still counts as valid.
//
//   EMPTY          the access token is empty
//   ALIVE          the access token has not run out
//   ALLOW_REFRESH  the access token ran out, the refresh token has not
//   EXPIRED        both ran out
//
// The tokens are secrets: nothing here writes them anywhere.
#pragma once

#include <string>
#include <string_view>

namespace corelib {

struct Token {
    static constexpr int EXPIRED = 0;
    static constexpr int ALIVE = 1;
    static constexpr int ALLOW_REFRESH = 2;
    static constexpr int EMPTY = 3;

    std::string tkn_access_token;
    double tkn_access_token_expired = 0;
    std::string tkn_refresh_token;
    double tkn_refresh_token_expired = 0;

    Token() = default;
    Token(std::string tkn_access_token, double tkn_access_token_expired, std::string tkn_refresh_token,
          double tkn_refresh_token_expired);

    // One of the four constants, for the present moment.
    int status() const;
    // The status at nowSeconds (seconds since 1970-01-01 UTC).
    int statusAt(double nowSeconds) const;

    // The name of a status constant ("ALIVE", ...); "UNKNOWN" for another number.
    static const char* statusName(int status);

    // True when both tokens consist of visible ASCII characters only (or are
    // empty), so that they can travel in a header or a form field as they
    // are. Anything else (a line break, a blank, a control or a non-ASCII
    // byte) could add headers of its own to a request: such a pair is
    // refused where it enters and never sent.
    bool sendable() const;
    static bool sendableText(std::string_view token);

    bool operator==(const Token&) const = default;
};

}  // namespace corelib
