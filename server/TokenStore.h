// The access and refresh tokens of ivra-server's account host.
//
// Every sign-in opens a session for one user and one device: a refresh token
// and a first access token, each a random text of 64 hex digits with its
// expiry in whole seconds since 1970-01-01 UTC. A refresh gives the session a
// new access token and keeps its refresh token and that token's expiry, so
// several clients of one device that refresh at the same time all end up with
// working tokens; earlier access tokens of the session stay valid until they
// run out. A token is expired once the present second lies beyond its expiry
// (an expiry equal to the present second is still valid).
//
// Tokens are kept only as SHA-256 digests (hex), in the state database, so
// neither a state file nor a memory dump gives them away; a token cannot be
// shown again after it was issued. Sessions whose tokens all ran out more
// than a day ago are dropped, and a session keeps its latest
// MAX_ACCESS_TOKENS access tokens. Tokens are found by their digests through
// indexes; each change is one transaction (joining a change around it).
//
// Every operation takes the present time from its caller (the server's clock),
// so tests move time without waiting. Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "StateDatabase.h"

namespace ivraserver {

// The pair a client receives, with the members of the account host's replies.
struct TokenPair {
    std::string access_token;
    int64_t access_token_expired = 0;
    std::string refresh_token;
    int64_t refresh_token_expired = 0;

    // {"access_token", "access_token_expired", "refresh_token", "refresh_token_expired"}.
    nlohmann::json toJson() const;
};

enum class TokenStatus {
    Valid,
    Expired,   // known, but its expiry has passed
    Unknown,   // never issued, dropped, or not a token at all
    Mismatch,  // refresh only: the access token named with it belongs to another session
};

struct TokenCheck {
    TokenStatus status = TokenStatus::Unknown;
    int64_t user_id = 0;  // the session's user (Valid and Expired)
    int64_t session = 0;  // the session's number (Valid and Expired)
};

class TokenStore {
public:
    static constexpr size_t MAX_ACCESS_TOKENS = 1000;

    explicit TokenStore(StateDatabase& db) : db_(db) {}

    // Opens a session for user_id on a device and gives its first pair.
    TokenPair issue(int64_t user_id, const std::string& mac_address, const std::string& platform, int64_t now,
                    int64_t accessLifetime, int64_t refreshLifetime);
    // The state of an access token presented as a bearer token.
    TokenCheck checkAccess(const std::string& access_token, int64_t now);
    // Gives the session of refresh_token a new access token. access_token is
    // the bearer token sent with the refresh: it must belong to the same
    // session (expired or not), else the outcome is Mismatch. The pair is set
    // only for Valid.
    TokenCheck refresh(const std::string& refresh_token, const std::string& access_token, int64_t now,
                       int64_t accessLifetime, TokenPair& pair);
    // Makes the tokens of every live session (of one user when user_id is
    // given) run out now: the access tokens, and the refresh tokens too when
    // refreshTokens is set. Gives the number of sessions changed.
    int expire(std::optional<int64_t> user_id, bool refreshTokens, int64_t now);

    // The sessions for the admin endpoint: number, user, device, times; never a token or digest.
    nlohmann::json describe();
    // Every session with its digests, for the state file's JSON form; load() reads it back.
    nlohmann::json toJson();
    void load(const nlohmann::json& sessions);

    // SHA-256 of a text, in hex.
    static std::string digest(const std::string& text);

private:
    // Adds a new access token to a session and gives it with its expiry.
    std::pair<std::string, int64_t> addAccess(SqlConnection& c, int64_t session, int64_t now, int64_t lifetime);

    StateDatabase& db_;
};

}  // namespace ivraserver
