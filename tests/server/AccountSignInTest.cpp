// Signing in on ivra-server's account host: by name and password, the check
// of a signed-in user, Facebook, the TVU university account and a token pair;
// the reply members a client stores, the refusals, and the one account store
// shared with the account management endpoints of the API host.
#include <chrono>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "AccountFixture.h"

namespace servertest {
namespace {

// Collects only the member names, so comparing with an expected set fails on a missing member as
// well as on an extra one, whatever their order in the reply.
std::set<std::string> keys(const json& object) {
    std::set<std::string> out;
    for (auto it = object.begin(); it != object.end(); ++it) out.insert(it.key());
    return out;
}

// The type test comes first because get<std::string>() throws on a value that is not a string.
// regex_match needs the whole text to fit: exactly 64 lowercase hex digits, so 63 digits or one
// capital letter fail.
bool isToken(const json& value) {
    return value.is_string() && std::regex_match(value.get<std::string>(), std::regex("[0-9a-f]{64}"));
}

// The form of an ordinary sign-in, without app_id and app_secret; tests that need those add them
// to the returned fields.
httplib::Params credentials(const std::string& name, const std::string& password) {
    return {{"username", name}, {"password", password}, {"mac_address", "uid-1"}, {"platform", "Linux"}};
}

class SignIn : public AccountFixture {};

// The fixture's clock stands still unless a test moves it, so times can be compared exactly: both
// expiries are counted from kNow with the 60 s and 600 s lifetimes that accountOptions() sets.
TEST_F(SignIn, ReplyCarriesTheUserItsGroupsAndAFreshPair) {
    const json r = accountJson(kSignIn, credentials("nok", "practice123"));
    ASSERT_EQ(r["code"], 200) << r.dump();
    EXPECT_EQ(keys(r), (std::set<std::string>{"code", "message", "user", "usergroups_id", "tokens"}));
    const json& user = r["user"];
    EXPECT_EQ(keys(user), (std::set<std::string>{"user_id", "username", "user_display_name", "user_email",
                                                 "user_allow_email", "user_tel", "user_mobile", "user_is_blocked",
                                                 "user_registered", "user_last_visited", "user_activation",
                                                 "user_params", "user_thumbnail", "user_comment", "user_active",
                                                 "user_deleted", "user_first_fee"}));
    EXPECT_EQ(user["user_id"], 1);
    EXPECT_EQ(user["username"], "nok");
    EXPECT_EQ(user["user_email"], "nok@example.com");
    EXPECT_EQ(user["user_allow_email"], true);
    EXPECT_EQ(user["user_is_blocked"], false);
    EXPECT_EQ(user["user_active"], true);
    EXPECT_EQ(user["user_activation"], "true") << "a verified account";
    EXPECT_EQ(user["user_registered"], "2024-05-01T08:00:00Z");
    EXPECT_EQ(user["user_last_visited"], "2024-06-09T12:30:00Z") << "the visit before this one";
    EXPECT_EQ(user["user_thumbnail"], "users/nok.png");
    EXPECT_EQ(user["user_first_fee"], 0);
    EXPECT_EQ(r["usergroups_id"], json({3, 7}));
    const json& t = r["tokens"];
    EXPECT_TRUE(isToken(t["access_token"]));
    EXPECT_TRUE(isToken(t["refresh_token"]));
    EXPECT_NE(t["access_token"], t["refresh_token"]);
    EXPECT_EQ(t["access_token_expired"], kNow + 60);
    EXPECT_EQ(t["refresh_token_expired"], kNow + 600);
    // The reply's text must not echo the password that was sent.
    EXPECT_EQ(r["message"].get<std::string>().find("practice123"), std::string::npos);

    // Five seconds later the reply should show the visit at kNow, not the present one at kNow + 5:
    // the account's last visit is read for the reply before the new one counts.
    clock = kNow + 5;
    const json again = accountJson(kSignIn, credentials("nok", "practice123"));
    EXPECT_EQ(again["user"]["user_last_visited"], "2024-06-10T06:13:20Z") << "the first sign-in of this test";
    EXPECT_NE(again["tokens"]["access_token"], t["access_token"]);
    EXPECT_NE(again["tokens"]["refresh_token"], t["refresh_token"]);
    EXPECT_EQ(call("/admin/tokens")["sessions"].size(), 2u) << "one session per sign-in";
}

TEST_F(SignIn, ByEmailWithoutCaseAndWithTheRightCredentials) {
    EXPECT_EQ(accountJson(kSignIn, credentials(" NOK@Example.com ", "practice123"))["user"]["user_id"], 1);
    EXPECT_EQ(accountJson(kSignIn, credentials("Somchai", "market456"))["user"]["user_id"], 2);
    auto fields = credentials("nok", "practice123");
    fields.emplace("app_id", kAppId);
    fields.emplace("app_secret", kAppSecret);
    EXPECT_EQ(accountJson(kSignIn, fields)["code"], 200) << "credentials are optional, and checked when sent";
}

// Each case checks two codes, because a refused user is reported in the body of an HTTP 200 reply,
// while wrong or incomplete app credentials also fail at the HTTP level with 401. A wrong password
// and an unknown user give the same pair, 200 and 401.
TEST_F(SignIn, RefusalsIssueNoToken) {
    struct Case {
        const char* name;
        httplib::Params fields;
        int httpStatus;
        int code;
    };
    // Only two of these cases are wrong passwords for "nok", which stays under the five free
    // failures; more of them could turn an expected 401 into a 429. The last two cases carry the
    // right password, so only the app credentials can cause their refusal.
    const std::vector<Case> cases = {
        {"wrong password", credentials("nok", "practice124"), 200, 401},
        {"unknown user", credentials("nobody", "practice123"), 200, 401},
        {"another user's password", credentials("nok", "market456"), 200, 401},
        {"no password", {{"username", "nok"}}, 200, 400},
        {"no user name", {{"password", "practice123"}}, 200, 400},
        {"wrong secret",
         {{"username", "nok"}, {"password", "practice123"}, {"app_id", kAppId}, {"app_secret", "guess"}},
         401,
         401},
        {"half the credentials", {{"username", "nok"}, {"password", "practice123"}, {"app_id", kAppId}}, 401, 401},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto res = account(kSignIn, c.fields);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.httpStatus);
        const json body = json::parse(res->body);
        EXPECT_EQ(body["code"], c.code);
        EXPECT_FALSE(body["message"].get<std::string>().empty());
        EXPECT_FALSE(body.contains("tokens"));
        EXPECT_FALSE(body.contains("user"));
    }
    // Looks at the server's own list as well as the replies: a session opened by a refused sign-in
    // would show here even if its tokens were not sent.
    EXPECT_TRUE(call("/admin/tokens")["sessions"].empty());
}

// --- password guessing ---

class PasswordGuessing : public AccountFixture {
protected:
    // The code of a sign-in, and its retry_after when it had to wait.
    std::pair<int, int64_t> attempt(const std::string& name, const std::string& password) {
        // A reply without retry_after yields 0, so Outcome(401, 0) reads as "checked and refused,
        // no wait named" and Outcome(429, 4) as "not checked, wait 4 s".
        const json r = accountJson(kSignIn, credentials(name, password));
        return {r.value("code", 0), r.value("retry_after", int64_t{0})};
    }
    using Outcome = std::pair<int, int64_t>;
};

// Five failures are free; then each failure makes the next attempt wait
// twice as long (1 s, 2 s, 4 s ...), and an attempt that comes too early is
// not checked, so even the right password waits. A success clears the count.
TEST_F(PasswordGuessing, FailuresMakeTheNextAttemptsWaitLongerAndLonger) {
    // An existing name and an unknown one go through the same steps and must get the same answers,
    // so the waits do not tell which names exist. Each name ends with eight counted failures: five
    // free ones, then three that set waits of 1, 2 and 4 s.
    for (const std::string name : {"nok", "no-such-learner"}) {
        SCOPED_TRACE(name);
        for (int i = 0; i < 5; ++i) EXPECT_EQ(attempt(name, "guess").first, 401);
        EXPECT_EQ(attempt(name, "guess"), Outcome(401, 0)) << "the sixth failure";
        // An attempt refused with 429 is not counted as a failure. If it were, the next wrong
        // guess after the 1 s pause would lead to a wait of 4 s instead of the 2 s expected below.
        EXPECT_EQ(attempt(name, "practice123"), Outcome(429, 1));
        clock += 1;
        EXPECT_EQ(attempt(name, "guess"), Outcome(401, 0));
        EXPECT_EQ(attempt(name, "guess"), Outcome(429, 2)) << "twice as long";
        clock += 2;
        EXPECT_EQ(attempt(name, "guess"), Outcome(401, 0));
        EXPECT_EQ(attempt(name, "guess"), Outcome(429, 4));
        // Lets the last wait run out, so the next attempt under this name is checked again.
        // Without it the successful sign-in after the loop would be answered with 429.
        clock += 4;
    }
    // The count is the name's (any case, any spaces around it), not the account's other name.
    EXPECT_EQ(attempt(" NOK ", "practice123"), Outcome(200, 0));
    EXPECT_EQ(attempt("nok", "guess").first, 401) << "the success cleared the count";
    // This ninth failure doubles the wait from 4 s to 8 s, which the next two requests read. In
    // all, the test makes 18 counted failures from one address, within the 20 an address has free,
    // so only the limit per name is at work here.
    EXPECT_EQ(attempt("no-such-learner", "guess"), Outcome(401, 0)) << "its wait of 4 s ran out";
    const json refused = accountJson(kSignIn, credentials("no-such-learner", "guess"));
    EXPECT_EQ(refused["code"], 429);
    EXPECT_EQ(refused["message"], "Too many failed sign-ins. Please try again in 8 seconds.");
    // The clock has not moved since the last refusal, so the wait is still 8 s: asking too early
    // does not lengthen it. The header carries the same number as the message, for clients that
    // read only HTTP headers.
    auto res = account(kSignIn, credentials("no-such-learner", "guess"));
    EXPECT_EQ(res->get_header_value("Retry-After"), "8");
}

// One client address may fail 20 times over any names, then every name waits.
TEST_F(PasswordGuessing, OneAddressGuessingManyNamesIsSlowedDownToo) {
    // A different name each time keeps every name at one failure, far from its own limit of five,
    // so only the count of the address can cause a wait.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(attempt("learner-" + std::to_string(i), "guess").first, 401);
    // The 21st failure is still checked and answered 401, but it starts the first wait of 1 s. The
    // next line shows that wait falling on a name with no failures and the right password.
    EXPECT_EQ(attempt("learner-20", "guess"), Outcome(401, 0));
    EXPECT_EQ(attempt("somchai", "market456"), Outcome(429, 1));
    clock += 1;
    EXPECT_EQ(attempt("somchai", "market456"), Outcome(200, 0));
}

// The current password of a password change is guessed the same way.
TEST_F(PasswordGuessing, ThePasswordChangeCountsFailuresToo) {
    auto change = [this](const std::string& current) {
        return call("/user/user_api/change_password",
                    {{"user_id", "1"}, {"current_password", current}, {"new_password", "new-pass-123"}});
    };
    // The same scale as for sign-in: five failures are free and the sixth starts a wait of 1 s, so
    // the right password sent straight afterwards gets 429.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(change("guess")["code"], 401);
    const json refused = change("practice123");
    EXPECT_EQ(refused["code"], 429);
    // The text uses the singular for a wait of 1, unlike the "8 seconds" of the sign-in message.
    EXPECT_EQ(refused["message"], "Too many wrong passwords. Please try again in 1 second.");
    clock += 1;
    EXPECT_EQ(change("practice123")["code"], 200);
}

// An unknown name costs a password digest like a known one, so the time of
// a refusal does not tell which names exist (the quickest of several tries,
// which load on the machine only makes slower).
TEST_F(PasswordGuessing, AnUnknownNameTakesAsLongAsAWrongPassword) {
    // The two names take turns, so that a load on the machine falls on both
    // alike; each keeps its quickest answer (four tries each stay below the
    // name's failure limit).
    double known = 1e9, unknown = 1e9;
    // Measures with the real steady clock, since the fixture's clock moves only when a test sets
    // it. The 401 check matters for the timing too: a 429 is answered without checking the
    // password and would be no measure of a digest.
    auto timed = [this](const std::string& name, double& best) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(attempt(name, "guess").first, 401);
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    };
    // Eight failures in all from one address, also below that limit, so no try is cut short by a
    // wait.
    for (int i = 0; i < 4; ++i) {
        timed("somchai", known);
        timed("nobody-of-that-name", unknown);
    }
    // The bound is one-sided and loose to tolerate noise. If a known name takes 0.20 s at best, an
    // unknown one passes at 0.11 s and fails at 0.09 s; skipping the digest for unknown names
    // would land far below.
    EXPECT_GT(unknown, known / 2) << "known " << known << " s, unknown " << unknown << " s";
}

