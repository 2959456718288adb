/*
 * Turns form posts into JSON replies: routes() wraps each POST handler in form() or withBearer(),
 * so application credentials are checked first, then the bearer token and its account, and then
 * the endpoint's own fields. Every way of signing in ends in signedIn(), which issues the token
 * pair and stamps the visit in one state change. The object itself holds just its context and the
 * picture folder; accounts, tokens and notices live in the shared state behind c_. The handlers
 * capture `this`, so the server must stay at one address and outlive the route lists it hands out.
 * Admin handlers take bare fields and pass through neither wrapper.
 */
#include "AccountServer.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <set>
#include <system_error>

#include "Catalogue.h"
#include "CatalogueRevision.h"
#include "JsonValue.h"
#include "Text.h"
#include "Secret.h"
#include "ServerState.h"

namespace ivraserver {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using strings::trim;

// None means absent, while a field sent empty gives "". Fields is a multimap, so for a name sent
// twice this returns one of its values, and the standard does not say which.
std::optional<std::string> field(const AccountServer::Fields& fields, const std::string& name) {
    auto it = fields.find(name);
    if (it == fields.end()) return std::nullopt;
    return it->second;
}

// Absent and empty fields look the same here; callers that need to tell them apart use field().
std::string text(const AccountServer::Fields& fields, const std::string& name) {
    return field(fields, name).value_or("");
}


// An absent field reaches the parser as an empty text, so this function does not tell an absent
// number from a malformed one.
std::optional<int64_t> integerField(const AccountServer::Fields& f, const std::string& name) {
    return JsonValue::integer(text(f, name));
}

// A number field ("1718000000", "1718000000.25", "1.718e9"); `missing` when the
// field is absent or empty, none when it is not a finite number.
std::optional<double> numberField(const AccountServer::Fields& f, const std::string& name,
                                  std::optional<double> missing) {
    // from_chars does not skip leading blanks, so the value is trimmed first.
    const std::string value = trim(text(f, name));
    if (value.empty()) return missing;
    // from_chars does not accept a leading plus sign, so one is stepped over: "+12.5" is parsed
    // from "12.5".
    const char* first = value.data() + (value[0] == '+' ? 1 : 0);
    double d = 0;
    const auto [ptr, ec] = std::from_chars(first, value.data() + value.size(), d);
    // The whole text must be used up: "12abc" parses as 12 but stops at the "a" and is refused.
    // from_chars also accepts "inf" and "nan", which the isfinite test turns away, so callers can
    // compare the results without meeting a NaN.
    if (ec != std::errc() || ptr != value.data() + value.size() || !std::isfinite(d)) return std::nullopt;
    return d;
}

// The token of an Authorization header "Bearer <token>" (the scheme in any case); none for another header.
std::optional<std::string> bearerToken(const std::string& header) {
    const std::string h = trim(header);
    // "Bearer" has six letters, so the space must be at index 6. The length test comes first,
    // which keeps both h[6] and the later substr(7) within the string.
    if (h.size() < 7 || h[6] != ' ') return std::nullopt;
    std::string scheme = h.substr(0, 6);
    // The lambda takes an unsigned char because tolower is undefined for negative values, which a
    // plain char from a header may have.
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char ch) { return std::tolower(ch); });
    if (scheme != "bearer") return std::nullopt;
    return trim(h.substr(7));
}

// The JSON body of a token failure, in an HTTP reply of the same status.
ServerReply tokenFailure(int status, const std::string& message) { return ServerReply::code(status, message, status); }

// A number as JSON: a whole number when it is one.
json feeOf(const json& value) {
    // Tried first so that a fee of 0 goes out as 0; the JSON library would write a double as 0.0.
    if (auto whole = JsonValue::integer(value)) return *whole;
    return JsonValue::number(value);
}

