/*
 * Keeps accounts as JSON records in one database table, with lookup columns beside them that are
 * derived from the record whenever it is written. All writes of a row go through store(), so the
 * columns and the record stay in step, and lookups return the parsed record rather than the
 * columns. Account operations check their input first, make costly password digests before opening
 * a write, and then read and change the row inside one write. Verification codes live in a map
 * under their own mutex, apart from the database, and are gone after a restart.
 */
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

// The count is not saved with an account, so changing it makes every digest already stored fail to
// match.
constexpr int PBKDF2_ITERATIONS = 20000;
// Applied where a password is set, in createAccount and changePassword. signIn does not look at
// it, so a loaded account with a shorter password can still sign in.
constexpr size_t MIN_PASSWORD = 6;

// Reads two digits per byte in either case, so "0aFf" gives 10 and 255. One bad digit empties the
// whole result, and an odd last digit is left out.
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
        // The cast matters because isdigit is undefined for negative char values, which bytes
        // above 127 can be.
        if (std::isdigit(static_cast<unsigned char>(c)))
            out += c;
        else if (c == '+' && out.empty())
            out += c;
        else if (c != ' ' && c != '-')
            return "";
    }
    // The plus is kept in the result but not counted: "+49 170-1234567" becomes "+491701234567"
    // with 12 digits and passes. The same number without the plus is a different key in codes_.
    const size_t digits = out.size() - (out.rfind('+', 0) == 0 ? 1 : 0);
    return digits >= 9 && digits <= 15 ? out : "";
}

// What a password is checked against when there is no account of the name,
// or the account has no password: a digest as costly as a real one, so the
// time of a wrong answer never tells whether the name exists.
const std::string& dummySalt() {
    // Made once on first use and then shared; the language makes this initialisation safe between
    // threads.
    static const std::string salt = Secret::randomHex(16);
    return salt;
}

// A null account, a missing member and a member that is not a string all read as "", so callers
// need no separate tests.
std::string textMember(const json* a, const char* key) {
    if (!a) return "";
    auto it = a->find(key);
    return it != a->end() && it->is_string() ? it->get<std::string>() : "";
}

bool passwordMatches(const json* account, const std::string& password) {
    std::string salt = textMember(account, "password_salt");
    const std::string stored = textMember(account, "password_pbkdf2_sha256");
    // 64 is the hex length of the 32-byte digest; a stored value of another length counts as no
    // password.
    const bool real = !salt.empty() && stored.size() == 64;
    if (!real) salt = dummySalt();
    const std::string digest = AccountBook::passwordDigest(password, salt);
    // The digest is computed before real is looked at. Returning early for an unreal account would
    // bring back the time difference that the dummy salt hides.
    return real && Secret::sameText(digest, stored);
}

// The salt is written first because the digest on the next line reads it back from the record. The
// two members belong together and must be copied or replaced as a pair.
void setPassword(json& account, const std::string& password) {
    account["password_salt"] = Secret::randomHex(16);
    account["password_pbkdf2_sha256"] = AccountBook::passwordDigest(password, account["password_salt"]);
}

}  // namespace

// Uses gmtime_r because gmtime shares one static buffer between threads. Time 0 gives
// "1970-01-01T00:00:00Z".
std::string AccountBook::isoTime(std::time_t t) {
    std::tm parts{};
    gmtime_r(&t, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

// Starts from the extra members and sets code and message last, so members of those names in extra
// are overwritten.
json AccountReply::toJson() const {
    json j = extra;
    j["code"] = code;
    j["message"] = message;
    return j;
}

// The salt goes in as the bytes its hex text stands for, not as the text itself. A failure of the
// library throws, so no partly filled digest can be stored or compared.
std::string AccountBook::passwordDigest(const std::string& password, const std::string& saltHex) {
    const std::vector<unsigned char> salt = unhex(saltHex);
    unsigned char out[32];
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                          static_cast<int>(salt.size()), PBKDF2_ITERATIONS, EVP_sha256(), sizeof out, out) != 1)
        throw std::runtime_error("password digest failed");
    return Secret::hex(out, sizeof out);
}

