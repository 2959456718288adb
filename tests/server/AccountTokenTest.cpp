// The tokens of ivra-server's account host on the server's own clock: an
// access token is good to its last second and then answers 419, an unknown one
// 401; the refresh and its refusals (401, 419, 410); the admin switch that
// makes tokens run out; sessions kept across a restart as digests only; and
// no password or token in a reply, the log or the state file.
#include <fstream>
#include <string>
#include <vector>

#include "AccountFixture.h"

namespace servertest {
namespace {

class Tokens : public AccountFixture {
protected:
    // The status and body of a bearer request (the latest notices of user_id).
    std::pair<int, json> notices(const std::string& access, const std::string& user_id = "1") const {
        // A latest_timestamp of 0 is sent each time, so the answer depends on the token and the
        // user and not on a changing form.
        auto res = account(kLatestNotices, {{"user_id", user_id}, {"latest_timestamp", "0"}}, access);
        // Status 0 stands for no reply at all and matches no expected status, so a lost connection
        // shows up as a plain test failure.
        if (!res) return {0, nullptr};
        // The last argument turns exceptions off: a body that is not JSON gives a discarded value,
        // and the test can still report the status.
        return {res->status, json::parse(res->body, nullptr, false)};
    }
    // A refresh needs both tokens of a session: the refresh token goes in the form and the access
    // token, expired or not, as the bearer.
    std::pair<int, json> refresh(const std::string& refreshToken, const std::string& access) const {
        auto res = account(kRefresh, {{"refresh_token", refreshToken}, {"mac_address", "uid-1"}, {"platform", "Linux"}},
                           access);
        if (!res) return {0, nullptr};
        return {res->status, json::parse(res->body, nullptr, false)};
    }
};

TEST_F(Tokens, AnAccessTokenIsGoodToItsLastSecondThenAnswers419) {
    const Pair p = signIn();
    clock = p.accessExpires;
    EXPECT_EQ(notices(p.access).first, 200) << "an expiry equal to now is still valid";
    clock = p.accessExpires + 1;
    const auto [status, body] = notices(p.access);
    EXPECT_EQ(status, 419);
    EXPECT_EQ(body["code"], 419);
    EXPECT_FALSE(body["message"].get<std::string>().empty());

    // None of these was issued as an access token, so the answer is 401; 419 is kept for one that
    // was valid and ran out.
    const std::vector<std::pair<std::string, std::string>> unknown = {
        {"never issued", std::string(64, 'b')},
        {"the refresh token as a bearer", p.refresh},
        {"empty", ""},
    };
    for (const auto& [name, token] : unknown) {
        const auto [s, b] = notices(token);
        EXPECT_EQ(s, 401) << name;
        EXPECT_EQ(b["code"], 401) << name;
    }
    // The request is made by hand to send another scheme in the Authorization header. The clock is
    // still past the expiry, so a server that ignored the scheme would recognise the token and
    // answer 419, not 401.
    httplib::Client client("127.0.0.1", server->accountPort());
    auto basic = client.Post(kLatestNotices, {{"Authorization", "Basic " + p.access}},
                             httplib::Params{{"user_id", "1"}, {"latest_timestamp", "0"}});
    ASSERT_TRUE(basic);
    EXPECT_EQ(basic->status, 401) << "only a bearer token counts";
}

TEST_F(Tokens, ARefreshGivesANewAccessTokenAndKeepsTheRefreshToken) {
    const Pair p = signIn();
    // Thirty seconds past its end the access token no longer opens anything, yet it must still be
    // accepted as the bearer of a refresh.
    clock = p.accessExpires + 30;
    const auto [status, body] = refresh(p.refresh, p.access);
    ASSERT_EQ(status, 200) << body.dump();
    EXPECT_EQ(body["code"], 200);
    const json& t = body["tokens"];
    EXPECT_NE(t["access_token"], p.access);
    // The new access token counts from the moment of the refresh, kNow + 90, and so ends at kNow +
    // 150. The refresh token keeps its first expiry, so refreshing does not prolong a session
    // without limit.
    EXPECT_EQ(t["access_token_expired"], clock + 60);
    EXPECT_EQ(t["refresh_token"], p.refresh);
    EXPECT_EQ(t["refresh_token_expired"], p.refreshExpires);
    EXPECT_EQ(notices(t["access_token"]).first, 200);
    EXPECT_EQ(notices(p.access).first, 419) << "the old access token stays expired";

    // Two clients of one device refreshing with the same pair both end with working tokens.
    const auto [again, second] = refresh(p.refresh, p.access);
    ASSERT_EQ(again, 200);
    EXPECT_EQ(notices(second["tokens"]["access_token"]).first, 200);
    // The second refresh must not cancel the access token that the first one gave out.
    EXPECT_EQ(notices(t["access_token"]).first, 200);
}

TEST_F(Tokens, RefreshRefusals) {
    const Pair p = signIn();
    // A second session of the same user, so the row that mixes the two shows that the tokens must
    // belong to one session and not merely to one user.
    const Pair other = signIn();
    struct Case {
        const char* name;
        std::string refreshToken, access;
        // The clock for this row. The rows share one session and run in order of time.
        std::time_t at;
        int httpStatus, code;
    };
    // Expiry follows the rule for access tokens: good at kNow + 600, run out at kNow + 601. The
    // successful row comes just before the last one, which also shows that a refresh does not move
    // that limit. An empty refresh token is a form error, HTTP 200 with code 400.
    const std::vector<Case> cases = {
        {"unknown refresh token", std::string(64, 'c'), p.access, kNow, 401, 401},
        {"without a bearer token", p.refresh, "", kNow, 401, 401},
        {"the bearer token of another session", p.refresh, other.access, kNow, 401, 401},
        {"no refresh token", "", p.access, kNow, 200, 400},
        {"refresh token at its last second", p.refresh, p.access, p.refreshExpires, 200, 200},
        {"refresh token run out", p.refresh, p.access, p.refreshExpires + 1, 419, 419},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clock = c.at;
        const auto [status, body] = refresh(c.refreshToken, c.access);
        EXPECT_EQ(status, c.httpStatus);
        EXPECT_EQ(body["code"], c.code);
        EXPECT_EQ(body.contains("tokens"), c.code == 200);
    }
}

TEST_F(Tokens, AnAccountBlockedAfterSignInLosesItsSessions) {
    const Pair p = signIn();
    server.reset();
    {
        // Blocked while the server is stopped, in its state.
        ivraserver::ServerState state(dir / "state.json", json::array());
        json nok = *state.accounts().find(1);
        nok["user_is_blocked"] = true;
        state.accounts().put(nok);
    }
    start(accountOptions());
    EXPECT_EQ(notices(p.access).first, 401);
    const auto [status, body] = refresh(p.refresh, p.access);
    EXPECT_EQ(status, 410);
    EXPECT_EQ(body["code"], 410);
}

TEST_F(Tokens, TheAdminSwitchMakesLiveTokensRunOutNow) {
    const Pair nok = signIn();
    const Pair somchai = signIn("somchai", "market456");
    // With a user_id the switch reaches the sessions of that user and, without the refresh field,
    // their access tokens alone. The reply counts the sessions it changed.
    const json expired = call("/admin/tokens/expire", {{"user_id", "1"}});
    EXPECT_EQ(expired["sessions"], 1);
    EXPECT_EQ(notices(nok.access).first, 419);
    EXPECT_EQ(notices(somchai.access, "2").first, 200) << "another user's session is untouched";
    const auto [status, body] = refresh(nok.refresh, nok.access);
    ASSERT_EQ(status, 200) << "the refresh token still works";

    // Without a user_id it applies to both sessions, and refresh=1 makes the refresh tokens run
    // out too. Hence the 419 for the refresh below and for the access token gained from the
    // refresh just above.
    EXPECT_EQ(call("/admin/tokens/expire", {{"refresh", "1"}})["sessions"], 2);
    EXPECT_EQ(refresh(nok.refresh, nok.access).first, 419);
    EXPECT_EQ(notices(body["tokens"]["access_token"]).first, 419);
    // A value that cannot be read is refused with 400 and not taken as a default, which could
    // expire more sessions than meant.
    EXPECT_EQ(call("/admin/tokens/expire", {{"refresh", "maybe"}})["code"], 400);
    EXPECT_EQ(call("/admin/tokens/expire", {{"user_id", "one"}})["code"], 400);
}

TEST_F(Tokens, SessionsSurviveARestartAsDigestsOnly) {
    const Pair p = signIn();
    clock = kNow + 61;
    const auto [status, body] = refresh(p.refresh, p.access);
    ASSERT_EQ(status, 200);
    const std::string fresh = body["tokens"]["access_token"];

    start(accountOptions());
    EXPECT_EQ(notices(fresh).first, 200);
    EXPECT_EQ(notices(p.access).first, 419) << "still known as expired, not unknown";
    const std::string state = stateBytes();
    const std::string sessions = post("/admin/tokens")->body;
    for (const std::string& token : {p.access, p.refresh, fresh}) {
        EXPECT_EQ(state.find(token), std::string::npos) << "no token in the state file";
        EXPECT_EQ(sessions.find(token), std::string::npos) << "no token in the admin reply";
    }
    EXPECT_NE(state.find(ivraserver::TokenStore::digest(p.refresh)), std::string::npos);
}

TEST_F(Tokens, ASessionIsDroppedADayAfterItsTokensRanOut) {
    const Pair p = signIn();
    // The refresh token ends at kNow + 600, so the session is kept up to and including kNow +
    // 87000 and still answers 419. One second later it is gone and the same token is unknown, 401.
    clock = p.refreshExpires + 24 * 3600;
    signIn("somchai", "market456");
    EXPECT_EQ(notices(p.access).first, 419);
    clock = p.refreshExpires + 24 * 3600 + 1;
    signIn("somchai", "market456");
    EXPECT_EQ(notices(p.access).first, 401);
    // The two sessions are both somchai's; the one of the first sign-in is no longer listed.
    EXPECT_EQ(call("/admin/tokens")["sessions"].size(), 2u);
}

TEST_F(Tokens, NoPasswordOrTokenInTheLog) {
    const Pair p = signIn();
    const auto [status, body] = refresh(p.refresh, p.access);
    ASSERT_EQ(status, 200);
    // Changing the password brings a second secret into play, so the log is searched for the old
    // and the new one.
    call("/user/user_api/change_password",
         {{"user_id", "1"}, {"current_password", "practice123"}, {"new_password", "fresh-secret"}});
    const std::string lines = log();
    // Makes sure the log has content; the searches below would pass on an empty one.
    EXPECT_NE(lines.find("signed in"), std::string::npos) << lines;
    for (const std::string& secret :
         {std::string("practice123"), std::string("fresh-secret"), p.access, p.refresh,
          body["tokens"]["access_token"].get<std::string>(), std::string(kAppSecret)})
        EXPECT_EQ(lines.find(secret), std::string::npos) << secret;
}

}  // namespace
}  // namespace servertest
