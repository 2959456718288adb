// Account management and the API key request against a loopback content
// server: the request of each operation and every row of the reply rules.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ivracore/classes/APIKeyManager.h"
#include "ivracore/classes/AccountManager.h"
#include "ivracore/classes/IvraCoreConfig.h"
#include "ivracore/events/APIKeyEvent.h"
#include "ivracore/events/AccountEvent.h"
#include "platform/RunLoop.h"
#include "support/LogCapture.h"
#include "support/LoopbackServer.h"

using ivracore::AccountEvent;
using ivracore::AccountManager;
using ivracore::APIKeyEvent;
using ivracore::APIKeyManager;
using ivracore::IvraCoreConfig;
using testing_support::Reply;

namespace {

// Sends account operations and API key requests to a loopback server and checks the posted form as
// well as the event each reply turns into. The fixture points the shared configuration at the
// server before a test builds its AccountManager, which takes its base address at construction. A
// test then sets up a reply, makes the call and runs the loop until the listener has collected the
// event. The reply rules are kept as tables whose rows go through onlyEvent, which accepts exactly
// one announcement for each call.
constexpr const char* kPassword = "Sup3r-secret pw";
// Serves both as the credential expected in the posted forms and as a text that the captured log
// lines must not contain.
constexpr const char* kAppSecret = "app-s3cret";

class AccountReplies : public ::testing::Test {
protected:
    void SetUp() override {
        // A copy of the whole configuration, so TearDown can undo whatever a test changes, such as
        // the rotated credentials. The configuration is shared by the process, and without this
        // the changes would reach later tests.
        saved_ = IvraCoreConfig::instance();
        auto& config = IvraCoreConfig::instance();
        config.BASE_URL_API = server.baseUrl();
        config.APP_ID = "app-7";
        config.APP_SECRET = kAppSecret;
    }
    void TearDown() override { IvraCoreConfig::instance() = saved_; }

    // Subscribes to every type of the manager and collects what it announces.
    void listen(AccountManager& manager) {
        // Listening to all five types lets an event of the wrong type arrive and fail the type
        // check, instead of showing up only as a wait that ran out.
        for (const char* type : {AccountEvent::CREATE_ACCOUNT_RESULT, AccountEvent::VC_REQUEST_RESULT,
                                 AccountEvent::ACCOUNT_VERIFICATION_RESULT, AccountEvent::RESET_PASSWORD_RESULT,
                                 AccountEvent::CHANGE_PASSWORD_RESULT})
            manager.on<AccountEvent>(type, [this](const AccountEvent& e) { events.push_back(e); });
    }
    // count is the total size of events, not the number of new ones; a test that keeps earlier
    // events passes events.size() + 1.
    bool waitFor(size_t count) {
        return loop.runUntil([&] { return events.size() >= count; });
    }
    // Runs call and returns the one event it announces into seen; none when
    // nothing or more than one arrived.
    template <class E>
    std::optional<E> onlyEvent(std::vector<E>& seen, const std::function<void()>& call) {
        // seen has to be the list that the manager's listener fills. It is emptied first, or the
        // event of an earlier row would end the wait at once.
        seen.clear();
        call();
        if (!loop.runUntil([&] { return !seen.empty(); })) return std::nullopt;
        loop.runOnce();  // a second announcement would have arrived by now
        if (seen.size() != 1) return std::nullopt;
        return seen.front();
    }