namespace {

// A text member of an account, "" when it is missing or no text.
std::string textOf(const json& a, const char* key) {
    auto it = a.find(key);
    return it != a.end() && it->is_string() ? it->get<std::string>() : "";
}

// A lookup column of a member: its text by value, NULL when absent.
std::optional<std::string> lookupOf(const json& a, const char* key) {
    if (!a.contains(key)) return std::nullopt;
    return JsonValue::text(a[key]);
}

// Parsing with exceptions off turns damaged text into a value that is no object, so a broken row
// reads as no account instead of ending the whole query.
std::optional<json> recordOf(SqlConnection::Query& q, int col) {
    json record = json::parse(q.text(col), nullptr, false);
    if (!record.is_object()) return std::nullopt;
    return record;
}

// Inserts the row or replaces the one with this user_id. E-mail and user name are lowered in their
// columns to match the lowered search values, while the record keeps its own spelling. A record
// without a numeric user_id throws at at() or get().
void store(SqlConnection& c, const json& a) {
    SqlConnection::Query q(c,
                           "INSERT INTO accounts (user_id, email, username, facebook_id, tvu_username, record) "
                           "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT (user_id) DO UPDATE SET email = excluded.email, "
                           "username = excluded.username, facebook_id = excluded.facebook_id, "
                           "tvu_username = excluded.tvu_username, record = excluded.record");
    q.bind(1, a.at("user_id").get<int64_t>())
        .bind(2, lower(textOf(a, "user_email")))
        .bind(3, lower(textOf(a, "username")))
        .bind(4, lookupOf(a, "facebook_id"))
        .bind(5, lookupOf(a, "tvu_username"))
        .bind(6, a.dump())
        .run();
}

// The first account (by user_id) a query of one text parameter finds.
std::optional<json> first(StateDatabase& db, const char* sql, const std::string& value) {
    // None means either that no row matched or that the matching row's record could not be parsed.
    return db.read([&](SqlConnection& c) -> std::optional<json> {
        SqlConnection::Query q(c, sql);
        q.bind(1, value);
        if (!q.step()) return std::nullopt;
        return recordOf(q, 0);
    });
}

}  // namespace

void AccountBook::load(const json& accounts, bool replace) {
    if (!accounts.is_array()) return;
    db_.write([&](SqlConnection& c) {
        for (const auto& a : accounts) {
            // Unusable entries are passed over one by one, and the rest of the array is still
            // loaded.
            if (!a.is_object() || !a.contains("user_id")) continue;
            const auto id = JsonValue::integer(a["user_id"]);
            if (!id) continue;
            if (!replace) {
                // Sees rows stored earlier in this same loop too. If two entries share user_id 7,
                // the first is kept here, while with replace set the last one wins.
                SqlConnection::Query known(c, "SELECT 1 FROM accounts WHERE user_id = ?1");
                if (known.bind(1, *id).step()) continue;
            }
            json record = a;
            // Writes the id back as an integer, since store() reads it as a number and the input
            // may hold it in another form.
            record["user_id"] = *id;
            store(c, record);
        }
    });
}

json AccountBook::toJson() {
    return db_.read([](SqlConnection& c) {
        json out = json::array();
        SqlConnection::Query q(c, "SELECT record FROM accounts ORDER BY user_id");
        while (q.step())
            if (auto r = recordOf(q, 0)) out.push_back(std::move(*r));
        return out;
    });
}

void AccountBook::put(const json& account) {
    db_.write([&](SqlConnection& c) { store(c, account); });
}

std::optional<json> AccountBook::byEmail(const std::string& email) {
    return first(db_, "SELECT record FROM accounts WHERE email = ?1 ORDER BY user_id LIMIT 1", lower(trim(email)));
}

std::optional<json> AccountBook::find(int64_t user_id) {
    return db_.read([&](SqlConnection& c) -> std::optional<json> {
        SqlConnection::Query q(c, "SELECT record FROM accounts WHERE user_id = ?1");
        q.bind(1, user_id);
        if (!q.step()) return std::nullopt;
        return recordOf(q, 0);
    });
}

std::optional<json> AccountBook::findBy(const std::string& member, const std::string& value) {
    // The column is chosen from fixed statements, so the member name never becomes part of the
    // SQL. The value is compared exactly, without the trimming or lowering that byEmail does.
    if (value.empty()) return std::nullopt;
    if (member == "facebook_id")
        return first(db_, "SELECT record FROM accounts WHERE facebook_id = ?1 ORDER BY user_id LIMIT 1", value);
    if (member == "tvu_username")
        return first(db_, "SELECT record FROM accounts WHERE tvu_username = ?1 ORDER BY user_id LIMIT 1", value);
    throw std::invalid_argument("accounts are not looked up by " + member);
}

std::optional<json> AccountBook::signIn(const std::string& name, const std::string& password) {
    // An empty name must skip the query: accounts without a username have "" in that column, so it
    // would find one of them. If several accounts match, the one with the lowest user_id is the
    // one whose password is tried.
    const std::string wanted = lower(trim(name));
    const std::optional<json> account =
        wanted.empty() ? std::nullopt
                       : first(db_,
                               "SELECT record FROM accounts WHERE username = ?1 OR email = ?1 ORDER BY user_id LIMIT 1",
                               wanted);
    // The digest is made also when there is no account (passwordMatches), outside any transaction.
    if (!passwordMatches(account ? &*account : nullptr, password)) return std::nullopt;
    return account;
}

json AccountBook::add(json record) {
    return db_.write([&](SqlConnection& c) {
        // Gives 1 for an empty table and 42 when the highest id is 41. Reading the maximum and
        // storing the record share one write, so two additions cannot take the same id. A user_id
        // already in the record is overwritten.
        SqlConnection::Query next(c, "SELECT coalesce(max(user_id), 0) + 1 FROM accounts");
        next.step();
        record["user_id"] = next.integer(0);
        if (!record.contains("user_registered"))
            record["user_registered"] = isoTime(clock_ ? clock_() : std::time(nullptr));
        store(c, record);
        return record;
    });
}