// Accounts are created and changed through the API host with call() and sign in through the
// account host with accountJson(), so each step passes only if both hosts work on the same
// accounts.
TEST_F(SignIn, AccountsOfTheAccountEndpointsSignInAndTheirPasswordChangesApply) {
    const json made = call("/user/user_api/create_user", {{"user_email", "malee@example.com"},
                                                          {"password", "long enough pw"},
                                                          {"user_display_name", "Malee"}});
    ASSERT_EQ(made["code"], 200);
    // The reply gives user_id as a number, but form fields are strings.
    const std::string id = std::to_string(made["user_id"].get<int>());
    const json in = accountJson(kSignIn, credentials("malee@example.com", "long enough pw"));
    ASSERT_EQ(in["code"], 200) << in.dump();
    EXPECT_EQ(in["user"]["user_id"], made["user_id"]);
    EXPECT_EQ(in["user"]["username"], "malee@example.com");
    EXPECT_EQ(in["user"]["user_display_name"], "Malee");
    EXPECT_EQ(in["user"]["user_registered"], "2024-06-10T06:13:20Z") << "the server's clock at creation";
    EXPECT_EQ(in["user"]["user_activation"], "false");
    EXPECT_EQ(in["usergroups_id"], json::array());

    ASSERT_EQ(call("/user/user_api/change_password",
                   {{"user_id", id}, {"current_password", "long enough pw"}, {"new_password", "newer secret"}})["code"],
              200);
    EXPECT_EQ(accountJson(kSignIn, credentials("malee@example.com", "long enough pw"))["code"], 401);
    // Signing in with the new password after a restart shows that the change was written to the
    // state file and not just held in memory.
    start(accountOptions());  // the same state file
    EXPECT_EQ(accountJson(kSignIn, credentials("malee@example.com", "newer secret"))["code"], 200);
    const std::string state = stateBytes();
    for (const char* secret : {"long enough pw", "newer secret"})
        EXPECT_EQ(state.find(secret), std::string::npos) << "no password in the clear";
}