// The user record of the sign-in replies, from an account.
json userRecord(const json& a) {
    // A value of the wrong type falls back like an absent one, where json::value() would throw.
    // The contains test must come first, because operator[] on a const object is undefined for an
    // absent key.
    auto textOf = [&](const char* key, const std::string& otherwise = "") {
        return a.contains(key) && a[key].is_string() ? a[key].get<std::string>() : otherwise;
    };
    // The fallback is for an absent key alone; a value that is present, whatever its type, is read
    // by JsonValue::flag.
    auto flagOf = [&](const char* key, bool otherwise) { return a.contains(key) ? JsonValue::flag(a[key]) : otherwise; };
    const std::string email = textOf("user_email");
    // Every key is written even when the account lacks it, so the record has the same shape for
    // all accounts. Two fallbacks are derived: username becomes the e-mail, and user_activation
    // becomes the text of the verified flag, so an account with verified true and no
    // user_activation gives "true".
    return {{"user_id", JsonValue::integer(a.value("user_id", json())).value_or(0)},
            {"username", textOf("username", email)},
            {"user_display_name", textOf("user_display_name")},
            {"user_email", email},
            {"user_allow_email", flagOf("user_allow_email", false)},
            {"user_tel", textOf("user_tel")},
            {"user_mobile", textOf("user_mobile")},
            {"user_is_blocked", flagOf("user_is_blocked", false)},
            {"user_registered", textOf("user_registered")},
            {"user_last_visited", textOf("user_last_visited")},
            {"user_activation", textOf("user_activation", flagOf("verified", false) ? "true" : "false")},
            {"user_params", textOf("user_params")},
            {"user_thumbnail", textOf("user_thumbnail")},
            {"user_comment", textOf("user_comment")},
            {"user_active", flagOf("user_active", true)},
            {"user_deleted", flagOf("user_deleted", false)},
            {"user_first_fee", feeOf(a.value("user_first_fee", json(0)))}};
}

// A missing or non-array usergroups_id gives an empty array, and entries that are not whole
// numbers are dropped instead of failing the sign-in.
json groupsOf(const json& a) {
    json groups = json::array();
    if (a.contains("usergroups_id") && a["usergroups_id"].is_array())
        for (const auto& g : a["usergroups_id"])
            if (auto id = JsonValue::integer(g)) groups.push_back(*id);
    return groups;
}

// An account that may hold a session: present, not blocked, not deleted.
bool usable(const std::optional<json>& a) {
    // The test for none comes first, so a failed look-up can be passed in directly. An account
    // without these flags counts as neither blocked nor deleted.
    return a && !JsonValue::flag(a->value("user_is_blocked", json(false))) &&
           !JsonValue::flag(a->value("user_deleted", json(false)));
}

const char* const NOT_YOURS = "The access token belongs to another user.";

}  // namespace

// c_ is declared before pictures_ and so is initialised first; the folder is therefore read from
// c_, as `context` has been moved from by then. The state, the first revision and the clock are
// used without a null check and must be set.
AccountServer::AccountServer(Context context) : c_(std::move(context)), pictures_(c_.folder / "pictures") {
    // The account book shares this server's clock, so a clock set in the context governs accounts
    // and tokens alike.
    c_.state->accounts().setClock([this] { return static_cast<std::time_t>(nowSeconds()); });
    // The sample's picture names are checked with pictureFile(), which needs pictures_ to be
    // initialised already.
    c_.state->board().addSample(c_.folder / "notices.json", *c_.first,
                                [this](const std::string& name) { return pictureFile(name).has_value(); });
}

// Rounds down, so 1718000000.9 gives 1718000000. Token times use these whole seconds, while
// notices, comments and the sign-in throttle use c_.clock() with its fraction.
int64_t AccountServer::nowSeconds() const { return static_cast<int64_t>(std::floor(c_.clock())); }

// The log callback may be left empty, and calling an empty std::function would throw. The clock
// and catalogue callbacks have no such test and must be set.
void AccountServer::log(const std::string& line) const {
    if (c_.log) c_.log(line);
}

// --- request checks ---

