#include "classes/models/Token.h"

#include <utility>

#include "platform/WallClock.h"

namespace corelib {

Token::Token(std::string access, double accessExpired, std::string refresh, double refreshExpired)
    : tkn_access_token(std::move(access)),
      tkn_access_token_expired(accessExpired),
      tkn_refresh_token(std::move(refresh)),
      tkn_refresh_token_expired(refreshExpired) {}

// The wall clock gives milliseconds; dividing by 1000.0 keeps the fraction of a second.
int Token::status() const { return statusAt(platform::WallClock::nowMs() / 1000.0); }

int Token::statusAt(double now) const {
    // This check comes first, so a pair without an access token is EMPTY even while its refresh
    // token is still valid.
    if (tkn_access_token.empty()) return EMPTY;
    // With expiries 100 and 200, the moment 100 gives ALIVE, 150 gives ALLOW_REFRESH and 201 gives
    // EXPIRED.
    if (tkn_access_token_expired < now) return tkn_refresh_token_expired < now ? EXPIRED : ALLOW_REFRESH;
    return ALIVE;
}

bool Token::sendableText(std::string_view token) {
    for (unsigned char c : token)
        if (c < 0x21 || c > 0x7e) return false;
    return true;
}

bool Token::sendable() const { return sendableText(tkn_access_token) && sendableText(tkn_refresh_token); }

const char* Token::statusName(int status) {
    switch (status) {
        case EXPIRED:
            return "EXPIRED";
        case ALIVE:
            return "ALIVE";
        case ALLOW_REFRESH:
            return "ALLOW_REFRESH";
        case EMPTY:
            return "EMPTY";
        default:
            return "UNKNOWN";
    }
}

}  // namespace corelib