TEST_F(SignIn, AVerificationIsKeptAndTheCodeSentIsReadableByAnAdmin) {
    // The number is sent with a dash and a space but kept as digits only, "0891112233", which is
    // the form the admin list shows and the verification below uses.
    const json sent = call("/user/user_api/send_verification_code", {{"phone", "089-111 2233"}});
    ASSERT_EQ(sent["code"], 200);
    const json codes = call("/admin/codes")["codes"];
    ASSERT_EQ(codes.size(), 1u);
    EXPECT_EQ(codes[0], (json{{"phone", "0891112233"}, {"verification_code", sent["verification_code"]}}));
    ASSERT_EQ(call("/user/user_api/verify_user", {{"user_id", "2"}, {"user_tel", "0891112233"}})["code"], 200);
    EXPECT_TRUE(call("/admin/codes")["codes"].empty()) << "a code serves once";

    // After the restart both the activation and the telephone number must come from the state
    // file.
    start(accountOptions());
    const json user = accountJson(kSignIn, credentials("somchai", "market456"))["user"];
    EXPECT_EQ(user["user_activation"], "true");
    EXPECT_EQ(user["user_tel"], "0891112233");
}

// Starts from the sample accounts and marks the first, nok, as blocked and the second, somchai, as
// deleted. A blocked account answers 403; a deleted one gives the same 401 as a name that does not
// exist.
TEST_F(SignIn, BlockedAndDeletedAccountsCannotSignIn) {
    json accounts = json::parse(readFile(sampleDir() / "catalogue.json"))["accounts"];
    accounts[0]["user_is_blocked"] = true;
    accounts[1]["user_deleted"] = 1;
    // The server is stopped before its state file is replaced, and the new one starts only after
    // the write. The unnamed ofstream is destroyed at the end of its statement, which flushes and
    // closes the file before start() reads it.
    server.reset();
    std::ofstream(dir / "state.json") << json{{"accounts", accounts}}.dump();
    start(accountOptions());
    EXPECT_EQ(accountJson(kSignIn, credentials("nok", "practice123"))["code"], 403);
    EXPECT_EQ(accountJson(kSignIn, credentials("somchai", "market456"))["code"], 401) << "a deleted account is gone";
    // This identity belongs to nok, so the block holds for Facebook sign-in as well as for the
    // password.
    EXPECT_EQ(accountJson(kFacebook, {{"facebook_id", "100000000000001"}})["code"], 403);
}