AccountServer::Handler AccountServer::form(std::function<ServerReply(const Request&)> endpoint) const {
    return [this, endpoint = std::move(endpoint)](const Request& r) {
        // field() is used instead of text() so that a credential sent empty still counts as sent
        // and must match. With neither field present the check is skipped and credentialsMatch is
        // not called.
        if ((field(r.fields, "app_id") || field(r.fields, "app_secret")) && !c_.credentialsMatch(r.fields))
            return ServerReply::code(401, "Unknown application or wrong app_secret.", 401);
        return endpoint(r);
    };
}

AccountServer::Handler AccountServer::withBearer(std::function<ServerReply(const Request&, const Bearer&)> endpoint) const {
    // Building on form() puts the credential check ahead of the token check. The endpoint runs
    // only when `refused` is empty, so it can rely on b.user_id being the user of a valid token.
    return form([this, endpoint = std::move(endpoint)](const Request& r) {
        const Bearer b = bearer(r);
        return b.refused ? *b.refused : endpoint(r, b);
    });
}

// The ids are filled in only when the token is accepted; on a refusal they stay 0, so `refused`
// must be tested before they are used.
AccountServer::Bearer AccountServer::bearer(const Request& r) const {
    Bearer b;
    const auto token = bearerToken(r.authorization);
    if (!token) {
        b.refused = tokenFailure(401, "The request needs an access token (Authorization: Bearer ...).");
        return b;
    }
    // An expired token gets its own status, 419, which tells the client that a refresh may help
    // where a 401 asks for a new sign-in. The account is looked up on every request, so blocking
    // or deleting it takes effect at the next call even while its token is still valid.
    const TokenCheck check = c_.state->tokens().checkAccess(*token, nowSeconds());
    if (check.status == TokenStatus::Expired) {
        b.refused = tokenFailure(419, "The access token has expired.");
    } else if (check.status != TokenStatus::Valid) {
        b.refused = tokenFailure(401, "The access token is not known. Please sign in again.");
    } else if (!usable(c_.state->accounts().find(check.user_id))) {
        b.refused = tokenFailure(401, "This account is no longer available.");
    } else {
        b.user_id = check.user_id;
        b.session = check.session;
    }
    return b;
}

// --- routes ---

std::vector<AccountServer::Route> AccountServer::routes() {
    auto post = [](const char* path, Handler h) { return Route{"POST", path, std::move(h)}; };
    // Endpoints that start a session use form(), the others withBearer(). The refresh must stay
    // with form(): its access token has often run out, and withBearer() would answer 419 before
    // the refresh token was read. The picture pattern ends in ".*", and picture() cuts the fixed
    // part off again.
    return {
        post(SIGNIN, form([this](const Request& r) { return signIn(r); })),
        post(CHECK_SIGNIN, withBearer([this](const Request& r, const Bearer& b) { return checkSignIn(r, b); })),
        post(SIGNIN_BY_FACEBOOK, form([this](const Request& r) { return signInByFacebook(r); })),
        post(REFRESH_TOKEN, form([this](const Request& r) { return refreshToken(r); })),
        post(VALIDATE_TVU_USER, form([this](const Request& r) { return validateTvuUser(r); })),
        post(SIGNIN_BY_TOKEN, withBearer([this](const Request& r, const Bearer& b) { return signInByToken(r, b); })),
        post(NOTICE_BY_ID, withBearer([this](const Request& r, const Bearer& b) { return noticeById(r, b); })),
        post(LATEST_NOTICES, withBearer([this](const Request& r, const Bearer& b) { return latestNotices(r, b); })),
        post(COMMENTS, withBearer([this](const Request& r, const Bearer& b) { return comments(r, b); })),
        post(MARK_COMMENTS_READ,
             withBearer([this](const Request& r, const Bearer& b) { return markCommentsRead(r, b); })),
        Route{"GET", std::string(PICTURES) + ".*", [this](const Request& r) { return picture(r); }},
    };
}

