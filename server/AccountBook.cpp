#include "AccountBook.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <stdexcept>
#include <vector>

#include <openssl/evp.h>

#include "JsonValue.h"
#include "Text.h"
#include "Secret.h"

namespace ivraserver {

using nlohmann::json;

namespace {

using strings::lower;
using strings::trim;

constexpr int PBKDF2_ITERATIONS = 20000;
constexpr size_t MIN_PASSWORD = 6;

std::vector<unsigned char> unhex(const std::string& text) {
    std::vector<unsigned char> out;
    auto value = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        const int hi = value(text[i]), lo = value(text[i + 1]);
        if (hi < 0 || lo < 0) return {};
        out.push_back(static_cast<unsigned char>(hi * 16 + lo));
    }
    return out;
}



bool plausibleEmail(const std::string& email) {
    const size_t at = email.find('@');
    return at != std::string::npos && at > 0 && email.find('.', at) != std::string::npos &&
           email.find_first_of(" \t\r\n", 0) == std::string::npos && email.back() != '.';
}

// Digits of a phone number with an optional leading '+'; spaces and dashes dropped. Empty when malformed.
std::string normalisePhone(const std::string& phone) {
    std::string out;
    for (size_t i = 0; i < phone.size(); ++i) {
        const char c = phone[i];
        if (std::isdigit(static_cast<unsigned char>(c)))
            out += c;
        else if (c == '+' && out.empty())
            out += c;
        else if (c != ' ' && c != '-')
            return "";
    }
    const size_t digits = out.size() - (out.rfind('+', 0) == 0 ? 1 : 0);
    return digits >= 9 && digits <= 15 ? out : "";
}

// What a password is checked against when there is no account of the name,
// or the account has no password: a digest as costly as a real one, so the
// time of a wrong answer never tells whether the name exists.
const std::string& dummySalt() {
    static const std::string salt = Secret::randomHex(16);
    return salt;
}

bool passwordMatches(const json* account, const std::string& password) {
    std::string salt = account ? account->value("password_salt", "") : "";
    const std::string stored = account ? account->value("password_pbkdf2_sha256", "") : "";
    const bool real = !salt.empty() && stored.size() == 64;
    if (!real) salt = dummySalt();
    const std::string digest = AccountBook::passwordDigest(password, salt);
    return real && Secret::sameText(digest, stored);
}

void setPassword(json& account, const std::string& password) {
    account["password_salt"] = Secret::randomHex(16);
    account["password_pbkdf2_sha256"] = AccountBook::passwordDigest(password, account["password_salt"]);
}

}  // namespace

std::string AccountBook::isoTime(std::time_t t) {
    std::tm parts{};
    gmtime_r(&t, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

json AccountReply::toJson() const {
    json j = extra;
    j["code"] = code;
    j["message"] = message;
    return j;
}

std::string AccountBook::passwordDigest(const std::string& password, const std::string& saltHex) {
    const std::vector<unsigned char> salt = unhex(saltHex);
    unsigned char out[32];
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                          static_cast<int>(salt.size()), PBKDF2_ITERATIONS, EVP_sha256(), sizeof out, out) != 1)
        throw std::runtime_error("password digest failed");
    return Secret::hex(out, sizeof out);
}

void AccountBook::load(const json& accounts) {
    if (!accounts.is_array()) return;
    for (const auto& a : accounts)
        if (a.is_object() && a.contains("user_id"))
            if (auto id = JsonValue::integer(a["user_id"])) {
                json record = a;
                record["user_id"] = *id;
                accounts_[*id] = std::move(record);
            }
}

json AccountBook::toJson() const {
    json out = json::array();
    for (const auto& [id, a] : accounts_) out.push_back(a);
    return out;
}

json* AccountBook::byEmail(const std::string& email) {
    const std::string wanted = lower(trim(email));
    for (auto& [id, a] : accounts_)
        if (lower(a.value("user_email", "")) == wanted) return &a;
    return nullptr;
}

