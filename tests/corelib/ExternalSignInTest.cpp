// External sign-in against a loopback account server: the university user
// validation and the sign-in with a token pair the caller holds, with the
// token check that pair goes through.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ServiceFixture.h"
#include "classes/SystemData.h"
#include "classes/connectors/ConnecterToken.h"
#include "classes/connectors/ConnecterUser.h"
#include "classes/events/ExternalAuthenicationResultEvent.h"
#include "classes/services/ServiceExternalAuthenication.h"

namespace corelib_testing {
namespace {

using corelib::ServiceExternalAuthenication;
using corelib::Token;
using nlohmann::json;
using platform::FormFields;

// Compared whole inside "fault:<text>:0", so it must match the service's text letter by letter,
// spelling and spacing included.
constexpr const char* kConnectionError = "Error : Unknow error, Please check your internet connection.";

// Body of a successful answer. With withTokens false the "tokens" key is absent altogether, not
// null or empty, which is the case the storing test needs.
json reply(bool withTokens = true) {
    // nlohmann turns a braced list into an object only when each element is a pair starting with a
    // string. So the outer list becomes an object, while {"5"} stays an array of one text, read
    // back later as the groups text "5".
    json r = {{"code", 200},
              {"message", "ok"},
              {"user", {{"user_id", 31}, {"username", "tvu31"}, {"user_display_name", "Somchai"}, {"user_active", 1}}},
              {"usergroups_id", {"5"}}};
    // These values differ in all four fields from the pairs the tests pass in (expiries +60 and
    // +600 there, +3600 and +86400 here), so a stored token shows which side it came from.
    if (withTokens)
        r["tokens"] = {{"access_token", "at-31"},
                       {"access_token_expired", kNowS + 3600},
                       {"refresh_token", "rt-31"},
                       {"refresh_token_expired", kNowS + 86400}};
    return r;
}

// Adds the result event to what Announcements records, as "result:" plus the user name. A test can
// then compare results, faults and expiries as one ordered list of texts.
class ExternalOutcome : public Announcements {
public:
    explicit ExternalOutcome(ServiceExternalAuthenication& service) : Announcements(service) {
        // The handler captures this and is never detached here, so the recorder must still exist
        // whenever the service announces a result.
        service.on<corelib::ExternalAuthenicationResultEvent>(
            corelib::ExternalAuthenicationResultEvent::RESULT,
            [this](const corelib::ExternalAuthenicationResultEvent& e) { add("result:" + e.user.username()); });
    }
};

class ExternalSignIn : public ServiceFixture {
protected:
    // The count is the total since the recorder was made, not the number for the latest call, so a
    // test making several calls has to pass a growing value. The settle() after the wait is there
    // so that a surplus outcome lands in the list before the test compares it.
    void finish(ExternalOutcome& outcome, size_t count = 1) {
        runUntil([&] { return outcome.outcomes().size() >= count; });
        settle();
    }
};

TEST_F(ExternalSignIn, SignInByTokenCarriesThePairAndOnlyItsThreeFields) {
    server.reply("POST", "/by-token", Reply::json(reply().dump()));
    ServiceExternalAuthenication service;
    ExternalOutcome outcome(service);
    // Both expiries lie ahead, so the token check lets the pair through unchanged and no refresh
    // request is made.
    const Token pair("at-caller", kNowS + 60, "rt-caller", kNowS + 600);
    service.signInByToken("api-9", pair, url("by-token"));
    // The flag is already up when the call returns and must be down again once the outcome has
    // arrived.
    EXPECT_TRUE(service.loading());
    finish(outcome);
    EXPECT_EQ(outcome.seen, std::vector<std::string>{"result:tvu31"});  // no "invoke"
    ASSERT_EQ(server.requestCount(), 1u);
    const auto request = server.lastRequest();
    EXPECT_EQ(request.header("Authorization"), "Bearer at-caller");
    // The whole form is compared, so a fourth field would fail. The access token travels in the
    // header alone; the refresh token and both expiry times are not sent.
    EXPECT_EQ(request.form, (FormFields{{"api_app_id", "api-9"},
                                        {"mac_address", corelib::SystemData::UID()},
                                        {"platform", corelib::SystemData::OS()}}));
    EXPECT_FALSE(service.loading());
    EXPECT_EQ(storedToken(), Token("at-31", kNowS + 3600, "rt-31", kNowS + 86400));  // the reply's pair
    EXPECT_EQ(corelib::ConnecterUser().readUser()->usergroupsText(), "5");
    expectNoSecretInLog({"at-caller", "rt-caller", "at-31", "rt-31"});
}

// The user is stored even though the reply brings no tokens. Falling back to the pair used for the
// request would leave a stored token that this reply did not issue.
TEST_F(ExternalSignIn, AReplyWithoutTokensNeverStoresTheCallersPair) {
    server.reply("POST", "/by-token", Reply::json(reply(false).dump()));
    ServiceExternalAuthenication service;
    ExternalOutcome outcome(service);
    service.signInByToken("api-9", Token("at-caller", kNowS + 60, "rt-caller", kNowS + 600), url("by-token"));
    finish(outcome);
    EXPECT_EQ(outcome.outcomes(), std::vector<std::string>{"result:tvu31"});
    EXPECT_TRUE(corelib::ConnecterUser().readUser().has_value());
    EXPECT_FALSE(corelib::ConnecterToken().getToken().has_value());
}

TEST_F(ExternalSignIn, AnExpiredPairSignsOutInsteadOfSending) {
    // Rows are put in first because a count of 0 at the end proves a deletion only if the tables
    // held something before.
    fillEveryTable();
    ServiceExternalAuthenication service;
    ExternalOutcome outcome(service);
    // The refresh token ran out one second ago as well, so there is nothing left to renew with. If
    // only the access token had run out, the call would take the refresh path instead.
    service.signInByToken("api-9", Token("at-caller", kNowS - 60, "rt-caller", kNowS - 1), url("by-token"));
    // Checked before settle(): the expiry is announced from inside signInByToken, without waiting
    // for the loop.
    EXPECT_EQ(outcome.outcomes(), std::vector<std::string>{"tokenExpired:"});
    settle();
    EXPECT_EQ(server.requestCount(), 0u);
    for (const auto& table : clearedTables()) EXPECT_EQ(rowCount(table), 0) << table;
}

TEST_F(ExternalSignIn, APairWhoseAccessTokenRanOutIsRefreshedFromTheStoredPair) {
    serveRefresh("at-new", "rt-new");
    server.reply("POST", "/by-token", Reply::json(reply().dump()));
    // The stored pair differs from the caller's, so the refresh request reveals which one was
    // used. Only the caller's expiry decides that a refresh is needed; the token sent for it is
    // the stored one.
    storeToken({"at-stored", kNowS + 60, "rt-stored", kNowS + 600});
    ServiceExternalAuthenication service("", url("refresh"));
    ExternalOutcome outcome(service);
    service.signInByToken("api-9", Token("at-caller", kNowS - 60, "rt-caller", kNowS + 600), url("by-token"));
    finish(outcome);
    EXPECT_EQ(outcome.outcomes(), std::vector<std::string>{"result:tvu31"});
    ASSERT_EQ(server.requestsTo("/refresh").size(), 1u);
    EXPECT_EQ(server.requestsTo("/refresh")[0].field("refresh_token"), "rt-stored");
    ASSERT_EQ(server.requestsTo("/by-token").size(), 1u);
    // The sign-in waits for the refresh and carries its new access token, neither the caller's nor
    // the stored one.
    EXPECT_EQ(server.requestsTo("/by-token")[0].header("Authorization"), "Bearer at-new");
}

// Same expired access token as above, but nothing is stored. The caller's own refresh token,
// though still valid for 600 seconds, is not used instead, and the call ends in a connection fault
// with status 0.
TEST_F(ExternalSignIn, ARefreshWithoutAStoredPairFailsWithoutSending) {
    ServiceExternalAuthenication service("", url("refresh"));
    ExternalOutcome outcome(service);
    service.signInByToken("api-9", Token("at-caller", kNowS - 60, "rt-caller", kNowS + 600), url("by-token"));
    finish(outcome);
    EXPECT_EQ(outcome.outcomes(), std::vector<std::string>{"fault:" + std::string(kConnectionError) + ":0"});
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(ExternalSignIn, AnEmptyAddressGoesToTheBuiltInHttpsAddress) {
    corelib::CoreModelLocator::instance().set_ACCOUNT_SERVER_HOST("127.0.0.1");
    ServiceExternalAuthenication service;
    ExternalOutcome outcome(service);
    service.signInByToken("api-9", Token("at-caller", kNowS + 60, "rt-caller", kNowS + 600), "");
    EXPECT_TRUE(
        log.contains("SEND REQUEST TO URL : https://127.0.0.1/authentication/authentication_api/signin_by_token"));
    finish(outcome);
    // Whatever is at 127.0.0.1:443 (nothing, or a server whose certificate
    // is not one for that address), the request cannot be made: one fault.
    EXPECT_EQ(outcome.outcomes(), std::vector<std::string>{"fault:" + std::string(kConnectionError) + ":0"});
}

// A caller's pair whose token would add headers of its own is never sent.
TEST_F(ExternalSignIn, APairWithALineBreakIsNeverSent) {
    server.reply("POST", "/by-token", Reply::json(reply().dump()));
    ServiceExternalAuthenication service;
    ExternalOutcome outcome(service);
    service.signInByToken("api-9", Token("at-caller\r\nCookie: session=attacker", kNowS + 60, "rt-caller", kNowS + 600),
                          url("by-token"));
    finish(outcome);
    EXPECT_EQ(outcome.outcomes(), std::vector<std::string>{"fault:Error : Cannot write local content.:0"});
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_FALSE(corelib::ConnecterUser().readUser().has_value());
}

// Empty credentials drop their fields from the form instead of sending them with empty values. The
// number 12 goes out as the text "12".
TEST_F(ExternalSignIn, ValidationWithEmptyCredentialsSendsOnlyTheUserFields) {
    server.reply("POST", "/validate", Reply::json(reply().dump()));
    ServiceExternalAuthenication service;
    ExternalOutcome outcome(service);
    service.validateTVUUser("", "", "tvu31", "Somchai", 12, "tvu-access", url("validate"));
    EXPECT_TRUE(service.loading());
    finish(outcome);
    // Unlike the sign-in by token, validation also announces "invoke". It shows in seen but is not
    // counted among outcomes().
    EXPECT_EQ(outcome.seen, (std::vector<std::string>{"invoke", "result:tvu31"}));
    ASSERT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(server.lastRequest().form, (FormFields{{"username", "tvu31"},
                                                     {"user_display_name", "Somchai"},
                                                     {"fac_id", "12"},
                                                     {"access_token", "tvu-access"}}));
    expectNoSecretInLog({"tvu-access"});
}

TEST_F(ExternalSignIn, ReplyTableAndTheHandlerStaysAttached) {
    struct Case {
        const char* name;
        Reply reply;
        std::string outcome;
    };
    // Without a code, the user in the body is enough for success; the "no code, no user" row shows
    // that lacking both is a connection fault.
    json noCode = reply();
    noCode.erase("code");
    const std::string connection = "fault:" + std::string(kConnectionError) + ":0";
    const Case cases[] = {
        {"success", Reply::json(reply().dump()), "result:tvu31"},
        {"another code", Reply::json(R"({"code":404,"message":"No such user"})"), "fault:Error 404 : No such user:0"},
        {"no code with a user", Reply::json(noCode.dump()), "result:tvu31"},
        {"no code, no user", Reply::json(R"({"message":"?"})"), connection},
        {"empty body", Reply::json(""), connection},
        {"401 with credentials", Reply::json(R"({"code":401,"message":"Bad app"})", 401),
         "fault:Error 401 : Bad app:0"},
    };
    // One instance for every call: its result handler is used again each time.
    ServiceExternalAuthenication service;
    ExternalOutcome outcome(service);
    size_t count = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.reply("POST", "/validate", c.reply);
        service.validateTVUUser("app-7", "s3cret", "tvu31", "Somchai", 12, "tvu-access", url("validate"));
        finish(outcome, ++count);
        // Stops the test here, because with an outcome missing back() would return the one of the
        // previous case and blame the wrong row.
        ASSERT_EQ(outcome.outcomes().size(), count);
        EXPECT_EQ(outcome.outcomes().back(), c.outcome);
    }
}

}  // namespace
}  // namespace corelib_testing