// The paths are for the API host to mount. These handlers see the fields alone, with no path,
// header or client address.
std::vector<std::pair<std::string, AccountServer::AdminHandler>> AccountServer::adminRoutes() {
    return {
        {"/admin/codes",
         [this](const Fields&) {
             return ServerReply::ofJson({{"code", 200}, {"codes", c_.state->accounts().verificationCodes()}});
         }},
        {"/admin/tokens",
         [this](const Fields&) {
             return ServerReply::ofJson({{"code", 200}, {"sessions", c_.state->tokens().describe()}});
         }},
        {"/admin/tokens/expire", [this](const Fields& f) { return expireTokens(f); }},
        {"/admin/notice", [this](const Fields& f) { return addNotice(f); }},
        {"/admin/comment", [this](const Fields& f) { return addComment(f); }},
        {"/admin/comment/reads",
         [this](const Fields&) { return ServerReply::ofJson({{"code", 200}, {"reads", c_.state->board().reads()}}); }},
    };
}

// --- sign-in ---

ServerReply AccountServer::signedIn(json account, const Fields& f, const std::string& how) {
    const int64_t now = nowSeconds();
    // Built before the visit is stamped, so the reply shows the previous visit as
    // user_last_visited and not the present one.
    const json user = userRecord(account);
    // The session and the visit are one change.
    const TokenPair pair = c_.state->change([&] {
        TokenPair issued =
            c_.state->tokens().issue(user["user_id"], trim(text(f, "mac_address")), trim(text(f, "platform")), now,
                                     c_.access_token_lifetime, c_.refresh_token_lifetime);
        // `account` is this method's own copy, so the new visit time reaches the book only through
        // put().
        account["user_last_visited"] = AccountBook::isoTime(static_cast<std::time_t>(now));
        c_.state->accounts().put(account);
        return issued;
    });
    // Logs the user number and the way of signing in, and leaves out the tokens just issued.
    log("account: user " + std::to_string(user["user_id"].get<int64_t>()) + " signed in " + how);
    return ServerReply::ofJson({{"code", 200},
                                {"message", "Signed in."},
                                {"user", user},
                                {"usergroups_id", groupsOf(account)},
                                {"tokens", pair.toJson()}});
}

ServerReply AccountServer::signIn(const Request& r) {
    const std::string name = trim(text(r.fields, "username"));
    // The password is not trimmed, unlike the name, since blanks may be part of it.
    const std::string password = text(r.fields, "password");
    if (name.empty() || password.empty()) return ServerReply::code(400, "Please enter your user name and password.");
    // Read once, so the waiting time and a failure recorded below refer to the same moment.
    const double now = c_.clock();
    // Any wait other than 0 refuses the request before the password is looked at. During the wait
    // even the right password is turned away, and the attempt is not counted as another failure.
    if (const int64_t wait = c_.throttle->wait(name, r.remote_addr, now))
        return ServerReply::tooManyFailures("Too many failed sign-ins.", wait);
    const std::optional<json> account = c_.state->accounts().signIn(name, password);
    // A deleted account is treated just like a wrong password: same reply, and it counts as a
    // failure.
    if (!account || JsonValue::flag(account->value("user_deleted", json(false)))) {
        c_.throttle->failed(name, r.remote_addr, now);
        return ServerReply::code(401, "Wrong user name or password.");
    }
    // Reported before the blocked test, because the password was right even if the account may not
    // sign in.
    c_.throttle->succeeded(name);
    // Deleted accounts were turned away above, so what remains here is a blocked one. Its owner
    // learns of the block only after giving the right password.
    if (!usable(account)) return ServerReply::code(403, "This account is blocked.");
    return signedIn(*account, r.fields, "with a password");
}

ServerReply AccountServer::checkSignIn(const Request& r, const Bearer& b) {
    // These replies repeat the code as statusCode, and `active` is present only when a value is
    // passed, which is in the 200 reply.
    auto reply = [](int code, const std::string& message, std::optional<bool> active = std::nullopt) {
        json j = {{"code", code}, {"message", message}, {"statusCode", code}};
        if (active) j["active"] = *active;
        return ServerReply::ofJson(j);
    };
    const auto id = integerField(r.fields, "user_id");
    if (!id) return reply(400, "user_id must be a user number.");
    if (*id != b.user_id) return reply(403, NOT_YOURS);
    // The bearer check found the account a moment ago, but another worker may have changed it
    // since, so the result is tested again.
    const std::optional<json> account = c_.state->accounts().find(*id);
    if (!account) return reply(404, "No user " + std::to_string(*id) + ".");
    // An inactive account is still a successful check: user_active false gives code 200 with
    // active false. An account without user_active counts as active.
    return reply(200, "OK", JsonValue::flag(account->value("user_active", json(true))) && usable(account));
}