class CheckSignIn : public AccountFixture {};

TEST_F(CheckSignIn, AnswersForTheUserOfTheTokenOnly) {
    const Pair p = signIn();
    const json ok = accountJson(kCheck, {{"user_id", "1"}, {"mac_address", "uid-1"}, {"platform", "Linux"}}, p.access);
    // Compares the whole reply, so an added member fails the test too.
    EXPECT_EQ(ok, (json{{"code", 200}, {"message", "OK"}, {"statusCode", 200}, {"active", true}}));
    const json other = accountJson(kCheck, {{"user_id", "2"}}, p.access);
    EXPECT_EQ(other["code"], 403);
    EXPECT_EQ(other["statusCode"], 403) << "a failed check names its status in statusCode";
    EXPECT_FALSE(other.contains("active"));
    // A user_id that is not a number is a bad request, 400, and not a mismatch with the token's
    // user, 403.
    EXPECT_EQ(accountJson(kCheck, {{"user_id", "one"}}, p.access)["statusCode"], 400);
    auto anonymous = account(kCheck, {{"user_id", "1"}});
    ASSERT_TRUE(anonymous);
    EXPECT_EQ(anonymous->status, 401);
}

class FacebookSignIn : public AccountFixture {
protected:
    json facebook(const std::string& id, const std::string& name, const std::string& email) const {
        return accountJson(kFacebook, {{"facebook_id", id},
                                       {"user_display_name", name},
                                       {"user_email", email},
                                       {"mac_address", "uid-1"},
                                       {"platform", "Linux"}});
    }
};