    // The managers are locals of the test bodies, so they are gone before the server, the loop and
    // the event lists that their listeners write to.
    testing_support::LoopbackServer server;
    platform::RunLoop loop{platform::RunLoop::ClockKind::Manual};
    std::vector<AccountEvent> events;

private:
    IvraCoreConfig saved_;
};

using Call = std::function<void(AccountManager&)>;

// These calls are shared by the request test and the reply table. The request rows spell out the
// same arguments again, so a change here needs the same change there.
const Call kCreate = [](AccountManager& m) { m.createAccount("ann@example.com", kPassword, "Ann B"); };
// In a form body a bare plus sign reads as a space, so the number only comes back intact if the
// client escapes it.
const Call kCode = [](AccountManager& m) { m.requestVerificationCode("+66 81 234 5678"); };
const Call kVerify = [](AccountManager& m) { m.verifyUser("15", "0812345678"); };
const Call kReset = [](AccountManager& m) { m.resetPassword("ann@example.com"); };
// An unescaped & would end the field early. The id goes in as the number 15 and is expected in the
// form as the text "15".
const Call kChange = [](AccountManager& m) { m.changePassword(15, kPassword, "N3w & better"); };

TEST_F(AccountReplies, EachOperationPostsItsFieldsAfterTheCredentials) {
    struct Case {
        Call call;
        const char* path;
        platform::FormFields fields;
    };
    const Case cases[] = {
        {kCreate, "/user/user_api/create_user",
         {{"user_email", "ann@example.com"}, {"password", kPassword}, {"user_display_name", "Ann B"}}},
        {kCode, "/user/user_api/send_verification_code", {{"phone", "+66 81 234 5678"}}},
        {kVerify, "/user/user_api/verify_user", {{"user_id", "15"}, {"user_tel", "0812345678"}}},
        {kReset, "/user/user_api/request_reset_password", {{"user_email", "ann@example.com"}}},
        {kChange, "/user/user_api/change_password",
         {{"user_id", "15"}, {"current_password", kPassword}, {"new_password", "N3w & better"}}},
    };
    // One route answers all five paths with success, so a wrong path still gets a reply and is
    // caught by the path check below.
    server.routePrefix("POST", "/user/", [](const auto&, Reply& r) { r = Reply::json(R"({"code":200})"); });
    AccountManager manager;
    listen(manager);
    for (const auto& c : cases) {
        // Forgets the request of the previous row, so that the count of 1 covers this call alone.
        server.clearRequests();
        c.call(manager);
        // The events are not cleared between rows: with two collected already, this waits for the
        // third.
        ASSERT_TRUE(waitFor(events.size() + 1)) << c.path;
        ASSERT_EQ(server.requestCount(), 1u);
        const auto request = server.lastRequest();
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.path, c.path);
        EXPECT_EQ(request.header("Content-Type"), "application/x-www-form-urlencoded");
        // The whole form is compared, so an extra or missing field fails too. For the reset row
        // the expected form is app_id, app_secret, user_email.
        platform::FormFields expected = {{"app_id", "app-7"}, {"app_secret", kAppSecret}};
        expected.insert(expected.end(), c.fields.begin(), c.fields.end());
        EXPECT_EQ(request.form, expected) << c.path;
    }
}

TEST_F(AccountReplies, BaseAddressIsTakenAtConstructionCredentialsAtEachCall) {
    server.reply("POST", "/user/user_api/request_reset_password", Reply::json(R"({"code":200})"));
    AccountManager manager;
    listen(manager);
    auto& config = IvraCoreConfig::instance();
    // Nothing listens on this port. Had the manager read the address again at the call, it could
    // not connect and the status would be 0 instead of 1.
    config.BASE_URL_API = "http://127.0.0.1:" + std::to_string(testing_support::LoopbackServer::unusedPort()) + "/";
    config.APP_ID = "app-8";
    config.APP_SECRET = "rotated";
    manager.resetPassword("ann@example.com");
    ASSERT_TRUE(waitFor(1));
    EXPECT_EQ(events[0].status, 1u);
    EXPECT_EQ(server.lastRequest().field("app_id"), "app-8");
    EXPECT_EQ(server.lastRequest().field("app_secret"), "rotated");
}

