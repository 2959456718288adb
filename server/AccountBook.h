// The learner accounts of ivra-server behind the account management
// endpoints: creating an account, sending a verification code to a phone,
// marking an account verified, asking for a password reset and changing a
// password.
//
// Passwords are kept only as PBKDF2-HMAC-SHA256 digests with a random salt per
// account (fields password_salt and password_pbkdf2_sha256, hex); they are
// never logged or returned. Verification codes live in memory only.
//
// The account server signs these same accounts in (by user name or e-mail
// and password, by a Facebook identity or a TVU identity), so an account
// created here can sign in there at once.
//
// Each operation gives the reply's code and message (and further members):
// 200 success, 400 a field that is missing or malformed, 401 a wrong current
// password, 404 an unknown user or email, 409 an email already registered.
//
// Not thread-safe: ContentServer calls it under its own lock.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace ivraserver {

struct AccountReply {
    int code = 200;
    std::string message;
    nlohmann::json extra = nlohmann::json::object();  // further reply members

    nlohmann::json toJson() const;
};

class AccountBook {
public:
    // Adds or replaces accounts by user_id (records as in catalogue.json or toJson()).
    void load(const nlohmann::json& accounts);
    // Every account, for the state file.
    nlohmann::json toJson() const;

    AccountReply createAccount(const std::string& user_email, const std::string& password,
                               const std::string& user_display_name);
    // extra: verification_code (six digits, as a number).
    AccountReply sendVerificationCode(const std::string& phone);
    AccountReply verifyUser(const std::string& user_id, const std::string& user_tel);
    AccountReply requestResetPassword(const std::string& user_email);
    AccountReply changePassword(const std::string& user_id, const std::string& current_password,
                                const std::string& new_password);

    // The account of a sign-in name (its username or user_email, compared
    // without case) when the password matches; null otherwise, also for an
    // account without a password (one made by a Facebook sign-in).
    nlohmann::json* signIn(const std::string& name, const std::string& password);
    // The account of a user id, or null.
    nlohmann::json* find(int64_t user_id);
    // The first account whose member has this value (compared as text), or
    // null; never an account for an empty value.
    nlohmann::json* findBy(const std::string& member, const std::string& value);
    // Adds an account under the next free user_id (user_registered is set to
    // the present time when the record has none) and gives the stored record.
    nlohmann::json& add(nlohmann::json record);
    // The codes sent and not used yet: [{"phone", "verification_code"}].
    nlohmann::json verificationCodes() const;
    // The clock of registration times; none: the system clock.
    void setClock(std::function<std::time_t()> clock) { clock_ = std::move(clock); }

    // The form of the accounts' times: ISO 8601 in UTC, "2024-06-10T06:13:20Z".
    static std::string isoTime(std::time_t t);
    // PBKDF2-HMAC-SHA256 digest (hex) of a password with a hex salt.
    static std::string passwordDigest(const std::string& password, const std::string& saltHex);

    // The account of an e-mail address (compared without case), or null.
    nlohmann::json* byEmail(const std::string& email);

private:
    nlohmann::json* byId(const std::string& user_id);

    std::map<int64_t, nlohmann::json> accounts_;
    std::map<std::string, int> codes_;  // normalised phone -> code sent
    std::function<std::time_t()> clock_;
};

}  // namespace ivraserver