// The Facebook identity alone selects the account: the first call sends another name and e-mail,
// yet gets user 1 with its stored display name.
TEST_F(FacebookSignIn, AKnownIdentitySignsItsAccountInAndANewOneGetsItsOwn) {
    const json known = facebook("100000000000001", "Nok on Facebook", "other@example.com");
    ASSERT_EQ(known["code"], 200) << known.dump();
    EXPECT_EQ(known["user"]["user_id"], 1);
    EXPECT_EQ(known["user"]["user_display_name"], "Nok Learner") << "the account's own name stays";
    EXPECT_TRUE(isToken(known["tokens"]["access_token"]));

    const json fresh = facebook("200000000000002", "Ploy", "ploy@example.com");
    ASSERT_EQ(fresh["code"], 200) << fresh.dump();
    const int64_t id = fresh["user"]["user_id"];
    // The sample data uses ids 1 and 2, so a larger id shows that a new account was made rather
    // than an existing one reused.
    EXPECT_GT(id, 2);
    EXPECT_EQ(fresh["user"]["user_display_name"], "Ploy");
    EXPECT_EQ(fresh["user"]["user_email"], "ploy@example.com");
    start(accountOptions());
    EXPECT_EQ(facebook("200000000000002", "Ploy", "ploy@example.com")["user"]["user_id"], id)
        << "the same identity, the same account, also after a restart";
    EXPECT_EQ(accountJson(kSignIn, credentials("ploy@example.com", "any password"))["code"], 401)
        << "an account made by Facebook has no password";
}