ServerReply AccountServer::signInByFacebook(const Request& r) {
    const std::string id = trim(text(r.fields, "facebook_id"));
    if (id.empty()) return ServerReply::code(400, "facebook_id is missing.");
    AccountBook& book = c_.state->accounts();
    // The look-up, a new account and its sign-in are one change: two sign-ins
    // of a new identity at once make one account.
    return c_.state->change([&] {
        // For a known identity the name and e-mail fields are not read, so a returning user may
        // leave them out and the stored ones stay as they are.
        std::optional<json> account = book.findBy("facebook_id", id);
        if (!account) {
            // A new identity gets an account of its own: an e-mail of a password
            // account is never taken as proof of owning that account.
            const std::string name = trim(text(r.fields, "user_display_name"));
            const std::string email = trim(text(r.fields, "user_email"));
            // The refusals here and below return before book.add, so they leave no half-made
            // account behind.
            if (name.empty()) return ServerReply::code(400, "user_display_name is missing.");
            // The e-mail is optional, and an empty one is not looked up, so having none is no
            // conflict between accounts.
            if (!email.empty() && book.byEmail(email))
                return ServerReply::code(409,
                                         "This email address is already registered. Please sign in with its password.");
            // Without an e-mail the user name is made from the identity: facebook_id 42 gives
            // "facebook.42". The account starts as not verified.
            account = book.add({{"username", email.empty() ? "facebook." + id : email},
                                {"user_email", email},
                                {"user_display_name", name},
                                {"facebook_id", id},
                                {"user_tel", ""},
                                {"verified", false}});
        }
        if (!usable(account)) return ServerReply::code(403, "This account is blocked.");
        return signedIn(*account, r.fields, "with Facebook");
    });
}

ServerReply AccountServer::validateTvuUser(const Request& r) {
    const std::string username = trim(text(r.fields, "username"));
    const std::string token = trim(text(r.fields, "access_token"));
    const auto fac = integerField(r.fields, "fac_id");
    if (username.empty() || token.empty() || !fac)
        return ServerReply::code(400, "username, fac_id and access_token are needed.");
    // Only an account that already carries this tvu_username can match; no account is created
    // here, unlike in signInByFacebook().
    const std::optional<json> account = c_.state->accounts().findBy("tvu_username", username);
    // Both sides are optionals and `fac` is known to hold a number here, so an account without a
    // usable tvu_fac_id does not match. The token is compared by its digest, since the account
    // holds the digest and not the token.
    const bool valid = account && JsonValue::integer(account->value("tvu_fac_id", json())) == fac &&
                       Secret::sameText(TokenStore::digest(token), account->value("tvu_access_token_sha256", ""));
    // An unknown name, another fac_id and a wrong token share one reply, so it does not tell which
    // of them failed.
    if (!valid) return ServerReply::code(401, "The TVU account could not be validated.");
    if (!usable(account)) return ServerReply::code(403, "This account is blocked.");
    return signedIn(*account, r.fields, "with a TVU account");
}

ServerReply AccountServer::signInByToken(const Request& r, const Bearer& b) {
    // Looked up again because signedIn() needs the whole record and the bearer check passes on
    // only the user number; the account may also have gone in between.
    const std::optional<json> account = c_.state->accounts().find(b.user_id);
    if (!account) return tokenFailure(401, "This account is no longer available.");
    return signedIn(*account, r.fields, "with the token pair of session " + std::to_string(b.session));
}