TEST_F(AccountReplies, EveryReplyRule) {
    struct Case {
        const char* name;
        Call call;
        Reply reply;
        const char* type;
        unsigned status;
        // What the event must carry, which is not always the server's text. Create passes the
        // server's message on, and verify does so on success; reset and change use fixed texts,
        // and a code request leaves it empty.
        std::string message;
        // Held as a number, so the text "0917" arrives as 917. A failed reply gives 0 even if its
        // body has a code, as in "code: 400".
        int verificationCode;
        // True only for the HTTP failures of verify, reset and change. Create and code requests
        // fail without the line, and "verify: 400" announces the same words without logging them.
        bool logged;  // "Please try again" in the diagnostic log
    };
    const char* kTryAgain = "Please try again";
    // The HTTP status outranks the body: "create: HTTP 500" carries code 200 and still fails.
    // Otherwise 200 succeeds as a number or as text, even as "200.0". An empty object or a body
    // that is not JSON gives status 0 with an empty message, while another code can select a fixed
    // text: reset answers "Email not found." to both 404 and "204".
    const Case cases[] = {
        {"create: 200", kCreate, Reply::json(R"({"code":200,"message":"Account created"})"),
         AccountEvent::CREATE_ACCOUNT_RESULT, 1, "Account created", 0, false},
        {"create: text 200", kCreate, Reply::json(R"({"code":"200","message":"ok"})"),
         AccountEvent::CREATE_ACCOUNT_RESULT, 1, "ok", 0, false},
        {"create: text 200.0", kCreate, Reply::json(R"({"code":"200.0","message":"ok"})"),
         AccountEvent::CREATE_ACCOUNT_RESULT, 1, "ok", 0, false},
        {"create: 409", kCreate, Reply::json(R"({"code":409,"message":"Email already used"})"),
         AccountEvent::CREATE_ACCOUNT_RESULT, 0, "Email already used", 0, false},
        {"create: {}", kCreate, Reply::json("{}"), AccountEvent::CREATE_ACCOUNT_RESULT, 0, "", 0, false},
        {"create: not JSON", kCreate, Reply::text("<html>oops</html>"), AccountEvent::CREATE_ACCOUNT_RESULT, 0, "",
         0, false},
        {"create: HTTP 500", kCreate, Reply::json(R"({"code":200,"message":"x"})", 500),
         AccountEvent::CREATE_ACCOUNT_RESULT, 0, kTryAgain, 0, false},

        {"code: 200", kCode, Reply::json(R"({"code":200,"verification_code":4821,"message":"sent"})"),
         AccountEvent::VC_REQUEST_RESULT, 1, "", 4821, false},
        {"code: 200, code as text", kCode, Reply::json(R"({"code":200,"verification_code":"0917"})"),
         AccountEvent::VC_REQUEST_RESULT, 1, "", 917, false},
        {"code: 400", kCode, Reply::json(R"({"code":400,"verification_code":1,"message":"bad phone"})"),
         AccountEvent::VC_REQUEST_RESULT, 0, "", 0, false},
        {"code: HTTP 503", kCode, Reply::text("down", 503), AccountEvent::VC_REQUEST_RESULT, 0, "", 0, false},

        {"verify: 200", kVerify, Reply::json(R"({"code":200,"message":"Verified"})"),
         AccountEvent::ACCOUNT_VERIFICATION_RESULT, 1, "Verified", 0, false},
        {"verify: 400", kVerify, Reply::json(R"({"code":400,"message":"Wrong phone"})"),
         AccountEvent::ACCOUNT_VERIFICATION_RESULT, 0, kTryAgain, 0, false},
        {"verify: {}", kVerify, Reply::json("{}"), AccountEvent::ACCOUNT_VERIFICATION_RESULT, 0, "", 0, false},
        {"verify: HTTP 404", kVerify, Reply::text("", 404), AccountEvent::ACCOUNT_VERIFICATION_RESULT, 0, kTryAgain,
         0, true},

        {"reset: 200", kReset, Reply::json(R"({"code":200,"message":"mail sent"})"),
         AccountEvent::RESET_PASSWORD_RESULT, 1, "Password reseted, please check email inbox.", 0, false},
        {"reset: 404", kReset, Reply::json(R"({"code":404,"message":"no"})"), AccountEvent::RESET_PASSWORD_RESULT,
         0, "Email not found.", 0, false},
        {"reset: 204", kReset, Reply::json(R"({"code":"204"})"), AccountEvent::RESET_PASSWORD_RESULT, 0,
         "Email not found.", 0, false},
        {"reset: HTTP 500", kReset, Reply::text("", 500), AccountEvent::RESET_PASSWORD_RESULT, 0, kTryAgain, 0,
         true},

        {"change: 200", kChange, Reply::json(R"({"code":200,"message":"done"})"),
         AccountEvent::CHANGE_PASSWORD_RESULT, 1, "Password changed.", 0, false},
        {"change: 401", kChange, Reply::json(R"({"code":401,"message":"Token invalid"})"),
         AccountEvent::CHANGE_PASSWORD_RESULT, 0, "Wrong old password.", 0, false},
        {"change: not JSON", kChange, Reply::text("200"), AccountEvent::CHANGE_PASSWORD_RESULT, 0, "", 0, false},
        {"change: HTTP 502", kChange, Reply::text("bad gateway", 502), AccountEvent::CHANGE_PASSWORD_RESULT, 0,
         kTryAgain, 0, true},
    };
    testing_support::LogCapture log;
    AccountManager manager;
    listen(manager);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the route of the previous row, so only this row's reply can answer.
        server.clearRoutes();
        server.routePrefix("POST", "/user/", [reply = c.reply](const auto&, Reply& r) { r = reply; });
        // An earlier HTTP failure leaves its line behind: after "verify: HTTP 404" the row "reset:
        // 200" would otherwise find it and fail.
        log.lines.clear();
        const auto e = onlyEvent(events, [&] { c.call(manager); });
        ASSERT_TRUE(e);
        EXPECT_EQ(e->type, c.type);
        EXPECT_EQ(e->status, c.status);
        EXPECT_EQ(e->message, c.message);
        EXPECT_EQ(e->verification_code, c.verificationCode);
        // The event has fields for both, but they stay empty even for create, where the manager
        // was given a password.
        EXPECT_EQ(e->username, "");
        EXPECT_EQ(e->password, "");
        EXPECT_EQ(log.contains("Please try again"), c.logged);
        // Checked for each row, so the failure paths that write to the log are covered as well as
        // the successes.
        for (const auto& line : log.lines) {
            EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
            EXPECT_EQ(line.find(kAppSecret), std::string::npos) << line;
        }
    }
}