json* AccountBook::find(int64_t user_id) {
    auto it = accounts_.find(user_id);
    return it == accounts_.end() ? nullptr : &it->second;
}

json* AccountBook::findBy(const std::string& member, const std::string& value) {
    if (value.empty()) return nullptr;
    for (auto& [id, a] : accounts_)
        if (a.contains(member) && JsonValue::text(a[member]) == value) return &a;
    return nullptr;
}

json* AccountBook::signIn(const std::string& name, const std::string& password) {
    const std::string wanted = lower(trim(name));
    if (wanted.empty()) {
        passwordMatches(nullptr, password);
        return nullptr;
    }
    for (auto& [id, a] : accounts_)
        if (lower(a.value("username", "")) == wanted || lower(a.value("user_email", "")) == wanted)
            return passwordMatches(&a, password) ? &a : nullptr;
    passwordMatches(nullptr, password);
    return nullptr;
}

json& AccountBook::add(json record) {
    const int64_t id = accounts_.empty() ? 1 : accounts_.rbegin()->first + 1;
    record["user_id"] = id;
    if (!record.contains("user_registered")) record["user_registered"] = isoTime(clock_ ? clock_() : std::time(nullptr));
    return accounts_[id] = std::move(record);
}

json AccountBook::verificationCodes() const {
    json out = json::array();
    for (const auto& [phone, code] : codes_) out.push_back({{"phone", phone}, {"verification_code", code}});
    return out;
}

json* AccountBook::byId(const std::string& user_id) {
    const auto id = JsonValue::integer(user_id);
    if (!id) return nullptr;
    auto it = accounts_.find(*id);
    return it == accounts_.end() ? nullptr : &it->second;
}

AccountReply AccountBook::createAccount(const std::string& user_email, const std::string& password,
                                        const std::string& user_display_name) {
    const std::string email = trim(user_email);
    const std::string name = trim(user_display_name);
    if (!plausibleEmail(email)) return {400, "Please enter a valid email address."};
    if (password.size() < MIN_PASSWORD) return {400, "The password needs at least 6 characters."};
    if (name.empty()) return {400, "Please enter a display name."};
    if (byEmail(email)) return {409, "This email address is already registered."};
    json account = {{"user_email", email}, {"user_display_name", name}, {"user_tel", ""}, {"verified", false}};
    setPassword(account, password);
    const int64_t id = add(std::move(account))["user_id"];
    return {200, "Account created.", {{"user_id", id}}};
}

AccountReply AccountBook::sendVerificationCode(const std::string& phone) {
    const std::string number = normalisePhone(phone);
    if (number.empty()) return {400, "Please enter a valid phone number."};
    const int code = static_cast<int>(100000 + Secret::randomBelow(900000));
    codes_[number] = code;
    return {200, "A verification code was sent to " + number + ".", {{"verification_code", code}}};
}

AccountReply AccountBook::verifyUser(const std::string& user_id, const std::string& user_tel) {
    json* account = byId(user_id);
    if (!account) return {404, "User not found."};
    const std::string number = normalisePhone(user_tel);
    if (number.empty() || !codes_.count(number)) return {400, "No verification code was sent to this phone number."};
    codes_.erase(number);
    (*account)["user_tel"] = number;
    (*account)["verified"] = true;
    return {200, "Account verified."};
}

AccountReply AccountBook::requestResetPassword(const std::string& user_email) {
    json* account = byEmail(user_email);
    if (!account) return {404, "Email not found."};
    return {200, "Password reset instructions were sent to " + (*account)["user_email"].get<std::string>() + "."};
}

AccountReply AccountBook::changePassword(const std::string& user_id, const std::string& current_password,
                                         const std::string& new_password) {
    json* account = byId(user_id);
    if (!account) return {404, "User not found."};
    if (!passwordMatches(account, current_password)) return {401, "Wrong old password."};
    if (new_password.size() < MIN_PASSWORD) return {400, "The new password needs at least 6 characters."};
    setPassword(*account, new_password);
    return {200, "Password changed."};
}

}  // namespace ivraserver