ServerReply AccountServer::refreshToken(const Request& r) {
    const std::string refresh = trim(text(r.fields, "refresh_token"));
    if (refresh.empty()) return ServerReply::code(400, "refresh_token is missing.");
    // The header is optional here: without a bearer token the store is given an empty access token
    // and decides how to treat it.
    const std::string access = bearerToken(r.authorization).value_or("");
    // Filled by refresh() through a reference, because the change below returns the check. It is
    // used only once the status is known to be Valid.
    TokenPair pair;
    // An account gone since keeps the session as it was: the new token is taken back.
    struct Gone {};
    TokenCheck check;
    try {
        check = c_.state->change([&] {
            const TokenCheck c = c_.state->tokens().refresh(refresh, access, nowSeconds(), c_.access_token_lifetime, pair);
            // Leaving by an exception is what undoes the refresh; returning a status here would
            // keep the new token. Gone is a type local to this method, so the catch below cannot
            // swallow another failure.
            if (c.status == TokenStatus::Valid && !usable(c_.state->accounts().find(c.user_id))) throw Gone{};
            return c;
        });
    } catch (const Gone&) {
        return tokenFailure(410, "This account is no longer available.");
    }
    // Each refusing status must return from its case: a status without a case would run on to the
    // success reply below.
    switch (check.status) {
        case TokenStatus::Unknown:
            return tokenFailure(401, "The refresh token is not known. Please sign in again.");
        case TokenStatus::Mismatch:
            return tokenFailure(401, "The access token does not belong to this refresh token.");
        case TokenStatus::Expired:
            return tokenFailure(419, "The refresh token has expired. Please sign in again.");
        case TokenStatus::Valid:
            break;
    }
    log("account: session " + std::to_string(check.session) + " has a new access token");
    return ServerReply::ofJson({{"code", 200}, {"message", "Token refreshed."}, {"tokens", pair.toJson()}});
}

// --- notices and comments ---

ServerReply AccountServer::noticeById(const Request& r, const Bearer& b) {
    const auto id = integerField(r.fields, "mn_id");
    if (!id) return ServerReply::code(400, "mn_id must be a notice number.");
    const auto notice = c_.state->board().notice(*id);
    const auto courses = c_.catalogue().coursesOf(std::to_string(b.user_id));
    // Stays 0 when there is no notice; the test below checks `notice` first, so this 0 is then not
    // looked up among the courses.
    const int64_t course = notice ? JsonValue::integer((*notice)["crs_id"]).value_or(0) : 0;
    // A notice of a course the learner is not in gets the same 404 as one that does not exist, so
    // the reply does not reveal that it is there.
    if (!notice || std::find(courses.begin(), courses.end(), course) == courses.end())
        return ServerReply::code(404, "No notice " + std::to_string(*id) + ".");
    // The single notice is put in an array so that zindra_notification has the same shape here as
    // in latestNotices().
    return ServerReply::ofJson({{"code", 200}, {"message", "OK"}, {"zindra_notification", json::array({*notice})}});
}

ServerReply AccountServer::latestNotices(const Request& r, const Bearer& b) {
    const auto id = integerField(r.fields, "user_id");
    if (!id) return ServerReply::code(400, "user_id must be a user number.");
    if (*id != b.user_id) return ServerReply::code(403, NOT_YOURS);
    // An absent timestamp counts as 0, so a client with no earlier notices asks from 1970 on. A
    // malformed one gives none and is refused below instead of being taken for 0.
    const auto after = numberField(r.fields, "latest_timestamp", 0.0);
    if (!after) return ServerReply::code(400, "latest_timestamp must be a number of seconds since 1970.");
    const auto courses = c_.catalogue().coursesOf(std::to_string(*id));
    const json notices = c_.state->board().noticesAfter({courses.begin(), courses.end()}, *after);
    return ServerReply::ofJson({{"code", 200},
                                {"message", std::to_string(notices.size()) + " new notices."},
                                {"zindra_notification", notices}});
}