TEST_F(FacebookSignIn, RefusesWhatItCannotTrust) {
    // The address differs from nok's only in case, so the comparison must ignore case to find the
    // conflict. The identity is not attached to the existing account, and no second account takes
    // the address.
    EXPECT_EQ(facebook("300000000000003", "Intruder", "NOK@example.com")["code"], 409)
        << "the e-mail of a password account is no proof of owning it";
    EXPECT_EQ(facebook("", "Nobody", "nobody@example.com")["code"], 400);
    EXPECT_EQ(facebook("300000000000003", "", "x@example.com")["code"], 400) << "a new account needs a name";
    EXPECT_TRUE(call("/admin/tokens")["sessions"].empty());
}

class TvuValidation : public AccountFixture {
protected:
    json validate(const std::string& username, const std::string& fac, const std::string& token) const {
        return accountJson(kTvu, {{"username", username},
                                  {"user_display_name", "Somchai"},
                                  {"fac_id", fac},
                                  {"access_token", token},
                                  {"app_id", kAppId},
                                  {"app_secret", kAppSecret}});
    }
};

TEST_F(TvuValidation, TheUniversityTokenSignsItsAccountIn) {
    const json ok = validate("6401234", "4", "tvu-sample-token-6401234");
    ASSERT_EQ(ok["code"], 200) << ok.dump();
    EXPECT_EQ(ok["user"]["user_id"], 2);
    EXPECT_EQ(ok["usergroups_id"], json({3}));
    EXPECT_TRUE(isToken(ok["tokens"]["refresh_token"]));

    // Each row departs from the accepted request in one field. Well-formed values that do not
    // match give 401; a fac_id that is not a number or an empty field gives 400.
    const std::vector<std::tuple<std::string, std::string, std::string, int>> refused = {
        {"6401234", "4", "tvu-sample-token-6401235", 401},
        {"6401234", "5", "tvu-sample-token-6401234", 401},
        {"6409999", "4", "tvu-sample-token-6401234", 401},
        {"6401234", "four", "tvu-sample-token-6401234", 400},
        {"6401234", "4", "", 400},
        {"", "4", "tvu-sample-token-6401234", 400},
    };
    for (const auto& [user, fac, token, code] : refused) EXPECT_EQ(validate(user, fac, token)["code"], code) << user;
    // The one session is that of the accepted request; the six refusals added none.
    EXPECT_EQ(call("/admin/tokens")["sessions"].size(), 1u);
    EXPECT_EQ(stateBytes().find("tvu-sample-token"), std::string::npos);
}

class SignInByToken : public AccountFixture {};

TEST_F(SignInByToken, GivesTheBearersUserAPairOfItsOwn) {
    const Pair p = signIn("somchai", "market456");
    // The form names no user, so the account can only come from the bearer token.
    const httplib::Params form = {{"api_app_id", kAppId}, {"mac_address", "uid-2"}, {"platform", "Android"}};
    const json r = accountJson(kByToken, form, p.access);
    ASSERT_EQ(r["code"], 200) << r.dump();
    EXPECT_EQ(r["user"]["user_id"], 2);
    EXPECT_NE(r["tokens"]["access_token"], p.access);
    EXPECT_NE(r["tokens"]["refresh_token"], p.refresh);
    const json sessions = call("/admin/tokens")["sessions"];
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(sessions[1]["platform"], "Android");
    EXPECT_EQ(accountJson(kCheck, {{"user_id", "2"}}, p.access)["code"], 200) << "the presented pair still works";

    // Sixty-four letters "a" have the shape isToken() accepts, so the 401 is for a token the
    // server did not issue, not for a malformed one.
    auto unknown = account(kByToken, form, std::string(64, 'a'));
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 401);
    EXPECT_EQ(account(kByToken, form)->status, 401);
    // One second past the 60 s lifetime of the access token. An expired token gets 419 where an
    // unknown or absent one gets 401, so a client can tell the two apart.
    clock = kNow + 61;
    auto expired = account(kByToken, form, p.access);
    ASSERT_TRUE(expired);
    EXPECT_EQ(expired->status, 419);
    EXPECT_EQ(json::parse(expired->body)["code"], 419);
}

}  // namespace
}  // namespace servertest
