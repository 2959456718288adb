// The learner accounts of ivra-server behind the account management
// endpoints: creating an account, sending a verification code to a phone,
// marking an account verified, asking for a password reset and changing a
// password.
//
// Passwords are kept only as PBKDF2-HMAC-SHA256 digests with a random salt per
// account (fields password_salt and password_pbkdf2_sha256, hex); they are
// never logged or returned. Verification codes live in memory only.
//
// Each operation gives the reply's code and message (and further members):
// 200 success, 400 a field that is missing or malformed, 401 a wrong current
// password, 404 an unknown user or email, 409 an email already registered.
//
// Not thread-safe: ContentServer calls it under its own lock.
#pragma once

#include <cstdint>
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

    // PBKDF2-HMAC-SHA256 digest (hex) of a password with a hex salt.
    static std::string passwordDigest(const std::string& password, const std::string& saltHex);

private:
    nlohmann::json* byEmail(const std::string& email);
    nlohmann::json* byId(const std::string& user_id);

    std::map<int64_t, nlohmann::json> accounts_;
    std::map<std::string, int> codes_;  // normalised phone -> code sent
};

}  // namespace ivraserver
