// The service base against a loopback account server: the token check of
// every send (each row of the state table), the refresh, the fault handling,
// the forced sign-out with the clearing of the core database, the log lines,
// and the refresh address.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ServiceFixture.h"
#include "classes/SystemData.h"
#include "classes/connectors/ConnecterToken.h"
#include "classes/parameters/ServiceParameter.h"
#include "classes/services/CoreService.h"
#include "classes/services/ServiceReply.h"

namespace corelib_testing {
namespace {

using corelib::Token;
using platform::FormFields;

// Expected wherever a reply has no usable code, such as an HTML page, an empty body or a refused
// connection. Outcomes are compared as whole strings, so the spelling must stay the same as in the
// service.
constexpr const char* kConnectionError = "Error : Unknow error, Please check your internet connection.";

// A request record with one field of each kind.
class ProbeParameter : public corelib::ServiceParameter {
public:
    // Both credentials default to empty, which stands for a call without credentials.
    ProbeParameter(std::string app_id = {}, std::string app_secret = {})
        : ServiceParameter(std::move(app_id), std::move(app_secret)) {}
    // The values are picked for their form text: the number must arrive as "42", the flag as
    // "true", and the note contains an ampersand and a space, so it comes back whole only if it
    // was encoded properly.
    int32_t crs_id = 42;
    std::string note = "a&b c";
    bool flag = true;
    // The order of the fields matters, since the tests compare the form as a sequence. When both
    // credentials are given they come before crs_id.
    corelib::ParameterFields fields() const override {
        return withCredentials({{"crs_id", crs_id}, {"note", note}, {"flag", flag}});
    }
};

// A service of the kind the notices and comments are: one call that follows
// the calling order of the base.
class ProbeService : public corelib::CoreService {
public:
    using CoreService::CoreService;
    // The handlers and the record are in place before send(), because the token check runs inside
    // it and can end the call there: with both tokens expired the sign-out is announced before
    // call() returns.
    void call(const std::string& address, std::string app_id = {}, std::string app_secret = {}) {
        httpService().url = address;
        attachInvokeHandler();
        httpService().attach<corelib::HttpServiceResultEvent>(
            corelib::HttpServiceResultEvent::RESULT, "probeResult", [this](const corelib::HttpServiceResultEvent& e) {
                // The handler removes itself on the first result, so a second call on the same
                // service attaches a new one and each reply is recorded once.
                httpService().detach(corelib::HttpServiceResultEvent::RESULT, "probeResult");
                // Ends the loading state on success. The invoke handler set it, and the listener
                // in the loading test expects exactly one true and one false.
                setLoading(false);
                results.push_back(e.body);
            });
        attachFaultHandler();
        // Each call makes its own record and shares its ownership with the base, which still needs
        // it after this function has returned: a refresh may come before the send, and a 419 makes
        // it send the same record again.
        setServiceParameter(std::make_shared<ProbeParameter>(std::move(app_id), std::move(app_secret)));
        send();
    }
    using CoreService::setToken;
    using CoreService::token;
    // Bodies of the successful replies in order of arrival. Tests use the size to prove that a
    // call did not succeed twice.
    std::vector<std::string> results;
};

// Gives each test a probe address that answers 200, so a test that wants a fault replaces the
// reply or the route. Faults and sign-outs are read from Announcements, successes from the results
// of the service.
class ServiceBase : public ServiceFixture {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        server.reply("POST", "/api/probe", Reply::json(R"({"code":200,"message":"ok"})"));
    }
    // Waits until the service announced something or got a reply, then lets
    // anything that would follow arrive.
    void waitForOutcome(ProbeService& service, Announcements& seen) {
        // An "invoke" announcement does not end the wait, because it is no outcome. The settling
        // afterwards gives a second outcome or an extra request time to arrive, so that the exact
        // counts in the tests mean something.
        runUntil([&] { return !service.results.empty() || !seen.outcomes().empty(); });
        settle();
    }
    // The form expected without credentials, in sending order and already decoded.
    static FormFields probeForm() { return {{"crs_id", "42"}, {"note", "a&b c"}, {"flag", "true"}}; }
    std::vector<RecordedRequest> probes() const { return server.requestsTo("/api/probe"); }
    std::vector<RecordedRequest> refreshes() const { return server.requestsTo("/refresh"); }
};

TEST_F(ServiceBase, WithoutAStoredTokenTheRequestGoesAtOnceWithoutAuthorization) {
    ProbeService service;
    Announcements seen(service);
    service.call(url("api/probe"));
    waitForOutcome(service, seen);
    ASSERT_EQ(probes().size(), 1u);
    const auto request = probes()[0];
    EXPECT_FALSE(request.hasHeader("Authorization"));
    EXPECT_EQ(request.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(request.form, probeForm());
    EXPECT_EQ(service.results, std::vector<std::string>{R"({"code":200,"message":"ok"})"});
    // Looks at the full list and not just the outcomes: a success is announced through the result
    // handler, so "invoke" is all that is left here.
    EXPECT_EQ(seen.seen, std::vector<std::string>{"invoke"});
    EXPECT_FALSE(service.loading());
    EXPECT_TRUE(log.contains("SEND REQUEST TO URL : " + url("api/probe")));
    EXPECT_TRUE(log.contains("[NON-SSL] allow to send request immediately"));
}

// Each row of the token check whose action is to send at once.
TEST_F(ServiceBase, TokenStatesThatSendAtOnce) {
    // A row gives the stored pair, the Authorization header it must lead to and the log line that
    // shows which branch was taken.
    struct Case {
        const char* name;
        Token token;
        const char* authorization;
        const char* logLine;
    };
    // An access token expires only once its time is past: with expiry kNowS and the clock at kNowS
    // it still counts as alive. That second row also has a refresh token 600 seconds past its
    // time, which plays no part while the access token is alive. In the third row the empty access
    // token skips the expiry check, although both times are past, and leaves a bare "Bearer".
    const Case cases[] = {
        {"alive", {"at-1", kNowS + 60, "rt-1", kNowS + 600}, "Bearer at-1", "[SSL] Token alive"},
        {"access expiry equal to now", {"at-2", kNowS, "rt-2", kNowS - 600}, "Bearer at-2", "[SSL] Token alive"},
        {"empty access token, past expiries",
         {"", kNowS - 60, "rt-3", kNowS - 60},
         "Bearer",
         "[NON-SSL] allow to send request immediately"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        log.lines.clear();
        // The pair must be stored before the service is built, since the service reads it in its
        // constructor.
        storeToken(c.token);
        ProbeService service;
        Announcements seen(service);
        service.call(url("api/probe"));
        waitForOutcome(service, seen);
        ASSERT_EQ(probes().size(), 1u);
        EXPECT_EQ(probes()[0].header("Authorization"), c.authorization);
        EXPECT_EQ(probes()[0].form, probeForm());
        // None of these states may cause a refresh, not even the rows with an expired refresh
        // token.
        EXPECT_TRUE(refreshes().empty());
        EXPECT_EQ(service.results.size(), 1u);
        EXPECT_TRUE(seen.outcomes().empty());
        EXPECT_TRUE(log.contains(c.logLine));
    }
}

TEST_F(ServiceBase, CredentialsGoOnlyWhenBothAreGiven) {
    struct Case {
        const char* app_id;
        const char* app_secret;
        bool sent;
    };
    // One half of the credentials counts as none: "app-7" with an empty secret sends the plain
    // form, and neither field appears in it.
    for (const Case& c : {Case{"app-7", "s3cret", true}, Case{"app-7", "", false}, Case{"", "s3cret", false}}) {
        server.clearRequests();
        ProbeService service;
        Announcements seen(service);
        service.call(url("api/probe"), c.app_id, c.app_secret);
        waitForOutcome(service, seen);
        ASSERT_EQ(probes().size(), 1u);
        FormFields expected = probeForm();
        // The credentials belong at the front because FormFields keeps the sending order and is
        // compared element by element.
        if (c.sent) expected.insert(expected.begin(), {{"app_id", c.app_id}, {"app_secret", c.app_secret}});
        EXPECT_EQ(probes()[0].form, expected) << c.app_id << "/" << c.app_secret;
    }
}

// The access token is one second past its time while the refresh token has 100 seconds left, which
// is the state that leads to a refresh. The test follows the new pair into the request header, the
// database and the memory of the service.
TEST_F(ServiceBase, AnExpiredAccessTokenIsRefreshedOnceThenTheRequestCarriesTheNewOne) {
    serveRefresh("at-new", "rt-new", kNowS + 3600, kNowS + 86400);
    storeToken({"at-old", kNowS - 1, "rt-old", kNowS + 100});
    // The first argument is the database prefix, here none, and the second is the refresh address.
    ProbeService service("", url("refresh"));
    Announcements seen(service);
    std::vector<std::string> changed;
    service.addPropertyListener([&](const common::PropertyChange& c) { changed.push_back(c.property); });
    service.call(url("api/probe"));
    waitForOutcome(service, seen);

    ASSERT_EQ(refreshes().size(), 1u);
    const auto refresh = refreshes()[0];
    // The refresh is authorised with the expired access token, while the refresh token travels in
    // the form.
    EXPECT_EQ(refresh.header("Authorization"), "Bearer at-old");
    EXPECT_EQ(refresh.form, (FormFields{{"refresh_token", "rt-old"},
                                        {"mac_address", corelib::SystemData::UID()},
                                        {"platform", corelib::SystemData::OS()}}));
    ASSERT_EQ(probes().size(), 1u);
    EXPECT_EQ(probes()[0].header("Authorization"), "Bearer at-new");
    EXPECT_EQ(probes()[0].form, probeForm());
    EXPECT_EQ(server.requests().front().path, "/refresh");  // the refresh went first
    EXPECT_EQ(storedToken(), Token("at-new", kNowS + 3600, "rt-new", kNowS + 86400));
    // The copy in memory and the stored pair must be equal after a refresh. If they were not, this
    // service and one built later would send different tokens.
    EXPECT_EQ(service.token(), storedToken());
    EXPECT_EQ(service.results.size(), 1u);
    EXPECT_TRUE(seen.outcomes().empty());
    // The new pair is announced as a change of the property "token", so listeners learn of it
    // without asking.
    EXPECT_NE(std::find(changed.begin(), changed.end(), "token"), changed.end());
    EXPECT_TRUE(log.contains("[SSL] access token expired will try to refresh token"));
    EXPECT_TRUE(log.contains("REFRESH TOKEN URL : " + url("refresh")));
    // The log names the steps and the refresh address, but none of the four token strings, old or
    // new, may appear in it.
    expectNoSecretInLog({"at-old", "rt-old", "at-new", "rt-new"});
}

// With both times past no refresh can help, so the service signs out without asking the server.
// The text after "tokenExpired:" is empty because no server message exists.
TEST_F(ServiceBase, BothExpiredSendsNothingEmptiesEveryTableAndAnnouncesTokenExpired) {
    storeToken({"at-1", kNowS - 10, "rt-1", kNowS - 5});
    fillEveryTable();
    // Recording starts after the tables are filled, so the order compared below is that of the
    // sign-out. The order is part of the check and not just the set of tables.
    recordClearOrder();
    ProbeService service("", url("refresh"));
    Announcements seen(service);
    service.call(url("api/probe"));
    // The sign-out happens inside the call.
    EXPECT_EQ(seen.outcomes(), std::vector<std::string>{"tokenExpired:"});
    settle();
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_EQ(clearOrder(), clearedTables());
    for (const auto& table : clearedTables()) EXPECT_EQ(rowCount(table), 0) << table;
    // This table is not among the cleared ones, and its row has to survive a sign-out.
    EXPECT_EQ(rowCount("sr_push_notification_users"), 1);
    EXPECT_TRUE(log.contains("[SSL] refresh token expired clear data and kick off"));
    EXPECT_TRUE(log.contains("clearToken : true"));
    // The in-memory token is not changed by the clearing.
    EXPECT_EQ(service.token(), Token("at-1", kNowS - 10, "rt-1", kNowS - 5));
}

// Two databases are filled, one under the prefix "school" and one without a prefix. The expired
// service has the prefix, so its tables go to 0 rows while the others keep their 1.
TEST_F(ServiceBase, TheSignOutEmptiesTheDatabaseOfTheServicesPrefixOnly) {
    storeToken({"at-1", kNowS - 10, "rt-1", kNowS - 5}, "school");
    fillEveryTable("school");
    storeToken({"at-9", kNowS + 60, "rt-9", kNowS + 600});
    fillEveryTable();
    ProbeService service("school", url("refresh"));
    Announcements seen(service);
    service.call(url("api/probe"));
    EXPECT_EQ(seen.outcomes(), std::vector<std::string>{"tokenExpired:"});
    for (const auto& table : clearedTables()) {
        EXPECT_EQ(rowCount(table, "school"), 0) << table;
        EXPECT_EQ(rowCount(table), 1) << table;
    }
    // The sign-out empties tables and leaves the database file in place.
    EXPECT_TRUE(platform::files::exists(store / "school" / "core_db_2_5.db"));
}

// A refresh fault with each code, with and without soft validation.
TEST_F(ServiceBase, RefreshFaultsSignOutOrArePassedOn) {
    // The outcome is written as "fault:", the text and the code, or as "tokenExpired:" and the
    // text. A fault of the refresh keeps the server's code at the end, as in "fault:Error : 500 :
    // Down:500".
    struct Case {
        int status;
        const char* body;
        bool soft;
        std::string outcome;
    };
    // Soft validation changes 401 and 410 from a sign-out into a plain fault, while 419 signs out
    // either way. A 500, or a body that is no JSON, never signs out in these rows. The code may be
    // a number or a string: "419" in quotes acts like 419.
    const Case cases[] = {
        {401, R"({"code":401,"message":"Unknown token"})", false, "tokenExpired:Error : 401 : Unknown token"},
        {410, R"({"code":410,"message":"Gone"})", false, "tokenExpired:Error : 410 : Gone"},
        {419, R"({"code":"419","message":"Refresh token expired"})", false,
         "tokenExpired:Error : 419 : Refresh token expired"},
        {401, R"({"code":401,"message":"Unknown token"})", true, "fault:Error : 401 : Unknown token:401"},
        {410, R"({"code":410,"message":"Gone"})", true, "fault:Error : 410 : Gone:410"},
        {419, R"({"code":419,"message":"Refresh token expired"})", true,
         "tokenExpired:Error : 419 : Refresh token expired"},
        {500, R"({"code":500,"message":"Down"})", false, "fault:Error : 500 : Down:500"},
        {502, "<html>Bad gateway</html>", false, "fault:" + std::string(kConnectionError) + ":0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.body) + (c.soft ? " soft" : ""));
        server.clearRequests();
        server.reply("POST", "/refresh", Reply::json(c.body, c.status));
        // The flag sits on a shared locator, so it is set in each pass, also to false. Otherwise a
        // soft row would still govern the rows after it.
        corelib::CoreModelLocator::instance().set_isSoftValidateToken(c.soft);
        storeToken({"at-1", kNowS - 1, "rt-1", kNowS + 100});
        fillEveryTable();
        ProbeService service("", url("refresh"));
        Announcements seen(service);
        service.call(url("api/probe"));
        waitForOutcome(service, seen);
        EXPECT_EQ(refreshes().size(), 1u);
        // The request that waited for the refresh must not go out after the refresh has failed.
        EXPECT_TRUE(probes().empty());
        ASSERT_EQ(seen.outcomes(), std::vector<std::string>{c.outcome});
        // True when the outcome starts with "tokenExpired": rfind with position 0 looks for a
        // match at the start and nowhere else.
        const bool signedOut = seen.outcomes()[0].rfind("tokenExpired", 0) == 0;
        // The tables follow the outcome: a sign-out leaves 0 rows, and a passed-on fault leaves
        // the 1 row, so the user stays signed in.
        EXPECT_EQ(rowCount("sr_users"), signedOut ? 0 : 1);
        EXPECT_EQ(rowCount("sr_tokens"), signedOut ? 0 : 1);
    }
}

// The refresh reply rules: a code in a 200 reply is never a sign-out.
TEST_F(ServiceBase, RefreshRepliesOtherThanSuccessAreFaultsWithCodeZero) {
    // These replies have status 200, and the text differs from that of an HTTP fault: "Error 401 :
    // Unknown token" with code 0 here, "Error : 401 : Unknown token" with code 401 there.
    struct Case {
        const char* body;
        std::string outcome;
    };
    // A code other than 200 is reported with its message. Without a code, or with code 200 but no
    // complete and valid pair, the connection text is used. An empty refresh token, a null access
    // token, missing times or times that are no numbers each spoil the pair.
    const Case cases[] = {
        {R"({"code":401,"message":"Unknown token"})", "fault:Error 401 : Unknown token:0"},
        {R"({"code":"500","message":"Down"})", "fault:Error 500 : Down:0"},
        {R"({"message":"no code"})", std::string("fault:") + kConnectionError + ":0"},
        {"", std::string("fault:") + kConnectionError + ":0"},
        {"not json", std::string("fault:") + kConnectionError + ":0"},
        {R"({"code":200,"message":"no tokens"})", std::string("fault:") + kConnectionError + ":0"},
        // Part of a pair is no pair: the stored one, whose refresh token still works, stays.
        {R"({"code":200,"tokens":{}})", std::string("fault:") + kConnectionError + ":0"},
        {R"({"code":200,"tokens":{"access_token":"at-2","access_token_expired":1})", std::string("fault:") + kConnectionError + ":0"},
        {R"({"code":200,"tokens":{"access_token":"at-2","access_token_expired":1,"refresh_token":"",)"
         R"("refresh_token_expired":2}})",
         std::string("fault:") + kConnectionError + ":0"},
        {R"({"code":200,"tokens":{"access_token":null,"access_token_expired":1,"refresh_token":"rt-2",)"
         R"("refresh_token_expired":2}})",
         std::string("fault:") + kConnectionError + ":0"},
        {R"({"code":200,"tokens":{"access_token":"at-2","refresh_token":"rt-2"}})",
         std::string("fault:") + kConnectionError + ":0"},
        {R"({"code":200,"tokens":{"access_token":"at-2","access_token_expired":"NaN","refresh_token":"rt-2",)"
         R"("refresh_token_expired":"later"}})",
         std::string("fault:") + kConnectionError + ":0"},
        // A token that would add headers of its own (or is not ASCII) is no token.
        {R"({"code":200,"tokens":{"access_token":"at-2\r\nCookie: session=attacker","access_token_expired":1,)"
         R"("refresh_token":"rt-2","refresh_token_expired":2}})",
         std::string("fault:") + kConnectionError + ":0"},
        {R"({"code":200,"tokens":{"access_token":"at-2","access_token_expired":1,"refresh_token":"rt 2",)"
         R"("refresh_token_expired":2}})",
         std::string("fault:") + kConnectionError + ":0"},
        {R"({"code":200,"tokens":{"access_token":"at-\u00e9","access_token_expired":1,"refresh_token":"rt-2",)"
         R"("refresh_token_expired":2}})",
         std::string("fault:") + kConnectionError + ":0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        server.clearRequests();
        server.reply("POST", "/refresh", Reply::json(c.body));
        // Kept for the comparison at the end of the pass, which shows that a refused reply changes
        // nothing in the store.
        const Token old("at-1", kNowS - 1, "rt-1", kNowS + 100);
        storeToken(old);
        ProbeService service("", url("refresh"));
        Announcements seen(service);
        service.call(url("api/probe"));
        waitForOutcome(service, seen);
        EXPECT_EQ(seen.outcomes(), std::vector<std::string>{c.outcome});
        EXPECT_TRUE(probes().empty());
        EXPECT_EQ(storedToken(), old);
    }
}

// A stored pair (or one a caller set) whose token holds a line break would
// put headers of its own into the request: nothing is sent, neither the
// request nor a refresh, and the one outcome is a fault; the data stay.
TEST_F(ServiceBase, ATokenWithALineBreakIsNeverSent) {
    // Each row puts the line break where a different step would send it. The first has a live
    // access token, bound for the request itself. The other two have an expired one and so lead to
    // a refresh, which would send the refresh token in its form and the old access token in its
    // header.
    const Token cases[] = {
        {"at-1\r\nCookie: session=attacker", kNowS + 60, "rt-1", kNowS + 600},
        {"at-1", kNowS - 1, "rt-1\nX-Injected: yes", kNowS + 600},
        {"at-1\n", kNowS - 1, "rt-1", kNowS + 600},
    };
    for (const Token& token : cases) {
        SCOPED_TRACE(token.tkn_access_token + " / " + token.tkn_refresh_token);
        server.clearRequests();
        // A working refresh is on offer, so a request count of 0 shows that the service held back.
        serveRefresh();
        storeToken(token);
        fillEveryTable();
        ProbeService service("", url("refresh"));
        Announcements seen(service);
        service.call(url("api/probe"));
        waitForOutcome(service, seen);
        EXPECT_EQ(server.requestCount(), 0u);
        // The text is the one used for local storage trouble, with code 0, because no server was
        // asked.
        EXPECT_EQ(seen.outcomes(), std::vector<std::string>{"fault:Error : Cannot write local content.:0"});
        EXPECT_EQ(rowCount("sr_users"), 1);
        EXPECT_EQ(storedToken(), token);
    }
}

// The refresh itself succeeds here and the database refuses the new pair. The new token may not be
// used if it is not stored, and replacing the pair must not lose the old one, whose refresh token
// is good for another 100 seconds.
TEST_F(ServiceBase, ARefreshThatCannotStoreThePairKeepsTheOldOneAndSendsNothing) {
    serveRefresh();
    const Token old("at-1", kNowS - 1, "rt-1", kNowS + 100);
    storeToken(old);
    // Set after the old pair is stored, since that also needs an insert.
    refuseInserts("sr_tokens");
    ProbeService service("", url("refresh"));
    Announcements seen(service);
    service.call(url("api/probe"));
    waitForOutcome(service, seen);
    EXPECT_EQ(seen.outcomes(), std::vector<std::string>{"fault:Error : Cannot write local content.:0"});
    EXPECT_TRUE(probes().empty());
    EXPECT_EQ(storedToken(), old);
}

TEST_F(ServiceBase, ARefreshWithoutAStoredPairSendsNothingAndFails) {
    serveRefresh();
    ProbeService service("", url("refresh"));
    // The pair has a valid refresh token, yet a refresh needs a stored pair, and the database has
    // none.
    service.setToken(Token("at-mem", kNowS - 1, "rt-mem", kNowS + 100));  // held in memory only
    Announcements seen(service);
    service.call(url("api/probe"));
    // The failure is delivered later and not from within send(), unlike the sign-out of two
    // expired tokens.
    EXPECT_TRUE(seen.outcomes().empty());  // not inside the call
    waitForOutcome(service, seen);
    EXPECT_EQ(seen.outcomes(), std::vector<std::string>{"fault:" + std::string(kConnectionError) + ":0"});
    EXPECT_EQ(server.requestCount(), 0u);
}

// The forced check has no request of its own, so a finished refresh must not send anything. The
// second half proves that it leaves the service usable, whether the refresh worked or not.
TEST_F(ServiceBase, ForcedCheckRefreshesWithoutSendingAndALaterSendWorks) {
    struct Case {
        const char* name;
        Reply refresh;
    };
    const Case cases[] = {
        {"refresh succeeds", Reply::json(tokensJson("at-new", kNowS + 3600, "rt-new", kNowS + 86400))},
        {"refresh fails", Reply::json(R"({"code":500,"message":"Down"})", 500)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        server.reply("POST", "/refresh", c.refresh);
        storeToken({"at-1", kNowS - 1, "rt-1", kNowS + 100});
        ProbeService service("", url("refresh"));
        Announcements seen(service);
        service.forceCheckTokenExpired();
        settle();
        EXPECT_EQ(refreshes().size(), 1u);
        EXPECT_TRUE(probes().empty());
        EXPECT_TRUE(log.contains("forceCheckTokenExpired"));

        // The access token is still expired when the refresh failed, so the
        // next send refreshes again and then sends.
        serveRefresh();
        service.call(url("api/probe"));
        waitForOutcome(service, seen);
        ASSERT_EQ(probes().size(), 1u);
        EXPECT_EQ(probes()[0].form, probeForm());
        EXPECT_EQ(service.results.size(), 1u);
    }
}

// The forced check comes first and the request second, the reverse of the next test. The number of
// refreshes is not checked, as the dropped one may or may not have reached the server. What counts
// is one request, one result and no fault from the dropped refresh.
TEST_F(ServiceBase, ASendDuringARefreshEndsTheEarlierOneAndGivesOneOutcome) {
    serveRefresh();
    storeToken({"at-1", kNowS - 1, "rt-1", kNowS + 100});
    ProbeService service("", url("refresh"));
    Announcements seen(service);
    service.forceCheckTokenExpired();
    service.call(url("api/probe"));  // refreshes again: the first refresh is dropped
    waitForOutcome(service, seen);
    EXPECT_EQ(probes().size(), 1u);
    EXPECT_EQ(service.results.size(), 1u);
    EXPECT_TRUE(seen.outcomes().empty());
    EXPECT_EQ(probes().at(0).header("Authorization"), "Bearer at-new");
}

// A forced check while the refresh of a waiting request is out starts no
// refresh of its own: the one under way serves both, and the request is sent
// with its one outcome when it succeeds, or fails with it.
TEST_F(ServiceBase, AForcedCheckDuringTheRefreshOfARequestKeepsTheRequest) {
    // Both endings are tried, since the waiting request depends on the shared refresh for its
    // success as well as for its fault.
    for (const bool refreshSucceeds : {true, false}) {
        SCOPED_TRACE(refreshSucceeds ? "refresh succeeds" : "refresh fails");
        server.clearRequests();
        const auto gate = server.replyAfterGate(
            "POST", "/refresh",
            refreshSucceeds ? Reply::json(tokensJson("at-new", kNowS + 3600, "rt-new", kNowS + 86400))
                            : Reply::json(R"({"code":500,"message":"Refresh down"})", 500));
        storeToken({"at-1", kNowS - 1, "rt-1", kNowS + 100});
        ProbeService service("", url("refresh"));
        Announcements seen(service);
        service.call(url("api/probe"));
        // Waits until the refresh has arrived at the server and is held at the gate. The forced
        // check then surely falls into the time when a refresh is under way.
        ASSERT_TRUE(runUntil([&] { return gate->reached(); }));
        service.forceCheckTokenExpired();
        gate->open();
        waitForOutcome(service, seen);
        // A count of 1 shows that the forced check joined the refresh and did not start another.
        EXPECT_EQ(refreshes().size(), 1u);
        if (refreshSucceeds) {
            ASSERT_EQ(probes().size(), 1u);
            EXPECT_EQ(probes()[0].header("Authorization"), "Bearer at-new");
            EXPECT_EQ(service.results.size(), 1u);
            EXPECT_TRUE(seen.outcomes().empty());
        } else {
            EXPECT_TRUE(probes().empty());
            // The waiting request gets the fault of the refresh, with its text and code, and gets
            // it once.
            EXPECT_EQ(seen.outcomes(), std::vector<std::string>{"fault:Error : 500 : Refresh down:500"});
        }
    }
}

// Goes through the states that need no refresh. Each block builds its own service, because a
// service reads the stored pair at construction and would not see the next one. No state may reach
// the server, which is checked once at the end.
TEST_F(ServiceBase, ForcedCheckOfOtherStates) {
    {
        ProbeService service;  // no token: nothing at all
        Announcements seen(service);
        service.forceCheckTokenExpired();
        settle();
        EXPECT_TRUE(seen.seen.empty());
    }
    storeToken({"at-1", kNowS + 10, "rt-1", kNowS + 100});
    {
        ProbeService service;
        service.forceCheckTokenExpired();
        EXPECT_TRUE(log.contains("[SSL] Token alive"));
    }
    // A stored pair of empty tokens is not the same as no stored pair. It counts as a connection
    // without tokens, and its expiry times of 0 do not cause a sign-out.
    storeToken({"", 0, "", 0});
    {
        ProbeService service;
        // Cleared after the service is built, so the exact list below holds just the lines of the
        // forced check.
        log.lines.clear();
        service.forceCheckTokenExpired();
        EXPECT_EQ(log.lines, (std::vector<std::string>{"forceCheckTokenExpired", "[NON-SSL]"}));
    }
    storeToken({"at-1", kNowS - 10, "rt-1", kNowS - 1});
    fillEveryTable();
    {
        ProbeService service;
        Announcements seen(service);
        service.forceCheckTokenExpired();
        // Two expired tokens sign out here as they do in a send, and also inside the call.
        EXPECT_EQ(seen.outcomes(), std::vector<std::string>{"tokenExpired:"});
        EXPECT_EQ(rowCount("sr_users"), 0);
    }
    settle();
    EXPECT_EQ(server.requestCount(), 0u);
}

// By the local clock the token has 60 seconds left, so the request goes out, and it is the server
// that calls it expired. The 419 then leads to a refresh and a second send, and the caller sees
// just the final result.
TEST_F(ServiceBase, Fault419RefreshesAndSendsTheSameRecordAgainWithTheNewToken) {
    serveRefresh("at-new", "rt-new");
    storeToken({"at-1", kNowS + 60, "rt-1", kNowS + 600});
    int calls = 0;
    // The first request gets a 419 and later ones a 200, which makes the second send visible as a
    // separate answer.
    server.route("POST", "/api/probe", [&calls](const RecordedRequest&, Reply& r) {
        r = ++calls == 1 ? Reply::json(R"({"code":419,"message":"Access token expired"})", 419)
                         : Reply::json(R"({"code":200})");
    });
    ProbeService service("", url("refresh"));
    Announcements seen(service);
    service.call(url("api/probe"));
    waitForOutcome(service, seen);
    ASSERT_EQ(probes().size(), 2u);
    EXPECT_EQ(probes()[0].header("Authorization"), "Bearer at-1");
    EXPECT_EQ(probes()[1].header("Authorization"), "Bearer at-new");
    // The form must be the same in both sends. Only the header changes, from at-1 to at-new.
    EXPECT_EQ(probes()[1].form, probes()[0].form);
    EXPECT_EQ(refreshes().size(), 1u);
    EXPECT_EQ(service.results, std::vector<std::string>{R"({"code":200})"});
    EXPECT_TRUE(seen.outcomes().empty());
    EXPECT_TRUE(log.contains("serviceErrorEvent"));
}

// The request sent again after a 419 has its fault handled like the first:
// its caller always gets one outcome, and a second 419 is no refresh loop.
TEST_F(ServiceBase, TheFaultOfTheRequestSentAgainIsHandled) {
    // Holds the reply to the second send and the one outcome it must give. The first reply is a
    // 419 in each row.
    struct Case {
        Reply second;
        std::string outcome;
    };
    // A second 419 is reported like another fault of a request, as "Error 419 : Still expired"
    // with code 0, and does not start a new refresh.
    const Case cases[] = {
        {Reply::json(R"({"code":419,"message":"Still expired"})", 419), "fault:Error 419 : Still expired:0"},
        {Reply::json(R"({"code":500,"message":"Down"})", 500), "fault:Error 500 : Down:0"},
        {Reply::text("<html>oops</html>", 502), "fault:" + std::string(kConnectionError) + ":0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outcome);
        server.clearRequests();
        serveRefresh();
        storeToken({"at-1", kNowS + 60, "rt-1", kNowS + 600});
        int calls = 0;
        const Reply second = c.second;
        server.route("POST", "/api/probe", [&calls, second](const RecordedRequest&, Reply& r) {
            r = ++calls == 1 ? Reply::json(R"({"code":419,"message":"Access token expired"})", 419) : second;
        });
        ProbeService service("", url("refresh"));
        Announcements seen(service);
        service.call(url("api/probe"));
        waitForOutcome(service, seen);
        // Two requests and one refresh is the upper limit: a loop would show here as a larger
        // number.
        EXPECT_EQ(probes().size(), 2u);
        EXPECT_EQ(refreshes().size(), 1u);
        EXPECT_EQ(seen.outcomes(), std::vector<std::string>{c.outcome});
    }
}

TEST_F(ServiceBase, RequestFaultsWithoutAndWithCredentials) {
    // Covers faults of the request itself, as opposed to faults of the refresh. The rows differ in
    // the reply and in whether the call carried credentials.
    struct Case {
        const char* name;
        Reply reply;
        bool credentials;
        std::string outcome;
        // False in these rows: a 419 leads to a refresh only for a call without credentials, and
        // the 419 here has them.
        bool refreshed;
    };
    const std::string connection = "fault:" + std::string(kConnectionError) + ":0";
    // With credentials a 401 or 419 concerns the application and not the signed-in user, so it is
    // passed on as a fault. Without them a 401 signs out, and its text has the form "Error : 401 :
    // Bad token". A code of 0 counts as no code, so its message "zero" is dropped for the
    // connection text.
    const Case cases[] = {
        {"419 with credentials", Reply::json(R"({"code":419,"message":"Expired"})", 419), true,
         "fault:Error 419 : Expired:0", false},
        {"401 with credentials", Reply::json(R"({"code":401,"message":"Bad token"})", 401), true,
         "fault:Error 401 : Bad token:0", false},
        {"401 without credentials", Reply::json(R"({"code":401,"message":"Bad token"})", 401), false,
         "tokenExpired:Error : 401 : Bad token", false},
        {"500 without credentials", Reply::json(R"({"code":"500","message":"Down"})", 500), false,
         "fault:Error 500 : Down:0", false},
        {"HTML page", Reply::text("<html><body>Service Unavailable</body></html>", 503), false, connection, false},
        {"empty body", Reply::text("", 500), false, connection, false},
        {"code 0", Reply::json(R"({"code":0,"message":"zero"})", 500), false, connection, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        serveRefresh();
        server.reply("POST", "/api/probe", c.reply);
        storeToken({"at-1", kNowS + 60, "rt-1", kNowS + 600});
        fillEveryTable();
        ProbeService service("", url("refresh"));
        Announcements seen(service);
        service.call(url("api/probe"), c.credentials ? "app-7" : "", c.credentials ? "s3cret" : "");
        waitForOutcome(service, seen);
        EXPECT_EQ(seen.outcomes(), std::vector<std::string>{c.outcome});
        EXPECT_EQ(refreshes().size(), c.refreshed ? 1u : 0u);
        // Loading must end on a fault too, as the result handler that resets it on success does
        // not run.
        EXPECT_FALSE(service.loading());
        const bool signedOut = c.outcome.rfind("tokenExpired", 0) == 0;
        EXPECT_EQ(rowCount("sr_users"), signedOut ? 0 : 1);
    }
}

// A stored pair that cannot be read (a damaged or locked token table) is not
// "no token": a request sent without it would be refused with 401, and the
// forced sign-out would then empty the learner's whole core database.
TEST_F(ServiceBase, ATokenThatCannotBeReadSendsNothingAndKeepsTheData) {
    // The server would answer 401, which signs out a call without credentials. If the request went
    // out after all, the tables checked below would be emptied.
    server.reply("POST", "/api/probe", Reply::json(R"({"code":401,"message":"Bad token"})", 401));
    storeToken({"at-1", kNowS + 60, "rt-1", kNowS + 600});
    fillEveryTable();
    // Renaming the table makes the read of the pair fail while the other tables stay readable. It
    // is done before the service is built, because that is when the pair is read.
    execCoreSql("ALTER TABLE sr_tokens RENAME TO sr_tokens_unreadable");
    ProbeService service;
    Announcements seen(service);
    service.call(url("api/probe"));
    EXPECT_TRUE(seen.outcomes().empty());  // not inside the call
    waitForOutcome(service, seen);
    EXPECT_EQ(seen.outcomes(), std::vector<std::string>{"fault:Error : Cannot write local content.:0"});
    EXPECT_EQ(server.requestCount(), 0u);
    for (const char* table : {"sr_users", "sr_push_notification_log", "sr_zindra_notification", "settings"})
        EXPECT_EQ(rowCount(table), 1) << table;

    // A pair given to the service (a sign-in by token) is used as it is.
    server.clearRequests();
    server.reply("POST", "/api/probe", Reply::json(R"({"code":200,"message":"ok"})"));
    ProbeService given;
    // The token table is still unreadable at this point, so the header at-given can come from
    // nowhere but this call.
    given.setToken(Token("at-given", kNowS + 60, "rt-given", kNowS + 600));
    Announcements seenGiven(given);
    given.call(url("api/probe"));
    waitForOutcome(given, seenGiven);
    ASSERT_EQ(probes().size(), 1u);
    EXPECT_EQ(probes()[0].header("Authorization"), "Bearer at-given");
    EXPECT_TRUE(seenGiven.outcomes().empty());
}

// Nothing listens on the chosen port, so there is no reply and no status. The result is the same
// text and code 0 as for a reply that cannot be understood.
TEST_F(ServiceBase, ARefusedConnectionIsTheConnectionErrorText) {
    ProbeService service;
    Announcements seen(service);
    service.call("http://127.0.0.1:" + std::to_string(testing_support::LoopbackServer::unusedPort()) + "/api/probe");
    waitForOutcome(service, seen);
    EXPECT_EQ(seen.outcomes(), std::vector<std::string>{"fault:" + std::string(kConnectionError) + ":0"});
}

TEST_F(ServiceBase, InvokeSetsLoadingAndIsAnnouncedOnce) {
    // The gate holds back the reply, so the loading state can be looked at while the request is
    // surely still open.
    auto gate = server.replyAfterGate("POST", "/api/probe", Reply::json(R"({"code":200})"));
    ProbeService service;
    Announcements seen(service);
    std::vector<bool> loading;
    service.addPropertyListener([&](const common::PropertyChange& c) {
        // The type is read after the name is checked, since std::get throws when another property
        // carries a value of another type.
        if (c.property == "loading") loading.push_back(std::get<bool>(c.newValue));
    });
    service.call(url("api/probe"));
    ASSERT_TRUE(runUntil([&] { return gate->reached(); }));
    runUntil([&] { return service.loading(); });
    EXPECT_TRUE(service.loading());
    gate->open();
    runUntil([&] { return !service.results.empty(); });
    EXPECT_EQ(seen.seen, std::vector<std::string>{"invoke"});
    // Exactly one change each way: setting loading twice would add an entry and fail the
    // comparison.
    EXPECT_EQ(loading, (std::vector<bool>{true, false}));
}

// The address comes from the constructor argument, then from the locator, then is built from the
// account host. Each service in turn lacks one more of these sources, and every refresh reply is
// already expired so that another forced check refreshes again.
TEST_F(ServiceBase, TheRefreshAddressIsChosenOnceConstructorArgumentFirst) {
    auto& locator = corelib::CoreModelLocator::instance();
    server.reply("POST", "/locator-refresh", Reply::json(tokensJson("at-2", kNowS - 1, "rt-2", kNowS + 100)));
    serveRefresh("at-3", "rt-3", kNowS - 1, kNowS + 100);  // still expired: every send refreshes
    locator.set_REFRESH_TOKEN_URL(url("locator-refresh"));
    storeToken({"at-1", kNowS - 1, "rt-1", kNowS + 100});

    // The locator also has an address at this time, and the constructor argument wins over it.
    ProbeService given("", url("refresh"));
    given.forceCheckTokenExpired();
    settle();
    EXPECT_EQ(server.requestsTo("/refresh").size(), 1u);
    EXPECT_EQ(given.refreshTokenUrl(), url("refresh"));

    ProbeService fromLocator;
    fromLocator.forceCheckTokenExpired();
    settle();
    EXPECT_EQ(server.requestsTo("/locator-refresh").size(), 1u);
    // Changed after the service has used its address once. The next refresh must still go to the
    // old one, which raises its count from 1 to 2.
    locator.set_REFRESH_TOKEN_URL(url("refresh"));
    fromLocator.forceCheckTokenExpired();
    settle();
    EXPECT_EQ(server.requestsTo("/locator-refresh").size(), 2u);  // its address stays
    EXPECT_EQ(fromLocator.refreshTokenUrl(), url("locator-refresh"));

    // An empty locator address counts as none, so the last service falls back to the host, with
    // https and the fixed path.
    locator.set_REFRESH_TOKEN_URL("");
    locator.set_ACCOUNT_SERVER_HOST("accounts.example.test");
    ProbeService builtIn;
    builtIn.forceCheckTokenExpired();
    // Checked without settling, because the address and its log line are there as soon as the
    // check returns. The host need not answer.
    EXPECT_EQ(builtIn.refreshTokenUrl(),
              "https://accounts.example.test/authentication/authentication_api/refresh_token");
    EXPECT_TRUE(log.contains(
        "REFRESH TOKEN URL : https://accounts.example.test/authentication/authentication_api/refresh_token"));
}

// The pair in the database changes between the two constructions. The first service still sends
// at-1 although at-2 is stored by then, so code that stores a new pair itself must give it to
// existing services or build new ones.
TEST_F(ServiceBase, AServiceKeepsTheTokenItReadAtConstruction) {
    storeToken({"at-1", kNowS + 60, "rt-1", kNowS + 600});
    ProbeService early;
    storeToken({"at-2", kNowS + 60, "rt-2", kNowS + 600});
    ProbeService late;
    Announcements a(early), b(late);
    early.call(url("api/probe"));
    // The first call is finished before the second starts, which fixes the order of the recorded
    // requests compared below.
    waitForOutcome(early, a);
    late.call(url("api/probe"));
    waitForOutcome(late, b);
    ASSERT_EQ(probes().size(), 2u);
    EXPECT_EQ(probes()[0].header("Authorization"), "Bearer at-1");
    EXPECT_EQ(probes()[1].header("Authorization"), "Bearer at-2");
}

// The service goes away while the server still holds its reply. The reply is released afterwards,
// with nobody left to receive it, and must not reach the handlers of the destroyed service.
TEST_F(ServiceBase, DestroyingTheServiceMidRequestAnnouncesNothing) {
    auto gate = server.replyAfterGate("POST", "/api/probe", Reply::json(R"({"code":200})"));
    std::vector<std::string> seen;
    {
        ProbeService service;
        Announcements a(service);
        service.call(url("api/probe"));
        ASSERT_TRUE(runUntil([&] { return gate->reached(); }));
        // Copied out, because the recorder of the announcements ends with this block together with
        // the service.
        seen = a.outcomes();
    }
    // Opened after the block on purpose: opened earlier, the reply could arrive while the service
    // still exists.
    gate->open();
    settle();
    EXPECT_TRUE(seen.empty());
}

}  // namespace
}  // namespace corelib_testing