json AccountBook::verificationCodes() const {
    std::lock_guard<std::mutex> lock(codesMutex_);
    json out = json::array();
    for (const auto& [phone, code] : codes_) out.push_back({{"phone", phone}, {"verification_code", code}});
    return out;
}

// Text that is not an integer gives none, which callers report as an unknown user.
std::optional<json> AccountBook::byId(const std::string& user_id) {
    const auto id = JsonValue::integer(user_id);
    if (!id) return std::nullopt;
    return find(*id);
}

AccountReply AccountBook::createAccount(const std::string& user_email, const std::string& password,
                                        const std::string& user_display_name) {
    const std::string email = trim(user_email);
    const std::string name = trim(user_display_name);
    if (!plausibleEmail(email)) return {400, "Please enter a valid email address."};
    if (password.size() < MIN_PASSWORD) return {400, "The password needs at least 6 characters."};
    if (name.empty()) return {400, "Please enter a display name."};
    json account = {{"user_email", email}, {"user_display_name", name}, {"user_tel", ""}, {"verified", false}};
    // Done before the write below so that the slow digest does not hold up other writers. An
    // address already taken therefore still costs one digest.
    setPassword(account, password);
    // The check and the new account in one change: two at once never both get the address.
    return db_.write([&](SqlConnection&) -> AccountReply {
        if (byEmail(email)) return {409, "This email address is already registered."};
        const int64_t id = add(std::move(account))["user_id"];
        return {200, "Account created.", {{"user_id", id}}};
    });
}

AccountReply AccountBook::sendVerificationCode(const std::string& phone) {
    const std::string number = normalisePhone(phone);
    if (number.empty()) return {400, "Please enter a valid phone number."};
    // Starting at 100000 keeps the code at six digits with no leading zero: draws of 0 to 899999
    // give 100000 to 999999.
    const int code = static_cast<int>(100000 + Secret::randomBelow(900000));
    {
        std::lock_guard<std::mutex> lock(codesMutex_);
        // A second request for the same number replaces the earlier code.
        codes_[number] = code;
    }
    return {200, "A verification code was sent to " + number + ".", {{"verification_code", code}}};
}

AccountReply AccountBook::verifyUser(const std::string& user_id, const std::string& user_tel) {
    return db_.write([&](SqlConnection& c) -> AccountReply {
        std::optional<json> account = byId(user_id);
        if (!account) return {404, "User not found."};
        const std::string number = normalisePhone(user_tel);
        // Taken while the database write is open. Code that holds this mutex must therefore not
        // call into the database, or two threads could wait for each other.
        std::lock_guard<std::mutex> lock(codesMutex_);
        if (number.empty() || !codes_.count(number)) return {400, "No verification code was sent to this phone number."};
        (*account)["user_tel"] = number;
        (*account)["verified"] = true;
        store(c, *account);
        codes_.erase(number);  // only once the account is kept
        return {200, "Account verified."};
    });
}

AccountReply AccountBook::requestResetPassword(const std::string& user_email) {
    const std::optional<json> account = byEmail(user_email);
    if (!account) return {404, "Email not found."};
    return {200, "Password reset instructions were sent to " + textOf(*account, "user_email") + "."};
}

AccountReply AccountBook::changePassword(const std::string& user_id, const std::string& current_password,
                                         const std::string& new_password) {
    const std::optional<json> account = byId(user_id);
    if (!account) return {404, "User not found."};
    // The digests are made outside the write; the change applies only to the password that was checked.
    if (!passwordMatches(&*account, current_password)) return {401, "Wrong old password."};
    if (new_password.size() < MIN_PASSWORD) return {400, "The new password needs at least 6 characters."};
    // A scratch copy that carries the new salt and digest into the write; its other members are
    // not stored.
    json changed = *account;
    setPassword(changed, new_password);
    return db_.write([&](SqlConnection& c) -> AccountReply {
        // Reads the account again because the digests took time. If two changes both passed the
        // check with the same old password, the second finds another salt and digest here and is
        // refused.
        const std::optional<json> now = find(changed["user_id"].get<int64_t>());
        if (!now || textOf(*now, "password_pbkdf2_sha256") != textOf(*account, "password_pbkdf2_sha256") ||
            textOf(*now, "password_salt") != textOf(*account, "password_salt"))
            return {401, "Wrong old password."};
        // Built on the fresh record, so that a change made meanwhile, such as verified set by
        // verifyUser, is not undone.
        json stored = *now;
        stored["password_salt"] = changed["password_salt"];
        stored["password_pbkdf2_sha256"] = changed["password_pbkdf2_sha256"];
        store(c, stored);
        return {200, "Password changed."};
    });
}

}  // namespace ivraserver
