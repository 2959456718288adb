// Sign-in against a loopback account server: the request of each call, the
// rows of the reply table (also the replies that used to end without any
// notification), storing the user and the token pair, the guest, the check
// of a signed-in user, sign-out, and the user's picture.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "ServiceFixture.h"
#include "classes/SystemData.h"
#include "classes/connectors/ConnecterToken.h"
#include "classes/connectors/ConnecterUser.h"
#include "classes/events/CheckLoginResultEvent.h"
#include "classes/events/LoginResultEvent.h"
#include "classes/services/ServiceLogin.h"
#include "platform/Files.h"
#include "platform/KeyStore.h"
#include "theme/MobileAppUI.h"
#include "theme/UIModelLocator.h"

namespace corelib_testing {
namespace {

using corelib::ServiceLogin;
using corelib::Token;
using corelib::User;
using nlohmann::json;
using platform::FormFields;

// The two connection texts differ by one blank after the colon: the password sign-in reports this
// one with two blanks, the Facebook sign-in and the login check the next one with a single blank.
// The tests compare whole strings, so spelling and spacing must match the service exactly.
constexpr const char* kLoginConnectionError = "Error :  Unknow error, Please check your internet connection.";
constexpr const char* kConnectionError = "Error : Unknow error, Please check your internet connection.";
// The blank and the ampersand have a meaning of their own in a form body, so the password arrives
// whole only if it is encoded on the way out.
constexpr const char* kPassword = "pa55 w&rd";
constexpr const char* kSecret = "app-s3cret";

// The flags come as different JSON types, the number 1, the text "0", true and 0, and the two
// dates in the ISO 8601 forms with and without separators, so one sign-in runs each of these
// conversions.
json userObject() {
    return {{"user_id", 7},
            {"username", "ann"},
            {"user_display_name", "Ann B"},
            {"user_email", "ann@example.com"},
            {"user_allow_email", 1},
            {"user_tel", "02 123"},
            {"user_mobile", "081 234"},
            {"user_is_blocked", "0"},
            {"user_registered", "2014-03-05T07:08:09Z"},
            {"user_last_visited", "20240601T093000Z"},
            {"user_activation", "1"},
            {"user_params", "{\"a\":1}"},
            {"user_thumbnail", ""},
            {"user_comment", "hello"},
            {"user_active", true},
            {"user_deleted", 0},
            {"user_first_fee", 12.5}};
}

// Expiry times are in seconds, while the fixture's clock is set in milliseconds. Both lie ahead of
// the fixed clock, by an hour and by a day, so the pair counts as valid during a test.
json tokensObject(const std::string& access = "at-7", const std::string& refresh = "rt-7") {
    return {{"access_token", access},
            {"access_token_expired", kNowS + 3600},
            {"refresh_token", refresh},
            {"refresh_token_expired", kNowS + 86400}};
}

// The groups and the tokens stand beside the user object, not inside it. The braced 3 and 7 become
// a JSON array because they are not pairs that begin with a name.
json signInReply() {
    return {{"code", 200},
            {"message", "ok"},
            {"user", userObject()},
            {"usergroups_id", {3, 7}},
            {"tokens", tokensObject()}};
}

// Collects the outcome of a call: the user of "result", or the announcements.
class LoginOutcome : public Announcements {
public:
    // The base class has already hooked up faults and invokes; this adds the result to the same
    // list, so the order across the three kinds is kept. The listeners on the service hold a
    // pointer to this object and are not taken off by the destructor, so it must live as long as
    // the service can still announce something.
    explicit LoginOutcome(ServiceLogin& service) : Announcements(service) {
        service.on<corelib::LoginResultEvent>(corelib::LoginResultEvent::RESULT,
                                              [this](const corelib::LoginResultEvent& e) {
                                                  users.push_back(e.user);
                                                  add("result");
                                              });
    }
    std::vector<User> users;
};

class SignIn : public ServiceFixture {
protected:
    // Signs in with the reply and returns what was announced.
    std::vector<std::string> signInWith(const Reply& reply, ServiceLogin& service, LoginOutcome& outcome) {
        // The reply has to be in place before the loop runs, since that is when the request
        // reaches the server.
        server.reply("POST", "/signin", reply);
        service.login("app-7", kSecret, "ann", kPassword, url("signin"));
        runUntil([&] { return !outcome.outcomes().empty(); });
        // Running on after the first outcome brings out a second announcement for the same call,
        // which would then make the returned list longer than the tests expect.
        settle();
        return outcome.outcomes();
    }
    // Uses a service of its own for the one call. The list is copied out before the collector and
    // the service go away.
    std::vector<std::string> signInWith(const Reply& reply) {
        ServiceLogin service;
        LoginOutcome outcome(service);
        return signInWith(reply, service, outcome);
    }
    // Reads through a new connecter each time, so a check rests on what was stored and not on an
    // object the service under test still holds.
    std::optional<User> storedUser() { return corelib::ConnecterUser().readUser(); }
};

TEST_F(SignIn, PostsTheCredentialsNamePasswordAndDevice) {
    ServiceLogin service;
    LoginOutcome outcome(service);
    signInWith(Reply::json(signInReply().dump()), service, outcome);
    ASSERT_EQ(server.requestsTo("/signin").size(), 1u);
    const auto request = server.requestsTo("/signin")[0];
    // The whole form is compared, so an extra field fails the test just as a missing one does.
    EXPECT_EQ(request.form, (FormFields{{"app_id", "app-7"},
                                        {"app_secret", kSecret},
                                        {"username", "ann"},
                                        {"password", kPassword},
                                        {"mac_address", corelib::SystemData::UID()},
                                        {"platform", corelib::SystemData::OS()}}));
    EXPECT_FALSE(request.hasHeader("Authorization"));
    EXPECT_EQ(outcome.seen, (std::vector<std::string>{"invoke", "result"}));
    // Covers both directions: the password and the app secret that were sent, and the two tokens
    // that came back in the reply.
    expectNoSecretInLog({kPassword, kSecret, "at-7", "rt-7"});
}

TEST_F(SignIn, StoresTheUserAndTheTokenPairAndAnnouncesTheUser) {
    ServiceLogin service;
    LoginOutcome outcome(service);
    // This must be an ASSERT: without a result the users list is empty and at(0) below would
    // throw.
    ASSERT_EQ(signInWith(Reply::json(signInReply().dump()), service, outcome), std::vector<std::string>{"result"});
    const User& announced = outcome.users.at(0);
    EXPECT_EQ(announced.user_id(), 7);
    EXPECT_EQ(announced.user_display_name(), "Ann B");
    EXPECT_TRUE(announced.user_allow_email());
    EXPECT_TRUE(announced.user_is_blocked());  // the text "0" is true
    EXPECT_FALSE(announced.user_deleted());
    // The reply gives whole seconds; the last 250 are the milliseconds of the fixed clock,
    // 1700000000250. The compact date below is read the same way, 1717234200 seconds plus the same
    // 250.
    EXPECT_EQ(announced.user_registered(), 1394003289250.0);  // 2014-03-05 07:08:09 UTC, with the present ms
    EXPECT_EQ(announced.user_last_visited(), 1717234200250.0);
    // The time of the last login is taken from the wall clock; the reply has no field for it.
    EXPECT_EQ(announced.user_last_login(), kNowMs);
    EXPECT_EQ(announced.user_first_fee(), 12.5);
    EXPECT_EQ(announced.usergroupsText(), "3,7");
    EXPECT_EQ(announced.user_usergroups_id(), (std::vector<std::string>{"3", "7"}));

    auto stored = storedUser();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->username(), "ann");
    // This date keeps its 250 milliseconds in the database, unlike the last login below, where
    // 1700000000250 is cut to 1700000000 seconds and comes back as 1700000000000.
    EXPECT_EQ(stored->user_registered(), 1394003289250.0);
    EXPECT_EQ(stored->usergroupsText(), "3,7");
    EXPECT_EQ(stored->user_mobile(), "");                   // never written
    EXPECT_EQ(stored->user_last_login(), 1700000000000.0);  // whole seconds times 1000
    // Comparing the optional with a Token also fails when nothing is stored, so no separate
    // has_value check is needed.
    EXPECT_EQ(storedToken(), Token("at-7", kNowS + 3600, "rt-7", kNowS + 86400));
    // The signing-in instance keeps the token it read at construction.
    EXPECT_TRUE(service.getLoggedInUser().has_value());
}

// Each row is one reply with the announcement it must lead to and whether a user is stored
// afterwards. Every reply must end in exactly one outcome, even an empty body or one that is not
// JSON.
TEST_F(SignIn, ReplyTable) {
    struct Case {
        const char* name;
        Reply reply;
        std::string outcome;
        bool stored;
    };
    json textCode = signInReply();
    textCode["code"] = "200";
    json noCode = signInReply();
    // Without a code the user object decides: this reply still signs in, while the next one, which
    // has neither, ends in the connection error.
    noCode.erase("code");
    json noCodeNoUser = {{"message", "odd"}};
    // The fault text is put together from the code and message in the body, "Error 403 : Wrong
    // password", while the code of the event itself stays 0.
    json failed = {{"code", 403}, {"message", "Wrong password"}};
    json withoutDates = signInReply();
    withoutDates["user"].erase("user_registered");
    withoutDates["user"]["user_last_visited"] = "undefined";
    // Tokens that would put headers of their own into later requests.
    json injectingAccess = signInReply();
    // One bad token turns the whole sign-in into a fault, and the user is not stored either,
    // although the rest of the reply is in order.
    injectingAccess["tokens"]["access_token"] = "at-7\r\nCookie: session=attacker";
    json injectingRefresh = signInReply();
    injectingRefresh["tokens"]["refresh_token"] = "rt-7\nX-Injected: yes";
    json blankInToken = signInReply();
    blankInToken["tokens"]["access_token"] = "at 7";
    const std::string loginError = std::string("fault:") + kLoginConnectionError + ":0";
    // The row without dates has to stay last, because the checks after the loop read the user that
    // it stored.
    const Case cases[] = {
        {"code 200 as a text", Reply::json(textCode.dump()), "result", true},
        {"another code", Reply::json(failed.dump()), "fault:Error 403 : Wrong password:0", false},
        {"no code, a status, a user", Reply::json(noCode.dump()), "result", true},
        {"no code, no user", Reply::json(noCodeNoUser.dump()), loginError, false},
        {"empty body", Reply::json(""), loginError, false},
        {"not JSON", Reply::text("<html>maintenance</html>"), loginError, false},
        {"an access token with a line break", Reply::json(injectingAccess.dump()), loginError, false},
        {"a refresh token with a line break", Reply::json(injectingRefresh.dump()), loginError, false},
        {"a token with a blank", Reply::json(blankInToken.dump()), loginError, false},
        {"dates missing or undefined", Reply::json(withoutDates.dump()), "result", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceLogin service;
        // Removes the user a former row stored; otherwise a row that expects nothing stored would
        // find the user of the row before it.
        service.logout();
        EXPECT_EQ(signInWith(c.reply), std::vector<std::string>{c.outcome});
        EXPECT_EQ(storedUser().has_value(), c.stored);
    }
    auto stored = storedUser();
    ASSERT_TRUE(stored.has_value());
    // A missing date and the text "undefined" both end as a plain 0, without the milliseconds of
    // the clock that a readable date gets.
    EXPECT_EQ(stored->user_registered(), 0.0);
    EXPECT_EQ(stored->user_last_visited(), 0.0);
}

// Tokens and groups are optional: the sign-in still succeeds, the group text is empty and no pair
// is stored.
TEST_F(SignIn, AReplyWithoutTokensStoresTheUserOnly) {
    json reply = signInReply();
    reply.erase("tokens");
    reply.erase("usergroups_id");
    EXPECT_EQ(signInWith(Reply::json(reply.dump())), std::vector<std::string>{"result"});
    ASSERT_TRUE(storedUser().has_value());
    EXPECT_EQ(storedUser()->usergroupsText(), "");
    EXPECT_FALSE(storedToken().has_value());
}

TEST_F(SignIn, StorageFailuresLeaveNothingStored) {
    refuseInserts("sr_users");
    EXPECT_EQ(signInWith(Reply::json(signInReply().dump())),
              std::vector<std::string>{"fault:Error : Cannot write local content.:0"});
    EXPECT_FALSE(storedUser().has_value());
    EXPECT_FALSE(storedToken().has_value());

    // The first trigger must go, or the sign-in would fail at the user again and never reach the
    // insert of the tokens. This time the user can be written, so its absence below shows that it
    // is taken back together with the pair.
    execCoreSql("DROP TRIGGER refuse_sr_users");
    refuseInserts("sr_tokens");
    EXPECT_EQ(signInWith(Reply::json(signInReply().dump())),
              std::vector<std::string>{"fault:Error : Cannot write local content.:0"});
    EXPECT_FALSE(storedUser().has_value());  // never stored
    EXPECT_FALSE(storedToken().has_value());
}

TEST_F(SignIn, AStoreThatFailsKeepsTheEarlierUserWithItsPair) {
    // The user and the pair are written in one transaction: a pair that
    // cannot be stored (or a process killed between the two) never leaves
    // a user without tokens, nor the earlier pair under a new user.
    storeToken({"at-old", kNowS + 60, "rt-old", kNowS + 600});
    // The earlier pair still has 60 and 600 seconds left on the fixed clock, so login goes on to
    // send its request and the failure arises in the store, not before.
    ASSERT_TRUE(corelib::ConnecterUser().insertUser(User(5, "bob")));
    refuseInserts("sr_tokens");
    EXPECT_EQ(signInWith(Reply::json(signInReply().dump())),
              std::vector<std::string>{"fault:Error : Cannot write local content.:0"});
    ASSERT_TRUE(storedUser().has_value());
    EXPECT_EQ(storedUser()->username(), "bob");
    ASSERT_TRUE(storedToken().has_value());
    EXPECT_EQ(storedToken()->tkn_access_token, "at-old");
}

TEST_F(SignIn, AnExpiredSessionSignsOutBeforeTheSignInIsSent) {
    storeToken({"at-1", kNowS - 10, "rt-1", kNowS - 1});
    fillEveryTable();
    // The service reads the stored token when it is constructed, so the expired pair has to be in
    // place first. Its refresh token ran out a second ago, so a refresh is no way out.
    ServiceLogin service;
    LoginOutcome outcome(service);
    service.login("app-7", kSecret, "ann", kPassword, url("signin"));
    // Checked before the loop runs: the expiry is announced inside login itself. It comes from the
    // shared settings and not from the service, and its message is empty, so nothing follows the
    // colon.
    EXPECT_EQ(outcome.outcomes(), std::vector<std::string>{"tokenExpired:"});
    settle();
    // Even after the loop has run everything left, no request was made; the sign-in is dropped,
    // not put off.
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_EQ(rowCount("sr_users"), 0);
}

TEST_F(SignIn, FacebookSignInPostsItsFieldsAndHasTheOneBlankConnectionText) {
    ServiceLogin service;
    LoginOutcome outcome(service);
    // The reply has neither a code nor a user, which leads to the connection fault. The first two
    // arguments of the call are empty, and the expected form has no app_id or app_secret.
    server.reply("POST", "/facebook", Reply::json(R"({"message":"nothing"})"));
    service.loginByFacebook("", "", "fb-99", "Ann B", "ann@example.com", url("facebook"));
    runUntil([&] { return !outcome.outcomes().empty(); });
    EXPECT_EQ(outcome.outcomes(), std::vector<std::string>{"fault:" + std::string(kConnectionError) + ":0"});
    ASSERT_EQ(server.requestsTo("/facebook").size(), 1u);
    EXPECT_EQ(server.requestsTo("/facebook")[0].form, (FormFields{{"user_display_name", "Ann B"},
                                                                  {"facebook_id", "fb-99"},
                                                                  {"user_email", "ann@example.com"},
                                                                  {"mac_address", corelib::SystemData::UID()},
                                                                  {"platform", corelib::SystemData::OS()}}));
    server.reply("POST", "/facebook", Reply::json(signInReply().dump()));
    service.loginByFacebook("", "", "fb-99", "Ann B", "ann@example.com", url("facebook"));
    // Waits for a user and not for an outcome, because the list still holds the fault of the first
    // call and the wait would end at once.
    runUntil([&] { return outcome.users.size() == 1; });
    EXPECT_EQ(outcome.users.at(0).username(), "ann");
}

TEST_F(SignIn, GuestIsStoredAndAnnouncedAtOnceLeavingTheTokens) {
    // Takes the place of the fixture's clock, which stands 250 milliseconds later, so the guest's
    // name and registration time end in whole seconds. The token times still count from kNowS.
    platform::WallClock::Fixed at(1700000000000.0);
    storeToken({"at-1", kNowS + 60, "rt-1", kNowS + 600});
    ServiceLogin service;
    LoginOutcome outcome(service);
    service.loginAsGuest();
    ASSERT_EQ(outcome.seen, std::vector<std::string>{"result"});  // inside the call
    const User& guest = outcome.users.at(0);
    EXPECT_EQ(guest.user_id(), 0);
    EXPECT_EQ(guest.username(), "guest1700000000000");
    EXPECT_EQ(guest.user_display_name(), "Guest");
    EXPECT_TRUE(guest.user_active());
    EXPECT_EQ(guest.user_registered(), 1700000000000.0);
    EXPECT_EQ(storedUser()->username(), "guest1700000000000");
    // The guest replaces the stored user but leaves the pair of the earlier session as it was.
    EXPECT_EQ(storedToken(), Token("at-1", kNowS + 60, "rt-1", kNowS + 600));
    EXPECT_EQ(server.requestCount(), 0u);

    refuseInserts("sr_users");
    // A new collector, since the first already holds the result of the first call and would report
    // both.
    LoginOutcome again(service);
    service.loginAsGuest();
    EXPECT_EQ(again.outcomes(), std::vector<std::string>{"fault:Error : Cannot write local content.:0"});
}

TEST_F(SignIn, CheckAnswersActiveOrAFaultBuiltFromStatusCode) {
    struct Case {
        const char* body;
        std::string outcome;
    };
    // An inactive user is a normal answer, not a fault. The code and the active flag may come as
    // texts, "200" and "1". In the third row the fault shows statusCode, E-42, and not the code
    // 500 that marks the failure.
    const Case cases[] = {
        {R"({"code":200,"active":false})", "active:false"},
        {R"({"code":"200","active":"1"})", "active:true"},
        {R"({"code":500,"statusCode":"E-42","message":"Broken"})", "fault:Error : E-42 : Broken:0"},
        {R"({"message":"no code"})", "fault:" + std::string(kConnectionError) + ":0"},
        {"", "fault:" + std::string(kConnectionError) + ":0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // Requests are cleared for each row, so the count of one below speaks for this call alone.
        server.clearRequests();
        server.reply("POST", "/check", Reply::json(c.body));
        ServiceLogin service;
        Announcements seen(service);
        // The collector knows nothing of this event, so the test adds the answer to the same list,
        // where the wait below can see it.
        service.on<corelib::CheckLoginResultEvent>(
            corelib::CheckLoginResultEvent::RESULT,
            [&](const corelib::CheckLoginResultEvent& e) { seen.add(e.active ? "active:true" : "active:false"); });
        service.checkLogin("app-7", kSecret, 7, url("check"));
        runUntil([&] { return !seen.outcomes().empty(); });
        EXPECT_EQ(seen.outcomes(), std::vector<std::string>{c.outcome});
        ASSERT_EQ(server.requestCount(), 1u);
        EXPECT_EQ(server.lastRequest().form, (FormFields{{"app_id", "app-7"},
                                                         {"app_secret", kSecret},
                                                         {"user_id", "7"},
                                                         {"mac_address", corelib::SystemData::UID()},
                                                         {"platform", corelib::SystemData::OS()}}));
    }
}

TEST_F(SignIn, LogoutEmptiesEverythingAndActivationMarksTheStoredUser) {
    EXPECT_EQ(signInWith(Reply::json(signInReply().dump())), std::vector<std::string>{"result"});
    ServiceLogin service;
    // The call also returns true for an id that is not stored, so its result does not tell whether
    // a row was changed.
    EXPECT_TRUE(service.updateActivation(99));  // not stored: nothing changes
    EXPECT_EQ(storedUser()->user_activation(), "1");
    EXPECT_TRUE(service.updateActivation(7));
    EXPECT_EQ(storedUser()->user_activation(), "true");

    // The order is read from the deletes that the triggers write down, so each table needs a row
    // before the sign-out; an empty one would be missing from clearOrder.
    fillEveryTable();
    recordClearOrder();
    service.logout();
    EXPECT_EQ(clearOrder(), clearedTables());
    EXPECT_FALSE(service.getLoggedInUser().has_value());
    // This table is not among the ten that a sign-out empties, so the row that fillEveryTable put
    // in it stays.
    EXPECT_EQ(rowCount("sr_push_notification_users"), 1);
    EXPECT_FALSE(corelib::ConnecterToken().getToken().has_value());
    settle();
    EXPECT_EQ(server.requestsTo("/signin").size(), 1u);  // nothing sent by the sign-out
}

class UserPictureDownload : public SignIn {
protected:
    void TearDown() override {
        // The theme belongs to a shared object that outlives the test, so a change made in one
        // test would reach the next one's sticker names.
        theme::UIModelLocator::instance().theme = theme::MobileAppUI::THEME_DEFAULT;
        SignIn::TearDown();
    }
    // Signs in as a user whose picture is thumbnail, with the loopback
    // server's /dastro/ as the picture base, and lets the download end.
    User signInWithPicture(const std::string& thumbnail) {
        json reply = signInReply();
        reply["user"]["user_thumbnail"] = thumbnail;
        server.reply("POST", "/signin", Reply::json(reply.dump()));
        ServiceLogin service;
        LoginOutcome outcome(service);
        // The last argument is the picture base. The thumbnail is appended to it, so users/7.png
        // is asked for as /dastro/users/7.png.
        service.login("app-7", kSecret, "ann", kPassword, url("signin"), url("dastro/"));
        runUntil([&] { return !outcome.outcomes().empty(); });
        // The sign-in may be announced while the picture is still loading; the files can be
        // checked only after the loop has run out.
        settle();
        EXPECT_EQ(outcome.outcomes(), std::vector<std::string>{"result"});
        // Calling front on an empty list is undefined, so a failed sign-in returns an empty user
        // and the expectation above reports the failure.
        return outcome.users.empty() ? User() : outcome.users.front();
    }
};

TEST_F(UserPictureDownload, ThePictureIsFetchedFromTheRememberedBaseIntoTheStorageRoot) {
    server.serveBytes("/dastro/users/7.png", std::string(5000, 'p'));
    platform::files::createDirectories(store / "users");
    platform::files::writeFile(store / "users" / "7.png", "old picture, longer than nothing");
    User user = signInWithPicture("users/7.png");
    ASSERT_EQ(server.requestsTo("/dastro/users/7.png").size(), 1u);
    // The range starts at byte 0, so the old file on disk is not mistaken for the beginning of the
    // new picture.
    EXPECT_EQ(server.requestsTo("/dastro/users/7.png")[0].header("Range"), "bytes=0-");
    EXPECT_EQ(platform::files::readFile(store / "users" / "7.png"), std::string(5000, 'p'));
    EXPECT_EQ(platform::files::list(store / "users"), std::vector<std::string>{"7.png"});
    EXPECT_EQ(user.getUserThumbnailImageURL().file, store / "users" / "7.png");
    EXPECT_TRUE(log.contains(store.path().string()));
}

TEST_F(UserPictureDownload, TwoSignInsAtOnceLeaveOneWholePicture) {
    std::string picture;
    // The letters run from a to z over and over, so a file mixed from two downloads or cut short
    // differs from the original; a single repeated letter would hide misplaced parts.
    for (int i = 0; i < 40000; ++i) picture += static_cast<char>('a' + i % 26);
    server.serveBytes("/dastro/users/7.png", picture);
    json reply = signInReply();
    reply["user"]["user_thumbnail"] = "users/7.png";
    server.reply("POST", "/signin", Reply::json(reply.dump()));
    ServiceLogin first, second;
    LoginOutcome a(first), b(second);
    first.login("app-7", kSecret, "ann", kPassword, url("signin"), url("dastro/"));
    // The second call is made before the loop runs, so both sign-ins are under way together and
    // write to the same target. Each fetches the picture for itself, and the folder must end with
    // one whole file and no leftovers.
    second.login("app-7", kSecret, "ann", kPassword, url("signin"), url("dastro/"));
    runUntil([&] { return !a.outcomes().empty() && !b.outcomes().empty(); });
    settle();
    EXPECT_EQ(server.requestsTo("/dastro/users/7.png").size(), 2u);
    EXPECT_EQ(platform::files::readFile(store / "users" / "7.png"), picture);
    EXPECT_EQ(platform::files::list(store / "users"), std::vector<std::string>{"7.png"});
}

TEST_F(UserPictureDownload, ANameThatWouldLeaveTheStorageRootIsNeverFetchedNorDeleted) {
    // The file lies next to the storage folder and carries its name in front, so ../ and the file
    // name, taken from the storage root, lead exactly to it.
    const auto victim = store.path().parent_path() / (store.path().filename().string() + "-victim.png");
    platform::files::writeFile(victim, "keep me");
    // Any GET would be answered with x, so a fetch would show as a second request and could change
    // the file.
    server.routePrefix("GET", "/", [](const RecordedRequest&, Reply& r) { r = Reply::bytes("x"); });
    User user = signInWithPicture("../" + victim.filename().string());
    EXPECT_EQ(server.requestCount(), 1u);  // the sign-in only
    EXPECT_EQ(platform::files::readFile(victim), "keep me");
    // The file lies outside the storage folder, so the test has to remove it itself.
    platform::files::remove(victim);
    EXPECT_EQ(user.getUserThumbnailImageURL().url(), "sticker:ORB_NO_PHOTO");
}

// Names that would replace the core library's own files: its folders, the
// key store (whose salt entry keys a password-protected database), hidden
// and temporary files.
TEST_F(UserPictureDownload, APictureNamedLikeTheLibrarysFilesIsNeverFetchedAndTheSignInStays) {
    server.routePrefix("GET", "/", [](const RecordedRequest&, Reply& r) { r = Reply::bytes("not a database"); });
    const std::string id = corelib::SystemData::UID();
    platform::keystore::setItem("EncryptedDBSalt::some database", "the salt");
    // The name of the entry on disk need not be its key, so it is taken from the folder listing to
    // let one of the names below point at the real file.
    const std::vector<std::string> keystoreEntries = platform::files::list(store / ".keystore");
    ASSERT_EQ(keystoreEntries.size(), 1u);
    platform::files::createDirectories(store / "users");
    platform::files::writeFile(store / "users" / ".hidden.png", "hidden");
    // The first two names lie in the orbenta folder without a dot; the other six each have a part
    // that begins with one. Both kinds must be refused, whether the file exists or not.
    const std::vector<std::string> names = {"orbenta", "orbenta/core_db_2_5.db", "orbenta/.UID",
                                            ".keystore/" + keystoreEntries[0], ".keystore", "users/.hidden.png",
                                            ".cache/7.png", "users/.7.png.partial"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        server.clearRequests();
        User user = signInWithPicture(name);
        EXPECT_EQ(server.requestCount(), 1u);  // the sign-in only
        // A new service has to find the user again, which shows that the core database can still
        // be read after the refused name.
        ASSERT_TRUE(ServiceLogin().getLoggedInUser().has_value());
        EXPECT_EQ(ServiceLogin().getLoggedInUser()->username(), user.username());
        EXPECT_TRUE(storedToken().has_value());
        EXPECT_EQ(platform::files::readFile(store / corelib::SystemData::UID_FILE), id);
        EXPECT_EQ(platform::keystore::getItem("EncryptedDBSalt::some database"), "the salt");
        EXPECT_EQ(platform::files::readFile(store / "users" / ".hidden.png"), "hidden");
        EXPECT_EQ(user.getUserThumbnailImageURL().url(), "sticker:ORB_NO_PHOTO");
    }
}

// The old picture goes only when a whole new one replaces it: a download
// that fails (an error status, a refused connection) leaves it as it was.
TEST_F(UserPictureDownload, AFailedDownloadKeepsTheOldPicture) {
    server.reply("GET", "/dastro/users/7.png", Reply::text("missing", 404));
    platform::files::createDirectories(store / "users");
    platform::files::writeFile(store / "users" / "7.png", "old picture");
    User user = signInWithPicture("users/7.png");
    EXPECT_EQ(server.requestsTo("/dastro/users/7.png").size(), 1u);
    EXPECT_EQ(platform::files::readFile(store / "users" / "7.png"), "old picture");
    EXPECT_EQ(platform::files::list(store / "users"), std::vector<std::string>{"7.png"});
    // A failed download does not take the picture away from the user: the old file is still there
    // and is the one shown.
    EXPECT_EQ(user.getUserThumbnailImageURL().file, store / "users" / "7.png");
}

TEST_F(UserPictureDownload, AFailedDownloadLeavesTheNoPhotoSticker) {
    server.reply("GET", "/dastro/users/7.png", Reply::text("missing", 404));
    User user = signInWithPicture("users/7.png");
    EXPECT_EQ(server.requestsTo("/dastro/users/7.png").size(), 1u);
    EXPECT_EQ(platform::files::list(store / "users"), std::vector<std::string>{});  // no temporary file either
    // Set after the download has failed: the sticker is picked when the URL is asked for, by the
    // theme in force at that moment, so the prefix is TMS here and ORB under the default theme.
    theme::UIModelLocator::instance().theme = theme::MobileAppUI::THEME_TAMSEL;
    EXPECT_EQ(user.getUserThumbnailImageURL().url(), "sticker:TMS_NO_PHOTO");
}

}  // namespace
}  // namespace corelib_testing