AccountServer::Triple AccountServer::triple(const Fields& f, const Bearer& b) const {
    // The checks run from the form of the numbers to ownership to the catalogue, and the first
    // that fails sets `refused`. The ids then stay 0, so callers must test `refused` before using
    // them.
    Triple t;
    const auto user = integerField(f, "user_id");
    const auto crs = integerField(f, "crs_id");
    const auto mc = integerField(f, "mc_id");
    if (!user || !crs || !mc)
        t.refused = ServerReply::code(400, "user_id, crs_id and mc_id must be numbers.");
    else if (*user != b.user_id)
        t.refused = ServerReply::code(403, NOT_YOURS);
    else if (!NoticeBoard::inCourse(c_.catalogue(), *crs, *mc))
        t.refused = ServerReply::code(
            404, "No content item " + std::to_string(*mc) + " in course " + std::to_string(*crs) + ".");
    else
        t = {*user, *crs, *mc, std::nullopt};
    return t;
}

ServerReply AccountServer::comments(const Request& r, const Bearer& b) {
    const Triple t = triple(r.fields, b);
    if (t.refused) return *t.refused;
    // As in latestNotices(), an absent value counts as 0 and asks for comments from the start.
    const auto after = numberField(r.fields, "latest_update", 0.0);
    if (!after) return ServerReply::code(400, "latest_update must be a number.");
    const json list = c_.state->board().comments(t.user_id, t.crs_id, t.mc_id, *after);
    return ServerReply::ofJson(
        {{"code", 200}, {"message", std::to_string(list.size()) + " new comments."}, {"comment_list", list}});
}

ServerReply AccountServer::markCommentsRead(const Request& r, const Bearer& b) {
    const Triple t = triple(r.fields, b);
    if (t.refused) return *t.refused;
    // With none as the fallback, an absent bound is refused like a malformed one. A default of 0
    // would let a request without bounds go through to the marking.
    const auto first = numberField(r.fields, "first_unread_created", std::nullopt);
    const auto last = numberField(r.fields, "last_unread_created", std::nullopt);
    if (!first || !last) return ServerReply::code(400, "first_unread_created and last_unread_created must be numbers.");
    // Equal bounds pass, so a single unread comment can be reported with its time in both fields.
    if (*first > *last) return ServerReply::code(400, "first_unread_created is later than last_unread_created.");
    // The last argument is the present time with its fraction; the count in the message is taken
    // from what the board says it marked.
    const auto marked = c_.state->board().markRead(t.user_id, t.crs_id, t.mc_id, *first, *last, c_.clock());
    return ServerReply::ofJson(
        {{"code", 200}, {"message", std::to_string(marked.size()) + " comments marked read."}, {"marked", marked}});
}

std::optional<fs::path> AccountServer::pictureFile(const std::string& name) const {
    // The name is checked before the disk is touched, and only the path that safeRelative returns
    // is joined to the folder.
    const auto relative = CatalogueRevision::safeRelative(name);
    std::error_code ec;
    // The overload with an error code returns false on a file system error instead of throwing, so
    // an unreadable path counts as a missing picture. A folder is not a regular file and gives
    // none too.
    if (!relative || !fs::is_regular_file(pictures_ / *relative, ec)) return std::nullopt;
    return pictures_ / *relative;
}

ServerReply AccountServer::picture(const Request& r) const {
    // Cuts off the fixed prefix of 8 characters: "/dastro/a.png" gives "a.png". The min keeps the
    // position within the path, because substr throws when it starts beyond the end.
    const auto file = pictureFile(r.path.substr(std::min(r.path.size(), std::string(PICTURES).size())));
    // Sent with HTTP status 404, since a client loading an image goes by the status and not by a
    // JSON body.
    if (!file) return ServerReply::code(404, "No picture " + r.path + ".", 404);
    ServerReply reply = ServerReply::bytes(file, ServerReply::contentTypeOf(*file));
    reply.ranges = true;
    return reply;
}

// --- admin endpoints ---

