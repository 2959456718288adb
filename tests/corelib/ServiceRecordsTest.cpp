// The records of the web services: the token status, the request records and
// their forms, the reading of account-server replies, the user record with
// its groups and picture, the attached records, and the shared settings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "classes/CoreModelLocator.h"
#include "classes/models/ClassLevel.h"
#include "classes/models/KorState.h"
#include "classes/models/Major.h"
#include "classes/models/School.h"
#include "classes/models/Token.h"
#include "classes/models/User.h"
#include "classes/parameters/RefreshTokenParameter.h"
#include "classes/parameters/ServiceFacebookLoginParameter.h"
#include "classes/parameters/ServiceLoginCheckParameter.h"
#include "classes/parameters/ServiceLoginParameter.h"
#include "classes/parameters/ServiceSignInByTokenParameter.h"
#include "classes/parameters/ServiceValidateTVUUserParameter.h"
#include "classes/services/ServiceReply.h"
#include "theme/MobileAppUI.h"
#include "theme/UIModelLocator.h"
#include "platform/Files.h"
#include "platform/WallClock.h"
#include "support/TempDir.h"

namespace {

using corelib::ServiceReply;
using corelib::Token;
using corelib::User;
using platform::FormFields;

// Each case is judged twice, by the clock and at a given instant, so status() and statusAt() must
// agree at the borders. An expiry equal to now has not passed yet: access at now gives ALIVE, even
// with the refresh expiry 100 seconds behind, and refresh at now with access at now - 1 gives
// ALLOW_REFRESH. An empty access token gives EMPTY whatever the expiries say.
TEST(TokenStatus, ComparesStrictlyWithTheWallClock) {
    // The half second catches a comparison in whole seconds: now - 0.001 is 1700000000.499, which
    // cut to seconds equals now cut to seconds, and the token would pass for ALIVE instead of
    // ALLOW_REFRESH.
    const double now = 1700000000.5;  // seconds, with a fraction
    struct Case {
        const char* name;
        Token token;
        int status;
    };
    const Case cases[] = {
        {"both ahead", {"a", now + 1, "r", now + 100}, Token::ALIVE},
        {"access expiry equal to now", {"a", now, "r", now - 100}, Token::ALIVE},
        {"access behind by a fraction", {"a", now - 0.001, "r", now + 100}, Token::ALLOW_REFRESH},
        {"refresh expiry equal to now", {"a", now - 1, "r", now}, Token::ALLOW_REFRESH},
        {"both behind", {"a", now - 1, "r", now - 0.25}, Token::EXPIRED},
        {"empty access token, past expiries", {"", now - 10, "r", now - 10}, Token::EMPTY},
        {"empty access token, future expiries", {"", now + 10, "r", now + 10}, Token::EMPTY},
    };
    // The clock is set in milliseconds while the expiries are in seconds, hence the factor:
    // 1700000000.5 becomes 1700000000500. It has to stand before the loop because status() takes
    // no instant of its own.
    platform::WallClock::Fixed clock(now * 1000);
    for (const auto& c : cases) {
        EXPECT_EQ(c.token.status(), c.status) << c.name;
        EXPECT_EQ(c.token.statusAt(now), c.status) << c.name;
    }
    EXPECT_STREQ(Token::statusName(Token::ALLOW_REFRESH), "ALLOW_REFRESH");
    EXPECT_STREQ(Token::statusName(Token::EXPIRED), "EXPIRED");
    EXPECT_STREQ(Token::statusName(Token::ALIVE), "ALIVE");
    EXPECT_STREQ(Token::statusName(Token::EMPTY), "EMPTY");
}

// The two credentials go as a pair or not at all: app_id "7" with an empty app_secret leaves both
// out, and so does the reverse. The other fields go in each case, with whole numbers written as
// text, so the user id -42 becomes "-42" and the faculty number 12 becomes "12".
TEST(RequestRecords, FieldsInDeclarationOrderCredentialsOnlyWhenBothGiven) {
    struct Case {
        const char* name;
        // Taken from a temporary record while the table is built, so the form has to hold its own
        // values: the record is gone when the loop compares them.
        FormFields form;
        FormFields expected;
    };
    const Case cases[] = {
        {"sign-in with credentials",
         corelib::ServiceLoginParameter("7", "s3", "ann", "pw d", "UID-1", "Android").form(),
         {{"app_id", "7"},
          {"app_secret", "s3"},
          {"username", "ann"},
          {"password", "pw d"},
          {"mac_address", "UID-1"},
          {"platform", "Android"}}},
        {"sign-in with app_id only",
         corelib::ServiceLoginParameter("7", "", "ann", "pw", "U", "OS").form(),
         {{"username", "ann"}, {"password", "pw"}, {"mac_address", "U"}, {"platform", "OS"}}},
        {"sign-in with app_secret only",
         corelib::ServiceLoginParameter("", "s3", "ann", "pw", "U", "OS").form(),
         {{"username", "ann"}, {"password", "pw"}, {"mac_address", "U"}, {"platform", "OS"}}},
        {"check",
         corelib::ServiceLoginCheckParameter("7", "s3", -42, "U", "OS").form(),
         {{"app_id", "7"}, {"app_secret", "s3"}, {"user_id", "-42"}, {"mac_address", "U"}, {"platform", "OS"}}},
        {"facebook",
         corelib::ServiceFacebookLoginParameter("", "", "Ann B", "fb-9", "a@b.c", "U", "OS").form(),
         {{"user_display_name", "Ann B"},
          {"facebook_id", "fb-9"},
          {"user_email", "a@b.c"},
          {"mac_address", "U"},
          {"platform", "OS"}}},
        {"university user",
         corelib::ServiceValidateTVUUserParameter("", "", "u1", "U One", 12, "tvu-at").form(),
         {{"username", "u1"}, {"user_display_name", "U One"}, {"fac_id", "12"}, {"access_token", "tvu-at"}}},
        {"sign-in by token",
         corelib::ServiceSignInByTokenParameter("", "", "api-5", "U", "OS").form(),
         {{"api_app_id", "api-5"}, {"mac_address", "U"}, {"platform", "OS"}}},
        {"refresh",
         corelib::RefreshTokenParameter("rt-1", "U", "OS").form(),
         {{"refresh_token", "rt-1"}, {"mac_address", "U"}, {"platform", "OS"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.form, c.expected) << c.name;
}

// A number goes out in the shortest decimal text that still stands for it: 5.0 loses its point and
// 0.1 shows no rounding digits. Small and time-sized values are spelled out without an exponent,
// while 1e21 keeps one. A text is passed through as it is, so "a&b" is not encoded at this step.
TEST(RequestRecords, ValuesGoAsTheirTextForms) {
    EXPECT_EQ(corelib::parameterText(true), "true");
    EXPECT_EQ(corelib::parameterText(false), "false");
    // The lowest 32-bit value is written as a difference because 2147483648 does not fit an int by
    // itself. It has no positive counterpart in 32 bits, so a conversion that negated the number
    // first would overflow.
    EXPECT_EQ(corelib::parameterText(int32_t{-2147483647 - 1}), "-2147483648");
    EXPECT_EQ(corelib::parameterText(5.0), "5");
    // Twelve significant digits have to survive here; the usual default of six would lose the
    // fraction and the low digits of the seconds.
    EXPECT_EQ(corelib::parameterText(1700000000.25), "1700000000.25");
    EXPECT_EQ(corelib::parameterText(0.1), "0.1");
    EXPECT_EQ(corelib::parameterText(1700000000.0), "1700000000");  // never 1.7e+09
    EXPECT_EQ(corelib::parameterText(-0.0000001), "-0.0000001");
    EXPECT_EQ(corelib::parameterText(1e21), "1e+21");
    EXPECT_EQ(corelib::parameterText(std::string("a&b")), "a&b");
}

TEST(ServiceReplies, CodesAreComparedByValueAndZeroOrEmptyIsNoCode) {
    struct Case {
        const char* body;
        bool hasCode;
        bool is200;
        const char* errorText;
    };
    const Case cases[] = {
        {R"({"code":200,"message":"ok"})", true, true, "Error 200 : ok"},
        {R"({"code":"200","message":"ok"})", true, true, "Error 200 : ok"},
        {R"({"code":200.0})", true, true, "Error 200 : "},
        {R"({"code":419,"message":"Token expired"})", true, false, "Error 419 : Token expired"},
        {R"({"code":"E17","message":"odd"})", true, false, "Error E17 : odd"},
        {R"({"code":0,"message":"zero"})", false, false, "Error  : zero"},
        {R"({"code":"","message":"empty"})", false, false, "Error  : empty"},
        {R"({"code":"0"})", false, false, "Error  : "},
        {R"({"code":"0.0","message":"zero as a text"})", false, false, "Error  : zero as a text"},
        {R"({"code":" 0"})", false, false, "Error  : "},
        {R"({"code":"-0"})", false, false, "Error  : "},
        {R"({"code":0.0})", false, false, "Error  : "},
        {R"({"code":"0x"})", true, false, "Error 0x : "},
        {R"({"code":null})", false, false, "Error  : "},
        {R"({"message":"no code"})", false, false, "Error  : no code"},
        {"<html><body>502 Bad Gateway</body></html>", false, false, "Error  : "},
        {"[200]", false, false, "Error  : "},
        {"", false, false, "Error  : "},
    };
    for (const auto& c : cases) {
        ServiceReply reply(c.body);
        EXPECT_EQ(reply.hasCode(), c.hasCode) << c.body;
        EXPECT_EQ(reply.codeIs(200), c.is200) << c.body;
        EXPECT_EQ(reply.errorText(), c.errorText) << c.body;
    }
    EXPECT_EQ(ServiceReply(R"({"code":"401","message":"m"})").codeNumber(), 401);
    EXPECT_EQ(ServiceReply(R"({"code":"401","message":"m"})").colonErrorText(), "Error : 401 : m");
    EXPECT_TRUE(ServiceReply("").empty());
}

// Reading a member as text writes it out level by level: a body nested
// without bound is not read, so that nothing recurses that deep.
TEST(ServiceReplies, ABodyNestedBeyondTheLimitIsNotRead) {
    auto nested = [](size_t levels) {
        return R"({"code":200,"message":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
    };
    const ServiceReply atLimit(nested(ServiceReply::MAX_DEPTH));
    EXPECT_TRUE(atLimit.codeIs(200));
    EXPECT_EQ(atLimit.message(), std::string(ServiceReply::MAX_DEPTH, '[') + std::string(ServiceReply::MAX_DEPTH, ']'));
    for (size_t levels : {size_t{ServiceReply::MAX_DEPTH + 1}, size_t{200000}}) {
        const ServiceReply deep(nested(levels));
        EXPECT_FALSE(deep.hasCode()) << levels;
        EXPECT_TRUE(deep.data().is_null()) << levels;
        EXPECT_EQ(deep.errorText(), "Error  : ") << levels;
    }
    // A body of more values than a reply ever holds is not parsed either,
    // however short each value; commas inside a text are not values.
    auto zeros = [](size_t n) {
        std::string list = "[0";
        for (size_t i = 1; i < n; ++i) list += ",0";
        return R"({"code":200,"message":"m","list":)" + list + "]}";
    };
    EXPECT_TRUE(ServiceReply(zeros(1000000)).codeIs(200));
    const ServiceReply tooMany(zeros(2000000));
    EXPECT_FALSE(tooMany.hasCode());
    EXPECT_TRUE(tooMany.data().is_null());
    EXPECT_TRUE(ServiceReply(R"({"code":200,"message":")" + std::string(3000000, ',') + R"("})").codeIs(200));
    // Brackets inside a text are characters, and an escaped quote does not end the text.
    const std::string brackets = std::string(300, '[') + "\\\"" + std::string(300, '{');
    const ServiceReply inText(R"({"code":200,"message":")" + brackets + R"("})");
    EXPECT_TRUE(inText.codeIs(200));
    EXPECT_EQ(inText.message(), std::string(300, '[') + "\"" + std::string(300, '{'));
}

// The groups are kept as one comma-separated text and split when read. Empty pieces are kept, so
// "1,,2," gives four entries, the last one empty. An empty list and a list of one empty text share
// the text "", which reads back as one empty entry, so a caller cannot test for "no groups" by an
// empty vector.
TEST(UserRecord, GroupsAreSplitAndJoinedAtCommas) {
    User user(5, "ann");
    EXPECT_EQ(user.user_usergroups_id(), std::vector<std::string>{""});
    user.set_user_usergroups_id({"3", "7"});
    EXPECT_EQ(user.usergroupsText(), "3,7");
    EXPECT_EQ(user.user_usergroups_id(), (std::vector<std::string>{"3", "7"}));
    user.setUsergroupsText("1,,2,");
    EXPECT_EQ(user.user_usergroups_id(), (std::vector<std::string>{"1", "", "2", ""}));
    user.set_user_usergroups_id({});
    EXPECT_EQ(user.usergroupsText(), "");
}

TEST(UserRecord, ConstructorTakesTheFieldsInOrderAndSettersNotify) {
    User user(9, "ann", "Ann B", "a@b.c", true, "02", "081", true, 1000.0, 2000.0, "true", "{}", "p/9.png", "hi", true,
              false, 1.5, 3000.0, "3,7");
    EXPECT_EQ(user.user_id(), 9);
    EXPECT_EQ(user.user_display_name(), "Ann B");
    EXPECT_EQ(user.user_email(), "a@b.c");
    EXPECT_TRUE(user.user_allow_email());
    EXPECT_EQ(user.user_tel(), "02");
    EXPECT_EQ(user.user_mobile(), "081");
    EXPECT_TRUE(user.user_is_blocked());
    EXPECT_EQ(user.user_registered(), 1000.0);
    EXPECT_EQ(user.user_last_visited(), 2000.0);
    EXPECT_EQ(user.user_activation(), "true");
    EXPECT_EQ(user.user_params(), "{}");
    EXPECT_EQ(user.user_thumbnail(), "p/9.png");
    EXPECT_EQ(user.user_comment(), "hi");
    EXPECT_TRUE(user.user_active());
    EXPECT_FALSE(user.user_deleted());
    EXPECT_EQ(user.user_first_fee(), 1.5);
    EXPECT_EQ(user.user_last_login(), 3000.0);
    EXPECT_EQ(user.usergroupsText(), "3,7");
    EXPECT_FALSE(user.school().has_value());

    std::vector<common::PropertyChange> told;
    user.addPropertyListener([&](const common::PropertyChange& c) { told.push_back(c); });
    user.set_user_display_name("Ann C");
    user.set_user_display_name("Ann C");  // no change, nobody told
    user.set_user_registered(std::nullopt);
    user.set_user_usergroups_id({"4"});
    user.set_classLevel(corelib::ClassLevel(1, "P1", "Primary 1"));
    ASSERT_EQ(told.size(), 4u);
    EXPECT_EQ(told[0].property, "user_display_name");
    EXPECT_EQ(std::get<std::string>(told[0].oldValue), "Ann B");
    EXPECT_EQ(std::get<std::string>(told[0].newValue), "Ann C");
    EXPECT_EQ(told[1].property, "user_registered");
    EXPECT_EQ(std::get<double>(told[1].oldValue), 1000.0);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(told[1].newValue));
    EXPECT_EQ(told[2].property, "user_usergroups_id");
    EXPECT_EQ(std::get<std::string>(told[2].newValue), "4");
    EXPECT_EQ(told[3].property, "classLevel");
}

// These records are also filled by position, from long lists of alike types; the fields read back
// are picked along the list and at its end, where a shift by one place would show.
TEST(UserRecord, AttachedRecordsTakeTheirFieldsInOrder) {
    corelib::KorState state(1, "BKK", "Bangkok", "กรุงเทพฯ", 86400000.0, 2.5, true, "ref", true, "u1", "u2", "u3", true,
                            5.5, 6.5, 7, 8, 9000.0, 10000.0, "s", true, 30);
    EXPECT_EQ(state.stte_name2(), "กรุงเทพฯ");
    EXPECT_EQ(state.stte_start_date(), 86400000.0);
    EXPECT_EQ(state.stte_userdefine4(), true);
    EXPECT_EQ(state.stte_userdefine6(), 6.5);
    EXPECT_EQ(state.stte_userdefine8(), 8);
    EXPECT_EQ(state.stte_userdefine10(), 10000.0);
    EXPECT_EQ(state.stte_leaddays(), 30);
    // Minutes are written NN in these patterns because MM already stands for the month.
    EXPECT_EQ(corelib::KorState::DATE_COMMON_FORMATTER.formatString(), "YYYY/MM/DD HH:NN:SS");
    EXPECT_EQ(corelib::KorState::DATE_DISPLAY_FORMATTER.formatString(), "DD/MM/YYYY");

    corelib::School school(2, "SC", "School", "โรงเรียน", true, false, 1, 2, 3, 4, 5, "a", "b", "c", true, 1.25, 2.25, 7,
                           8, 90.0, 100.0, "z", 20240101, 77, true);
    EXPECT_EQ(school.school_nature5(), 5);
    EXPECT_EQ(school.school_userdefine3(), "c");
    EXPECT_EQ(school.school_userdefine9(), 90.0);
    EXPECT_EQ(school.school_sys_last_mod_date(), 20240101);
    EXPECT_EQ(school.school_sys_last_mod_user(), 77);
    EXPECT_TRUE(school.school_sys_delete_flag());

    corelib::Major major(3, "Math", "คณิต", true, "01", false);
    EXPECT_EQ(major.rm_sorting(), "01");
    EXPECT_FALSE(major.rm_sys_delete_flag());

    // A record made without arguments has zero, false and empty texts, but its date is absent
    // rather than zero, so "no date" stays apart from the time 0.
    corelib::KorState empty;
    EXPECT_EQ(empty.stte_no(), 0);
    EXPECT_FALSE(empty.stte_start_date().has_value());
    EXPECT_FALSE(empty.stte_flag());
    EXPECT_EQ(empty.stte_code(), "");
}

class UserPicture : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = platform::files::storageDirectory();
        platform::files::setStorageDirectory(storage.path());
    }
    void TearDown() override {
        platform::files::setStorageDirectory(saved_);
        theme::UIModelLocator::instance().theme = theme::MobileAppUI::THEME_DEFAULT;
    }
    testing_support::TempDir storage;

private:
    // The storage directory found by SetUp, given back in TearDown.
    std::filesystem::path saved_;
};

TEST_F(UserPicture, LocalFileWhenPresentElseTheThemesNoPhotoSticker) {
    User user(9, "ann");
    user.set_user_thumbnail("pictures/9.png");
    auto image = user.getUserThumbnailImageURL();
    EXPECT_FALSE(image.file.has_value());
    ASSERT_NE(image.sticker, nullptr);
    EXPECT_EQ(image.sticker->name(), "ORB_NO_PHOTO");
    EXPECT_EQ(image.url(), "sticker:ORB_NO_PHOTO");

    theme::UIModelLocator::instance().theme = theme::MobileAppUI::THEME_RUVIK;
    EXPECT_EQ(user.getUserThumbnailImageURL().sticker->name(), "RVK_NO_PHOTO");

    platform::files::createDirectories(storage / "pictures");
    platform::files::writeFile(storage / "pictures" / "9.png", "png");
    image = user.getUserThumbnailImageURL();
    ASSERT_TRUE(image.file.has_value());
    EXPECT_EQ(*image.file, storage / "pictures" / "9.png");
    EXPECT_EQ(image.url(), "file://" + (storage / "pictures" / "9.png").string());
}

TEST_F(UserPicture, NamesThatWouldLeaveTheStorageRootNameNoPicture) {
    platform::files::writeFile(storage / "outside.png", "png");
    platform::files::createDirectories(storage / "inner");
    // "inner/../../outside.png" goes down one folder and up two, so it ends above the root
    // although it starts inside. The list also holds an absolute path, an empty step in
    // "a//b.png", and the text "null", which counts as no name. For each of them the sticker takes
    // the place of the picture.
    for (const char* name : {"", "null", "../outside.png", "inner/../../outside.png", "/etc/passwd", "a//b.png"}) {
        User user(9, "ann");
        user.set_user_thumbnail(name);
        EXPECT_FALSE(user.thumbnailFile().has_value()) << name;
        EXPECT_NE(user.getUserThumbnailImageURL().sticker, nullptr) << name;
    }
}

// A picture is deleted and replaced by its download: it never names what the
// core library keeps in the storage root.
TEST_F(UserPicture, NamesOfTheLibrarysOwnFilesNameNoPicture) {
    platform::files::createDirectories(storage / "orbenta");
    platform::files::writeFile(storage / "orbenta" / ".UID", "id");
    platform::files::createDirectories(storage / "second");
    platform::files::writeFile(storage / "second" / "core_db_2_5.db", "db");
    platform::files::createDirectories(storage / "older");
    platform::files::writeFile(storage / "older" / "Core_DB_2_3.db", "db");
    platform::files::createDirectories(storage / "users" / "7");
    for (const char* name : {"orbenta", "orbenta/.UID", "orbenta/core_db_2_5.db", "Orbenta/new.png", "second",
                             "second/core_db_2_5.db", "second/7.png", "older/7.png", "users", "users/7", ".keystore",
                             ".keystore/0a1b", "users/.7.png", ".hidden/7.png", "users/7/.partial"}) {
        User user(9, "ann");
        user.set_user_thumbnail(name);
        EXPECT_FALSE(user.thumbnailFile().has_value()) << name;
    }
    for (const char* name : {"users/7.png", "users/7/big.png", "7.png", "orbenta.png", "pictures/orbenta/7.png",
                             "users/7.png.", "users/a.b.png"}) {
        User user(9, "ann");
        user.set_user_thumbnail(name);
        EXPECT_EQ(user.thumbnailFile(), storage / name) << name;
    }
}

TEST(CoreSettings, BuiltInAddressesFollowTheHostSettingsAndSettingsAreObservable) {
    auto& locator = corelib::CoreModelLocator::instance();
    EXPECT_EQ(locator.ACCOUNT_SERVER_HOST(), "localhost");
    std::vector<std::string> told;
    auto id = locator.addPropertyListener([&](const common::PropertyChange& c) { told.push_back(c.property); });
    locator.set_ACCOUNT_SERVER_HOST("accounts.example.test");
    EXPECT_EQ(locator.builtInRefreshTokenUrl(),
              "https://accounts.example.test/authentication/authentication_api/refresh_token");
    EXPECT_EQ(locator.builtInSignInUrl(), "http://accounts.example.test:8080/authentication/authentication_api/signin");
    EXPECT_EQ(locator.builtInCheckSignInUrl(),
              "http://accounts.example.test:8080/authentication/authentication_api/check_signin");
    EXPECT_EQ(locator.builtInValidateTVUUserUrl(),
              "http://accounts.example.test:8080/authentication/authentication_api/validate_tvu_user");
    EXPECT_EQ(locator.builtInSignInByTokenUrl(),
              "https://accounts.example.test/authentication/authentication_api/signin_by_token");
    EXPECT_EQ(locator.builtInPictureServerUrl(), "http://accounts.example.test:8090/dastro/");
    locator.set_PICTURE_SERVER_HOST("pictures.example.test");
    EXPECT_EQ(locator.builtInPictureServerUrl(), "http://pictures.example.test:8090/dastro/");
    locator.set_isSoftValidateToken(true);
    locator.set_allowLogout(true);
    locator.set_REFRESH_TOKEN_URL("http://r/");
    EXPECT_EQ(told, (std::vector<std::string>{"ACCOUNT_SERVER_HOST", "PICTURE_SERVER_HOST", "isSoftValidateToken",
                                              "allowLogout", "REFRESH_TOKEN_URL"}));
    locator.removePropertyListener(id);
    locator.set_ACCOUNT_SERVER_HOST(corelib::CoreModelLocator::DEFAULT_ACCOUNT_SERVER_HOST);
    locator.set_PICTURE_SERVER_HOST("");
    locator.set_isSoftValidateToken(false);
    locator.set_allowLogout(false);
    locator.set_REFRESH_TOKEN_URL("");
}

}  // namespace
