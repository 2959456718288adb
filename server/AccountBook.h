// The learner accounts of ivra-server behind the account management
// endpoints: creating an account, sending a verification code to a phone,
// marking an account verified, asking for a password reset and changing a
// password.
//
// Passwords are kept only as PBKDF2-HMAC-SHA256 digests with a random salt per
// account (fields password_salt and password_pbkdf2_sha256, hex); they are
// never logged or returned. A name without an account (or an account without
// a password) is checked against a dummy digest that costs the same, so the
// time of a refusal does not tell which names exist. Digests are made outside
// any write. Verification codes live in memory only.
//
// The accounts are records (JSON objects as in catalogue.json) in the
// server's state database, looked up by user_id, e-mail, sign-in name,
// facebook_id and tvu_username through indexes; each change is one
// transaction (and joins a change around it, ServerState::change).
//
// The account server signs these same accounts in (by user name or e-mail
// and password, by a Facebook identity or a TVU identity), so an account
// created here can sign in there at once.
//
// Each operation gives the reply's code and message (and further members):
// 200 success, 400 a field that is missing or malformed, 401 a wrong current
// password, 404 an unknown user or email, 409 an email already registered.
//
// Thread-safe.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "StateDatabase.h"

namespace ivraserver {

struct AccountReply {
    int code = 200;
    std::string message;
    nlohmann::json extra = nlohmann::json::object();  // further reply members

    nlohmann::json toJson() const;
};

class AccountBook {
public:
    explicit AccountBook(StateDatabase& db) : db_(db) {}

    // Stores accounts (records as in catalogue.json or toJson()) by user_id:
    // replacing those of the same user_id, or (replace false) only where the
    // state has none of that user_id.
    void load(const nlohmann::json& accounts, bool replace);
    // Every account, by user_id, for the state file's JSON form.
    nlohmann::json toJson();

    AccountReply createAccount(const std::string& user_email, const std::string& password,
                               const std::string& user_display_name);
    // extra: verification_code (six digits, as a number).
    AccountReply sendVerificationCode(const std::string& phone);
    AccountReply verifyUser(const std::string& user_id, const std::string& user_tel);
    AccountReply requestResetPassword(const std::string& user_email);
    AccountReply changePassword(const std::string& user_id, const std::string& current_password,
                                const std::string& new_password);

    // The account of a sign-in name (its username or user_email, compared
    // without case) when the password matches; none otherwise, also for an
    // account without a password (one made by a Facebook sign-in).
    std::optional<nlohmann::json> signIn(const std::string& name, const std::string& password);
    // The account of a user id.
    std::optional<nlohmann::json> find(int64_t user_id);
    // The first account whose member ("facebook_id" or "tvu_username") has
    // this value (compared as text); never an account for an empty value.
    std::optional<nlohmann::json> findBy(const std::string& member, const std::string& value);
    // The account of an e-mail address (compared without case).
    std::optional<nlohmann::json> byEmail(const std::string& email);
    // Adds an account under the next free user_id (user_registered is set to
    // the present time when the record has none) and gives the stored record.
    nlohmann::json add(nlohmann::json record);
    // Replaces the stored record of the account's user_id.
    void put(const nlohmann::json& account);
    // The codes sent and not used yet: [{"phone", "verification_code"}].
    nlohmann::json verificationCodes() const;
    // The clock of registration times; none: the system clock.
    void setClock(std::function<std::time_t()> clock) { clock_ = std::move(clock); }

    // The form of the accounts' times: ISO 8601 in UTC, "2024-06-10T06:13:20Z".
    static std::string isoTime(std::time_t t);
    // PBKDF2-HMAC-SHA256 digest (hex) of a password with a hex salt.
    static std::string passwordDigest(const std::string& password, const std::string& saltHex);

private:
    std::optional<nlohmann::json> byId(const std::string& user_id);

    StateDatabase& db_;
    mutable std::mutex codesMutex_;
    std::map<std::string, int> codes_;  // normalised phone -> code sent
    std::function<std::time_t()> clock_;
};

}  // namespace ivraserver