ServerReply AccountServer::expireTokens(const Fields& f) {
    std::optional<int64_t> user;
    // An absent or blank user_id leaves `user` as none, meaning that no particular user was named.
    // A malformed number is refused, so that a typing mistake is not taken for that case.
    if (!trim(text(f, "user_id")).empty()) {
        user = integerField(f, "user_id");
        if (!user) return ServerReply::code(400, "user_id must be a user number.");
    }
    const std::string refresh = text(f, "refresh");
    // The value is compared as sent, without trimming. An absent or empty `refresh` means no, so
    // by default only the access tokens are made to run out.
    const bool both = refresh == "1" || refresh == "true";
    if (!refresh.empty() && !both && refresh != "0" && refresh != "false")
        return ServerReply::code(400, "refresh must be 1 or 0.");
    const int changed = c_.state->tokens().expire(user, both, nowSeconds());
    log("admin: made the " + std::string(both ? "access and refresh" : "access") + " tokens of " +
        std::to_string(changed) + " sessions run out");
    return ServerReply::ofJson({{"code", 200},
                                {"message", std::to_string(changed) + " sessions changed."},
                                {"sessions", changed}});
}

ServerReply AccountServer::addNotice(const Fields& f) {
    const auto crs = integerField(f, "crs_id");
    const std::string message = trim(text(f, "mn_message"));
    // `crs` is tested first because the catalogue look-up dereferences it.
    if (!crs || !c_.catalogue().hasCourse(*crs)) return ServerReply::code(400, "crs_id must be a course of the catalogue.");
    if (message.empty()) return ServerReply::code(400, "mn_message is missing.");
    // The present time stands in for an absent mn_created; a given one may lie in the past or the
    // future but not before 1970.
    const auto created = numberField(f, "mn_created", c_.clock());
    if (!created || *created < 0) return ServerReply::code(400, "mn_created must be a number of seconds since 1970.");
    const std::string by = trim(text(f, "mn_created_by"));
    const json notice = c_.state->board().addNotice(*crs, message, by.empty() ? "ivra-server" : by, *created);
    log("admin: added notice " + std::to_string(notice["mn_id"].get<int64_t>()) + " for course " +
        std::to_string(*crs));
    return ServerReply::ofJson({{"code", 200}, {"message", "Notice added."}, {"notice", notice}});
}

ServerReply AccountServer::addComment(const Fields& f) {
    const auto user = integerField(f, "user_id");
    const auto crs = integerField(f, "crs_id");
    const auto mc = integerField(f, "mc_id");
    const std::string comment = trim(text(f, "mrc_comment"));
    // The number must be positive, and it is not looked up in the account book.
    if (!user || *user <= 0) return ServerReply::code(400, "user_id must be a user number.");
    if (!crs || !mc || !NoticeBoard::inCourse(c_.catalogue(), *crs, *mc))
        return ServerReply::code(400, "crs_id and mc_id must name a content item of a course of the catalogue.");
    if (comment.empty()) return ServerReply::code(400, "mrc_comment is missing.");
    // An absent status passes as empty and is stored as 0, unread, by the conversion in the
    // addComment call below.
    const std::string statusText = trim(text(f, "mrc_status"));
    if (statusText != "" && statusText != "0" && statusText != "1")
        return ServerReply::code(400, "mrc_status must be 0 (unread) or 1 (read).");
    const auto created = numberField(f, "mrc_created", c_.clock());
    if (!created || *created < 0) return ServerReply::code(400, "mrc_created must be a number of seconds since 1970.");
    // The thumbnail is optional, but a name that is given must be a file that picture() could
    // serve, the same test the sample notices go through at start-up.
    const std::string thumbnail = trim(text(f, "mrc_creator_thumbnail"));
    if (!thumbnail.empty() && !pictureFile(thumbnail))
        return ServerReply::code(400, "mrc_creator_thumbnail \"" + thumbnail + "\" is not in pictures/.");
    const std::string by = trim(text(f, "mrc_created_by"));
    const json added = c_.state->board().addComment(*user, *crs, *mc, comment, by.empty() ? "Teacher" : by, thumbnail,
                                                    statusText == "1" ? 1 : 0, *created);
    // The log line names the comment, the user and the content item by number and leaves the
    // comment's text out.
    log("admin: added comment " + std::to_string(added["mrc_id"].get<int64_t>()) + " for user " +
        std::to_string(*user) + " on content item " + std::to_string(*mc));
    return ServerReply::ofJson({{"code", 200}, {"message", "Comment added."}, {"comment", added}});
}

}  // namespace ivraserver
