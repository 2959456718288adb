/*
 * Keeps sign-in sessions and answers whether a presented token belongs to one. A token is hashed,
 * its digest is looked up in an index that gives the session number, and the session holds the
 * expiry. The session map and the two indexes describe the same data, so a digest must be added to
 * or removed from both sides together; the lookups rely on this by using at(). Signing in prunes
 * old sessions and opens a new one, refreshing adds an access token to an existing one, and load()
 * rebuilds the indexes from saved sessions.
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

constexpr size_t TOKEN_BYTES = 32;
// How long a session is kept after its last token ran out, so that a client
// whose clock runs late still hears "expired" rather than "unknown".
constexpr int64_t KEEP_AFTER_EXPIRY = 24 * 3600;

}  // namespace

json TokenPair::toJson() const {
    return {{"access_token", access_token},
            {"access_token_expired", access_token_expired},
            {"refresh_token", refresh_token},
            {"refresh_token_expired", refresh_token_expired}};
}

std::string TokenStore::digest(const std::string& text) { return Secret::sha256Hex(text); }

// Starts from the refresh expiry, so a session without access tokens has a result too. With a
// refresh expiry of 500 and access expiries of 300 and 800 it gives 800.
int64_t TokenStore::Session::lastExpiry() const {
    int64_t last = refresh_expires;
    for (const auto& [d, expires] : access) last = std::max(last, expires);
    return last;
}

// The session must exist, otherwise at() throws. The clear token leaves through the return value;
// the maps receive only its digest.
std::pair<std::string, int64_t> TokenStore::addAccess(int64_t session, int64_t now, int64_t lifetime) {
    Session& s = sessions_.at(session);
    // Makes room before adding, so a session at the limit of 1000 stays at 1000. The token that
    // goes is the one with the smallest expiry, which need not be the one issued first when
    // lifetimes differ.
    if (s.access.size() >= MAX_ACCESS_TOKENS) {
        auto oldest = std::min_element(s.access.begin(), s.access.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
        // The index entry goes first because its key is read through the iterator, which the next
        // erase makes invalid.
        accessIndex_.erase(oldest->first);
        s.access.erase(oldest);
    }
    std::string token = Secret::randomHex(TOKEN_BYTES);
    const std::string d = digest(token);
    s.access[d] = now + lifetime;
    accessIndex_[d] = session;
    return {std::move(token), now + lifetime};
}

TokenPair TokenStore::issue(int64_t user_id, const std::string& mac_address, const std::string& platform,
                            int64_t now, int64_t accessLifetime, int64_t refreshLifetime) {
    // Old sessions are cleared out at each sign-in; no timer does it.
    prune(now);
    // Numbers only count upwards, so a dropped session's number is not given out again while the
    // program runs.
    const int64_t id = nextSession_++;
    Session& s = sessions_[id];
    s.user_id = user_id;
    s.mac_address = mac_address;
    s.platform = platform;
    s.created = now;
    TokenPair pair;
    pair.refresh_token = Secret::randomHex(TOKEN_BYTES);
    pair.refresh_token_expired = now + refreshLifetime;
    s.refresh_digest = digest(pair.refresh_token);
    s.refresh_expires = pair.refresh_token_expired;
    refreshIndex_[s.refresh_digest] = id;
    std::tie(pair.access_token, pair.access_token_expired) = addAccess(id, now, accessLifetime);
    return pair;
}

// An empty or unknown token gives the default TokenCheck: Unknown, with user and session 0.
TokenCheck TokenStore::checkAccess(const std::string& access_token, int64_t now) const {
    if (access_token.empty()) return {};
    const std::string d = digest(access_token);
    auto it = accessIndex_.find(d);
    if (it == accessIndex_.end()) return {};
    const Session& s = sessions_.at(it->second);
    const int64_t expires = s.access.at(d);
    // With an expiry of 100, the token is Valid at 100 and Expired at 101. The user and session
    // are filled in for both outcomes.
    return {now > expires ? TokenStatus::Expired : TokenStatus::Valid, s.user_id, it->second};
}

TokenCheck TokenStore::refresh(const std::string& refresh_token, const std::string& access_token, int64_t now,
                               int64_t accessLifetime, TokenPair& pair) {
    if (refresh_token.empty()) return {};
    auto it = refreshIndex_.find(digest(refresh_token));
    if (it == refreshIndex_.end()) return {};
    const int64_t id = it->second;
    Session& s = sessions_.at(id);
    // The bearer token is checked before the refresh expiry, so a wrong bearer gives Mismatch even
    // when the refresh token has run out. An empty or unknown access token counts as Mismatch too,
    // and an expired one of the same session is accepted.
    auto bearer = accessIndex_.find(digest(access_token));
    if (access_token.empty() || bearer == accessIndex_.end() || bearer->second != id)
        return {TokenStatus::Mismatch, s.user_id, id};
    if (now > s.refresh_expires) return {TokenStatus::Expired, s.user_id, id};
    // The caller's own text is handed back, since the store has only the digest of the refresh
    // token and cannot recreate it. Its expiry is not extended.
    pair.refresh_token = refresh_token;
    pair.refresh_token_expired = s.refresh_expires;
    std::tie(pair.access_token, pair.access_token_expired) = addAccess(id, now, accessLifetime);
    return {TokenStatus::Valid, s.user_id, id};
}

// Tokens are marked as run out rather than removed, so a client that presents one hears Expired
// and not Unknown.
int TokenStore::expire(std::optional<int64_t> user_id, bool refreshTokens, int64_t now) {
    int changed = 0;
    for (auto& [id, s] : sessions_) {
        if (user_id && s.user_id != *user_id) continue;
        bool live = false;
        for (auto& [d, expires] : s.access)
            if (expires >= now) {
                // An expiry equal to now would still be valid, hence one second less: at 1000 the
                // token gets 999. Tokens that ran out earlier keep their old expiry.
                expires = now - 1;
                live = true;
            }
        if (refreshTokens && s.refresh_expires >= now) {
            s.refresh_expires = now - 1;
            live = true;
        }
        // A session counts once however many of its tokens changed, and not at all if none was
        // still live.
        changed += live ? 1 : 0;
    }
    return changed;
}

// The index entries are removed while the session still exists, because their keys are read from
// it. An unknown number is ignored, which load() relies on.
void TokenStore::drop(int64_t session) {
    auto it = sessions_.find(session);
    if (it == sessions_.end()) return;
    for (const auto& [d, expires] : it->second.access) accessIndex_.erase(d);
    refreshIndex_.erase(it->second.refresh_digest);
    sessions_.erase(it);
}

// Collects the numbers first, since drop() erases from the map being walked and would invalidate
// the loop's iterator. A session whose last expiry is 1000 is kept up to 87400 and dropped from
// 87401 on.
void TokenStore::prune(int64_t now) {
    std::vector<int64_t> gone;
    for (const auto& [id, s] : sessions_)
        if (s.lastExpiry() + KEEP_AFTER_EXPIRY < now) gone.push_back(id);
    for (int64_t id : gone) drop(id);
}

json TokenStore::describe() const {
    json out = json::array();
    for (const auto& [id, s] : sessions_) {
        // Stays 0 for a session without access tokens. The access_tokens count below includes
        // expired tokens that are still held.
        int64_t latest = 0;
        for (const auto& [d, expires] : s.access) latest = std::max(latest, expires);
        out.push_back({{"session", id},
                       {"user_id", s.user_id},
                       {"mac_address", s.mac_address},
                       {"platform", s.platform},
                       {"created", s.created},
                       {"access_tokens", s.access.size()},
                       {"access_token_expired", latest},
                       {"refresh_token_expired", s.refresh_expires}});
    }
    return out;
}

// The next session number is not written; load() works it out from the highest number it reads.
json TokenStore::toJson() const {
    json out = json::array();
    for (const auto& [id, s] : sessions_) {
        json access = json::array();
        for (const auto& [d, expires] : s.access) access.push_back({{"sha256", d}, {"expires", expires}});
        out.push_back({{"session", id},
                       {"user_id", s.user_id},
                       {"mac_address", s.mac_address},
                       {"platform", s.platform},
                       {"created", s.created},
                       {"refresh_sha256", s.refresh_digest},
                       {"refresh_expires", s.refresh_expires},
                       {"access", access}});
    }
    return out;
}

// Adds to the sessions already held instead of clearing them. Entries without a positive session
// number or a refresh digest are skipped, but a text field of another JSON type makes value()
// throw.
void TokenStore::load(const json& sessions) {
    if (!sessions.is_array()) return;
    for (const auto& r : sessions) {
        if (!r.is_object()) continue;
        const auto id = JsonValue::integer(r.value("session", json()));
        const std::string refresh = r.value("refresh_sha256", "");
        if (!id || *id <= 0 || refresh.empty()) continue;
        // Removes an earlier session of the same number together with its index entries, so the
        // later entry wins and no old digest keeps pointing to it.
        drop(*id);
        Session& s = sessions_[*id];
        s.user_id = JsonValue::integer(r.value("user_id", json())).value_or(0);
        s.mac_address = r.value("mac_address", "");
        s.platform = r.value("platform", "");
        s.created = JsonValue::integer(r.value("created", json())).value_or(0);
        s.refresh_digest = refresh;
        // A missing expiry becomes 0, which the checks treat as long past.
        s.refresh_expires = JsonValue::integer(r.value("refresh_expires", json())).value_or(0);
        refreshIndex_[refresh] = *id;
        for (const auto& a : r.value("access", json::array())) {
            const std::string d = a.is_object() ? a.value("sha256", "") : "";
            if (d.empty()) continue;
            s.access[d] = JsonValue::integer(a.value("expires", json())).value_or(0);
            accessIndex_[d] = *id;
        }
        // Keeps new numbers clear of loaded ones: after loading sessions 3 and 7 into an empty
        // store, the next sign-in gets 8.
        nextSession_ = std::max(nextSession_, *id + 1);
    }
}

}  // namespace ivraserver
