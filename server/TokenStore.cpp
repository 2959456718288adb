/*
 * Keeps sign-in sessions and their tokens in two SQL tables, sessions and access_tokens, and
 * answers whether a presented token is still good. Plain tokens exist only in the values handed
 * back to the caller; the tables hold digests, so a lookup hashes the presented text first. Every
 * public operation on the tables runs in one db_.write or db_.read callback, and the helpers work
 * on that callback's connection. The column last_expiry is derived from the expiries of both
 * tables, so code that changes an expiry must call updateLastExpiry afterwards, or prune would
 * judge the session by an old value.
 */
#include "TokenStore.h"

#include <algorithm>
#include <tuple>
#include <vector>

#include "JsonValue.h"
#include "Secret.h"

namespace ivraserver {

using nlohmann::json;

namespace {

// Two hex digits per byte give the 64 digits of a token.
constexpr size_t TOKEN_BYTES = 32;
// How long a session is kept after its last token ran out, so that a client
// whose clock runs late still hears "expired" rather than "unknown".
constexpr int64_t KEEP_AFTER_EXPIRY = 24 * 3600;

// The latest expiry of a session's tokens, kept for the pruning.
void updateLastExpiry(SqlConnection& c, int64_t session) {
    // The inner max is NULL for a session without access tokens, and the outer two-argument max
    // would then be NULL too; coalesce puts the refresh expiry in its place. With a refresh expiry
    // of 5000 and access expiries of 6000 and 7000 the result is 7000; without access tokens it is
    // 5000.
    SqlConnection::Query q(c,
                           "UPDATE sessions SET last_expiry = max(refresh_expires, coalesce((SELECT max(expires) FROM "
                           "access_tokens WHERE session = ?1), refresh_expires)) WHERE session = ?1");
    q.bind(1, session).run();
}

// Drops the sessions whose tokens all ran out more than KEEP_AFTER_EXPIRY ago.
void prune(SqlConnection& c, int64_t now) {
    // The access tokens go first, because they are chosen through the session rows that the second
    // statement deletes. With now = 100000 the limit is 13600: a last_expiry of 13599 is dropped,
    // one of 13600 stays.
    SqlConnection::Query tokens(c, "DELETE FROM access_tokens WHERE session IN "
                                   "(SELECT session FROM sessions WHERE last_expiry < ?1)");
    tokens.bind(1, now - KEEP_AFTER_EXPIRY).run();
    SqlConnection::Query sessions(c, "DELETE FROM sessions WHERE last_expiry < ?1");
    sessions.bind(1, now - KEEP_AFTER_EXPIRY).run();
}

}  // namespace

json TokenPair::toJson() const {
    return {{"access_token", access_token},
            {"access_token_expired", access_token_expired},
            {"refresh_token", refresh_token},
            {"refresh_token_expired", refresh_token_expired}};
}

// Storing and looking up both go through this one function, so the two forms of a token agree;
// another digest here would make the stored tokens impossible to find.
std::string TokenStore::digest(const std::string& text) { return Secret::sha256Hex(text); }

// Runs inside the caller's write callback, so the count, the removal and the insert belong to one
// change. The session row must already exist, since updateLastExpiry updates it.
std::pair<std::string, int64_t> TokenStore::addAccess(SqlConnection& c, int64_t session, int64_t now,
                                                     int64_t lifetime) {
    SqlConnection::Query count(c, "SELECT count(*) FROM access_tokens WHERE session = ?1");
    count.bind(1, session).step();
    // Makes room before the insert: a session holding 1000 tokens loses one and has 1000 again
    // afterwards. The victim is the token that expires first, which need not be the one issued
    // first when lifetimes differ; the digest settles ties.
    if (static_cast<size_t>(count.integer(0)) >= MAX_ACCESS_TOKENS) {
        SqlConnection::Query oldest(c, "DELETE FROM access_tokens WHERE sha256 = (SELECT sha256 FROM access_tokens "
                                       "WHERE session = ?1 ORDER BY expires, sha256 LIMIT 1)");
        oldest.bind(1, session).run();
    }
    std::string token = Secret::randomHex(TOKEN_BYTES);
    SqlConnection::Query add(c, "INSERT INTO access_tokens (sha256, session, expires) VALUES (?1, ?2, ?3)");
    add.bind(1, digest(token)).bind(2, session).bind(3, now + lifetime).run();
    // Must follow the insert, as the new expiry is read back from the table.
    updateLastExpiry(c, session);
    return {std::move(token), now + lifetime};
}

TokenPair TokenStore::issue(int64_t user_id, const std::string& mac_address, const std::string& platform,
                            int64_t now, int64_t accessLifetime, int64_t refreshLifetime) {
    TokenPair pair;
    pair.refresh_token = Secret::randomHex(TOKEN_BYTES);
    pair.refresh_token_expired = now + refreshLifetime;
    db_.write([&](SqlConnection& c) {
        // Opening a session is the only occasion on which old sessions are pruned, so they can
        // outstay the day of grace while nobody signs in.
        prune(c, now);
        // ?6 fills both refresh_expires and last_expiry, a correct start while the session has no
        // access token; addAccess raises last_expiry if the access token outlives the refresh
        // token.
        SqlConnection::Query open(c,
                                  "INSERT INTO sessions (user_id, mac_address, platform, created, refresh_sha256, "
                                  "refresh_expires, last_expiry) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6)");
        open.bind(1, user_id)
            .bind(2, mac_address)
            .bind(3, platform)
            .bind(4, now)
            .bind(5, digest(pair.refresh_token))
            .bind(6, pair.refresh_token_expired)
            .run();
        // last_insert_rowid() reports the connection's latest insert, so it is read before
        // addAccess makes an insert of its own.
        SqlConnection::Query id(c, "SELECT last_insert_rowid()");
        id.step();
        std::tie(pair.access_token, pair.access_token_expired) = addAccess(c, id.integer(0), now, accessLifetime);
    });
    return pair;
}

TokenCheck TokenStore::checkAccess(const std::string& access_token, int64_t now) {
    // A default TokenCheck means Unknown with user and session 0; an empty text gets it without
    // touching the database.
    if (access_token.empty()) return {};
    const std::string d = digest(access_token);
    return db_.read([&](SqlConnection& c) -> TokenCheck {
        // The join supplies the user, and a token whose session row is gone yields no row and so
        // counts as Unknown.
        SqlConnection::Query q(c, "SELECT a.expires, s.user_id, s.session FROM access_tokens a "
                                  "JOIN sessions s ON s.session = a.session WHERE a.sha256 = ?1");
        if (!q.bind(1, d).step()) return {};
        return {now > q.integer(0) ? TokenStatus::Expired : TokenStatus::Valid, q.integer(1), q.integer(2)};
    });
}

TokenCheck TokenStore::refresh(const std::string& refresh_token, const std::string& access_token, int64_t now,
                               int64_t accessLifetime, TokenPair& pair) {
    if (refresh_token.empty()) return {};
    const std::string refreshDigest = digest(refresh_token);
    const std::string accessDigest = digest(access_token);
    // The checks and the insert share one write callback, so the session found here is the one
    // that gets the token.
    return db_.write([&](SqlConnection& c) -> TokenCheck {
        SqlConnection::Query s(c, "SELECT session, user_id, refresh_expires FROM sessions WHERE refresh_sha256 = ?1");
        if (!s.bind(1, refreshDigest).step()) return {};
        const int64_t id = s.integer(0), user = s.integer(1), expires = s.integer(2);
        SqlConnection::Query bearer(c, "SELECT session FROM access_tokens WHERE sha256 = ?1");
        // The order of the tests matters: the column is read only after step() found a row. Expiry
        // is not looked at, so a bearer token that ran out still proves the session, but one
        // already removed by the limit in addAccess gives Mismatch.
        if (access_token.empty() || !bearer.bind(1, accessDigest).step() || bearer.integer(0) != id)
            return {TokenStatus::Mismatch, user, id};
        // Tested after the bearer token, so an expired refresh token sent with another session's
        // access token reports Mismatch, not Expired.
        if (now > expires) return {TokenStatus::Expired, user, id};
        // Reached only when all checks passed, which leaves the caller's pair untouched on the
        // other outcomes. The stored expiry is handed back as it is, so refreshing does not
        // prolong the session's refresh token.
        pair.refresh_token = refresh_token;
        pair.refresh_token_expired = expires;
        std::tie(pair.access_token, pair.access_token_expired) = addAccess(c, id, now, accessLifetime);
        return {TokenStatus::Valid, user, id};
    });
}

int TokenStore::expire(std::optional<int64_t> user_id, bool refreshTokens, int64_t now) {
    return db_.write([&](SqlConnection& c) {
        // The session numbers are collected first and the query is closed by its scope, so the
        // updates below do not change rows that a running SELECT is still reading.
        std::vector<int64_t> live;
        {
            // A NULL ?1 matches every user. When refreshTokens is false, a session whose only live
            // token is its refresh token is neither changed nor counted.
            SqlConnection::Query q(c, "SELECT session FROM sessions s WHERE (?1 IS NULL OR user_id = ?1) AND "
                                      "(EXISTS (SELECT 1 FROM access_tokens a WHERE a.session = s.session AND "
                                      "a.expires >= ?2) OR (?3 AND refresh_expires >= ?2)) ORDER BY session");
            if (user_id)
                q.bind(1, *user_id);
            else
                q.bind(1, nullptr);
            q.bind(2, now).bind(3, refreshTokens ? 1 : 0);
            while (q.step()) live.push_back(q.integer(0));
        }
        for (int64_t session : live) {
            // An expiry equal to now would still be valid, hence the minus 1. With now = 1000,
            // expiries of 1000 and 5000 become 999, while 900 stays as it was.
            SqlConnection::Query access(c, "UPDATE access_tokens SET expires = ?2 - 1 WHERE session = ?1 AND expires >= ?2");
            access.bind(1, session).bind(2, now).run();
            if (refreshTokens) {
                SqlConnection::Query refresh(
                    c, "UPDATE sessions SET refresh_expires = ?2 - 1 WHERE session = ?1 AND refresh_expires >= ?2");
                refresh.bind(1, session).bind(2, now).run();
            }
            // Brings last_expiry down with the tokens; when the refresh token was ended too, the
            // day until pruning starts from now.
            updateLastExpiry(c, session);
        }
        return static_cast<int>(live.size());
    });
}

json TokenStore::describe() {
    return db_.read([](SqlConnection& c) {
        json out = json::array();
        // The count includes expired access tokens that are still stored. A session without any
        // shows 0 as its access expiry.
        SqlConnection::Query q(c,
                               "SELECT s.session, s.user_id, s.mac_address, s.platform, s.created, "
                               "(SELECT count(*) FROM access_tokens a WHERE a.session = s.session), "
                               "(SELECT coalesce(max(expires), 0) FROM access_tokens a WHERE a.session = s.session), "
                               "s.refresh_expires FROM sessions s ORDER BY s.session");
        while (q.step())
            out.push_back({{"session", q.integer(0)},
                           {"user_id", q.integer(1)},
                           {"mac_address", q.text(2)},
                           {"platform", q.text(3)},
                           {"created", q.integer(4)},
                           {"access_tokens", q.integer(5)},
                           {"access_token_expired", q.integer(6)},
                           {"refresh_token_expired", q.integer(7)}});
        return out;
    });
}

json TokenStore::toJson() {
    return db_.read([](SqlConnection& c) {
        json out = json::array();
        // last_expiry is left out because load() computes it again. The fixed orders give the same
        // text for the same contents.
        SqlConnection::Query q(c, "SELECT session, user_id, mac_address, platform, created, refresh_sha256, "
                                  "refresh_expires FROM sessions ORDER BY session");
        while (q.step()) {
            json access = json::array();
            SqlConnection::Query a(c, "SELECT sha256, expires FROM access_tokens WHERE session = ?1 ORDER BY sha256");
            a.bind(1, q.integer(0));
            while (a.step()) access.push_back({{"sha256", a.text(0)}, {"expires", a.integer(1)}});
            out.push_back({{"session", q.integer(0)},
                           {"user_id", q.integer(1)},
                           {"mac_address", q.text(2)},
                           {"platform", q.text(3)},
                           {"created", q.integer(4)},
                           {"refresh_sha256", q.text(5)},
                           {"refresh_expires", q.integer(6)},
                           {"access", access}});
        }
        return out;
    });
}

void TokenStore::load(const json& sessions) {
    // Loading merges: sessions already in the database but not listed here stay. Input that is not
    // an array changes nothing.
    if (!sessions.is_array()) return;
    db_.write([&](SqlConnection& c) {
        for (const auto& r : sessions) {
            if (!r.is_object()) continue;
            const auto id = JsonValue::integer(r.value("session", json()));
            const std::string refresh = r.value("refresh_sha256", "");
            // Without a positive number or a refresh digest the entry is skipped, and the
            // remaining ones are still loaded.
            if (!id || *id <= 0 || refresh.empty()) continue;
            // Clears the tokens of a session of the same number, so that those missing from the
            // input do not survive beside the loaded ones.
            SqlConnection::Query dropTokens(c, "DELETE FROM access_tokens WHERE session = ?1");
            dropTokens.bind(1, *id).run();
            // ?7 sets last_expiry provisionally to the refresh expiry. A missing time becomes 0,
            // which counts as long expired.
            SqlConnection::Query put(c,
                                     "INSERT OR REPLACE INTO sessions (session, user_id, mac_address, platform, created, "
                                     "refresh_sha256, refresh_expires, last_expiry) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7)");
            put.bind(1, *id)
                .bind(2, JsonValue::integer(r.value("user_id", json())).value_or(0))
                .bind(3, r.value("mac_address", ""))
                .bind(4, r.value("platform", ""))
                .bind(5, JsonValue::integer(r.value("created", json())).value_or(0))
                .bind(6, refresh)
                .bind(7, JsonValue::integer(r.value("refresh_expires", json())).value_or(0))
                .run();
            for (const auto& a : r.value("access", json::array())) {
                const std::string d = a.is_object() ? a.value("sha256", "") : "";
                if (d.empty()) continue;
                SqlConnection::Query add(c, "INSERT OR REPLACE INTO access_tokens (sha256, session, expires) VALUES "
                                            "(?1, ?2, ?3)");
                add.bind(1, d).bind(2, *id).bind(3, JsonValue::integer(a.value("expires", json())).value_or(0)).run();
            }
            // Only now are all access tokens of the session in place to be taken into account.
            updateLastExpiry(c, *id);
        }
    });
}

}  // namespace ivraserver