TEST_F(AccountReplies, RefusedConnectionIsAnHttpFailure) {
    // Has to be set before the manager is built, because a later change of the address has no
    // effect on it.
    IvraCoreConfig::instance().BASE_URL_API =
        "http://127.0.0.1:" + std::to_string(testing_support::LoopbackServer::unusedPort()) + "/";
    testing_support::LogCapture log;
    AccountManager manager;
    listen(manager);
    // With no HTTP reply at all, the event must match the row "change: HTTP 502": status 0 and the
    // same message.
    kChange(manager);
    ASSERT_TRUE(waitFor(1));
    EXPECT_EQ(events[0].type, AccountEvent::CHANGE_PASSWORD_RESULT);
    EXPECT_EQ(events[0].status, 0u);
    EXPECT_EQ(events[0].message, "Please try again");
    EXPECT_FALSE(log.contains(kPassword));
}

TEST_F(AccountReplies, CallsOfOneOperationEachAnnounceTheirOwnReply) {
    server.route("POST", "/user/user_api/send_verification_code", [](const auto& request, Reply& r) {
        // The code depends on the phone number, so each event can be traced to its own request.
        r = Reply::json(request.field("phone") == "1" ? R"({"code":200,"verification_code":11})"
                                                      : R"({"code":200,"verification_code":22})");
    });
    AccountManager manager;
    listen(manager);
    manager.requestVerificationCode("1");
    manager.requestVerificationCode("2");
    ASSERT_TRUE(waitFor(2));
    // Gives a surplus announcement the chance to arrive before the exact count is checked.
    loop.runOnce();
    ASSERT_EQ(events.size(), 2u);
    // The order of the two replies is left open, so the sum is compared: 11 + 22 = 33, while one
    // reply announced twice would give 22 or 44.
    EXPECT_EQ(events[0].verification_code + events[1].verification_code, 33);
}

// Takes over the server, the loop and onlyEvent, and adds a list of its own because key events are
// a separate type.
class APIKeyReplies : public AccountReplies {
protected:
    std::vector<APIKeyEvent> keyEvents;
};

TEST_F(APIKeyReplies, EveryReplyRule) {
    struct Case {
        const char* name;
        Reply reply;
        const char* type;
        unsigned status;
        std::string message, serviceUrl, key;
    };
    // Here success is the exact text "GOOGLE_API", not the number 200. In the second row the reply
    // does carry a key and an address, but without success only its message reaches the event.
    const Case cases[] = {
        {"GOOGLE_API",
         Reply::json(R"({"code":"GOOGLE_API","message":"ok","service_url":"https://maps.example/","key":"AIza-k"})"),
         APIKeyEvent::GET_KEY_RESULT, 1, "ok", "https://maps.example/", "AIza-k"},
        {"200 is not success", Reply::json(R"({"code":200,"message":"fine","key":"k","service_url":"u"})"),
         APIKeyEvent::GET_KEY_RESULT, 0, "fine", "", ""},
        {"code text is exact", Reply::json(R"({"code":"google_api","key":"k"})"), APIKeyEvent::GET_KEY_RESULT, 0,
         "", "", ""},
        {"{}", Reply::json("{}"), APIKeyEvent::GET_KEY_RESULT, 0, "", "", ""},
        {"not JSON", Reply::text("GOOGLE_API"), APIKeyEvent::GET_KEY_RESULT, 0, "", "", ""},
        {"HTTP 500", Reply::json(R"({"code":"GOOGLE_API","key":"k"})", 500), APIKeyEvent::GET_KEY_FAILED, 0,
         "Please try again", "", ""},
    };
    // This manager gets its address and credentials as arguments. "app-9" differs from the
    // configured "app-7", so the form check below shows which one was sent.
    APIKeyManager manager(server.url("api/"), "app-9", kAppSecret);
    // An HTTP failure has an event type of its own; without the second subscription the last row
    // would wait in vain.
    for (const char* type : {APIKeyEvent::GET_KEY_RESULT, APIKeyEvent::GET_KEY_FAILED})
        manager.on<APIKeyEvent>(type, [this](const APIKeyEvent& e) { keyEvents.push_back(e); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRoutes();
        server.clearRequests();
        // The path begins with the api/ of the address given to the constructor.
        server.reply("POST", "/api/zindra/zindra_api/get_keys", c.reply);
        const auto e = onlyEvent(keyEvents, [&] { manager.getKey(); });
        ASSERT_TRUE(e);
        EXPECT_EQ(e->type, c.type);
        EXPECT_EQ(e->status, c.status);
        EXPECT_EQ(e->message, c.message);
        EXPECT_EQ(e->service_url, c.serviceUrl);
        EXPECT_EQ(e->key, c.key);
        EXPECT_EQ(server.lastRequest().form,
                  (platform::FormFields{{"app_id", "app-9"}, {"app_secret", kAppSecret}}));
    }
}

}  // namespace
