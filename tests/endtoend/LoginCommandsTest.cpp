// ivra login, whoami, check and logout through the real programs, against
// the account host of ivra-server: each way of signing in, the refresh of a
// token the server says ran out, the forced sign-out, the server's faults,
// and a core database that cannot be read. No secret is ever printed.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "EndToEnd.h"
#include "support/TempDir.h"

namespace endtoend {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

constexpr const char* kPassword = "practice123";  // sample user 1, "nok"

// Each test gets its own temporary folder, its own server process and an ivra whose data folder
// lies in that temporary folder, so sessions, expired tokens, fault rules and request counts start
// afresh in each test. Every run of ivra is a new process, so whatever one command knows about an
// earlier one must have come from the data folder or the server.
class LoginCommands : public ::testing::Test {
protected:
    LoginCommands() : ivra(dir / "data", server) {}

    // The password travels on standard input with a line end, not among the arguments. The exit
    // code is left unchecked, so tests of refused sign-ins can use this helper as well as the
    // others.
    ProcessResult login(const std::string& name = "nok", const std::string& password = kPassword) {
        return ivra.run({"--json", "login", name, "--password-stdin"}, password + "\n");
    }
    // A sign-in reply of the account host itself, for a token pair issued elsewhere.
    std::string signInReplyOf(const std::string& name, const std::string& password) {
        // The last character is cut off whatever it is, so the account URL has to end in its
        // slash. The path passed to Post brings the leading slash back, and httplib's client takes
        // only scheme, host and port.
        httplib::Client client(server.accountUrl().substr(0, server.accountUrl().size() - 1));
        auto res = client.Post("/authentication/authentication_api/signin",
                               httplib::Params{{"username", name}, {"password", password}});
        // ASSERT_TRUE returns without a value and would not compile in a function that returns a
        // string. A failed request is therefore recorded here, the test goes on, and a missing
        // reply becomes an empty string.
        EXPECT_TRUE(res && res->status == 200);
        return res ? res->body : std::string();
    }
    // This is a plain substring search in both output streams, so it works for field names as well
    // as for values.
    static void expectNoSecret(const ProcessResult& r, const std::vector<std::string>& secrets) {
        for (const auto& s : secrets) {
            EXPECT_EQ(r.out.find(s), std::string::npos) << s << " in the output";
            EXPECT_EQ(r.err.find(s), std::string::npos) << s << " in the error output";
        }
    }

    // Members are built in the order they are declared, and ivra's constructor uses both dir and
    // server. Moving ivra above them would hand it objects that do not exist yet. Destruction runs
    // the other way, so the folder outlives the server and the program.
    TempDir dir;
    ServerProcess server;
    IvraProgram ivra;
};

TEST_F(LoginCommands, PasswordSignInStoresTheUserAndShowsTheTokenStatusNeverTheToken) {
    auto r = login();
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto doc = r.json();
    EXPECT_EQ(doc["method"], "password");
    EXPECT_EQ(doc["user"]["username"], "nok");
    EXPECT_EQ(doc["user"]["user_id"], 1);
    // The group ids must be strings: in nlohmann::json the number 3 is not equal to "3". The user
    // id above is compared as a number.
    EXPECT_EQ(doc["user"]["user_usergroups_id"], nlohmann::json::array({"3", "7"}));
    EXPECT_EQ(doc["token_status"], "ALIVE");
    // The picture came from the account host's picture server.
    const fs::path picture = dir / "data" / "storage" / "users" / "nok.png";
    // Comparing all bytes also catches a picture that was cut short or altered on its way to the
    // data folder.
    EXPECT_EQ(fileBytes(picture), fileBytes(sampleCatalogue() / "pictures" / "users" / "nok.png"));
    EXPECT_EQ(doc["user"]["picture"], "file://" + picture.string());
    // The test does not know the values of the issued tokens, so it looks for the field names they
    // would be printed under. The permitted field token_status matches neither name.
    expectNoSecret(r, {kPassword, ServerProcess::APP_SECRET, "access_token", "refresh_token"});

    // A second process has no memory of the sign-in, so the name and status it shows prove that
    // the user was stored.
    auto who = ivra.run({"whoami"});
    ASSERT_EQ(who.exitCode, 0) << who.err;
    EXPECT_NE(who.out.find("Nok Learner (nok)"), std::string::npos) << who.out;
    EXPECT_NE(who.out.find("ALIVE"), std::string::npos) << who.out;
    expectNoSecret(who, {kPassword, ServerProcess::APP_SECRET});
}

TEST_F(LoginCommands, AWrongPasswordFailsAndStoresNothing) {
    auto r = login("nok", "not the password");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("Error 401 : "), std::string::npos) << r.err;
    expectNoSecret(r, {"not the password"});
    auto who = ivra.run({"--json", "whoami"});
    // Being signed out is exit code 1, but with --json a document is still printed, which is why
    // both can be checked.
    EXPECT_EQ(who.exitCode, 1);
    EXPECT_EQ(who.json()["signed_in"], false);
}

TEST_F(LoginCommands, WithoutATerminalThePasswordMustComeOnStandardInput) {
    auto r = ivra.run({"login", "nok"});
    // Exit code 2 stands for a command that was called wrongly, unlike the 1 of a sign-in the
    // server refused. The message has to name the option that helps.
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("--password-stdin"), std::string::npos) << r.err;
    EXPECT_EQ(ivra.run({"login", "nok", "--guest"}).exitCode, 2);  // one way at a time
}

TEST_F(LoginCommands, GuestFacebookAndTokenSignIns) {
    auto guest = ivra.run({"--json", "login", "--guest"});
    ASSERT_EQ(guest.exitCode, 0) << guest.err;
    EXPECT_EQ(guest.json()["user"]["user_id"], 0);
    // rfind with start position 0 can match only at the very beginning, so a result of 0 means
    // that the name starts with "guest".
    EXPECT_EQ(guest.json()["user"]["username"].get<std::string>().rfind("guest", 0), 0u);
    EXPECT_EQ(guest.json()["token_status"], "none");

    auto facebook =
        ivra.run({"--json", "login", "--facebook", "100000000000001", "--name", "Nok", "--email", "nok@example.com"});
    ASSERT_EQ(facebook.exitCode, 0) << facebook.err;
    EXPECT_EQ(facebook.json()["user"]["username"], "nok");
    EXPECT_EQ(facebook.json()["token_status"], "ALIVE");

    const fs::path pair = dir / "pair.json";
    {
        // The inner block ends the stream's life, which writes out and closes the file before
        // another process reads it.
        std::ofstream out(pair);
        // The pair belongs to somchai because the Facebook sign-in above left nok signed in.
        // Finding somchai afterwards shows that the session really changed to the owner of the
        // pair.
        out << signInReplyOf("somchai", "market456");
    }
    auto byToken = ivra.run({"--json", "login", "--token", pair.string()});
    ASSERT_EQ(byToken.exitCode, 0) << byToken.err;
    EXPECT_EQ(byToken.json()["user"]["username"], "somchai");
    EXPECT_EQ(byToken.json()["method"], "token");
    EXPECT_EQ(byToken.json()["token_status"], "ALIVE");
    expectNoSecret(byToken, {"market456"});

    // The unnamed stream is destroyed at the end of the statement, so the file is complete before
    // the next line runs. Its content is valid JSON but holds no token pair, which counts as wrong
    // input (2), not as a failed sign-in (1).
    std::ofstream(dir / "not-a-pair.json") << "{\"tokens\": 5}";
    EXPECT_EQ(ivra.run({"login", "--token", (dir / "not-a-pair.json").string()}).exitCode, 2);
}

// The file's pair is judged before the current session is touched: one that
// has run out, or whose tokens would add headers of their own to a request,
// is refused with what is wrong with it, nothing is sent and the learner
// stays signed in.
TEST_F(LoginCommands, ATokenFileThatCannotServeLeavesTheCurrentSession) {
    ASSERT_EQ(login().exitCode, 0);
    struct Case {
        const char* name;
        const char* pair;
        int exitCode;
        const char* says;
    };
    // The first pair expired at 1000 and 2000, long past. The second expires at 4000000000, still
    // to come, so only its line break can be the reason for the refusal. In the raw string, \r\n
    // is a JSON escape that becomes real control characters when the file is parsed. The cases
    // also cover both layouts, with the fields at the top level and under "tokens".
    const Case cases[] = {
        {"run out", R"({"access_token":"a1","access_token_expired":1000,"refresh_token":"r1","refresh_token_expired":2000})",
         1, "has run out (both of its tokens expired); nothing was sent and the current session was left as it was."},
        {"a line break", R"({"tokens":{"access_token":"a1\r\nCookie: session=attacker","access_token_expired":4000000000,)"
                         R"("refresh_token":"r1","refresh_token_expired":4000000000}})",
         2, "holds a token with characters that cannot be sent"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path pair = dir / "pair.json";
        // Opening the stream empties the file, so the second case does not keep anything of the
        // first one's pair.
        std::ofstream(pair) << c.pair;
        // Reading the state is itself a counted request. Its own entry is removed, or the counts
        // before and after would differ even when ivra sent nothing.
        auto requests = [&] {
            auto r = server.admin("admin/state")["requests"];
            r.erase("/admin/state");
            return r;
        };
        const auto before = requests();
        auto r = ivra.run({"login", "--token", pair.string()});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("previous session"), std::string::npos) << r.err;
        EXPECT_EQ(requests(), before);
        auto who = ivra.run({"--json", "whoami"});
        EXPECT_EQ(who.exitCode, 0) << who.err;
        EXPECT_EQ(who.json()["user"]["username"], "nok");
        EXPECT_EQ(who.json()["token_status"], "ALIVE");
    }
}

TEST_F(LoginCommands, CheckRefreshesATokenTheServerSaysRanOut) {
    ASSERT_EQ(login().exitCode, 0);
    // With refresh set to 0 the refresh token stays usable, so check can obtain a new pair. The
    // next test passes 1, which leaves nothing to refresh with and ends in a sign-out.
    server.admin("admin/tokens/expire", {{"refresh", "0"}});
    auto r = ivra.run({"--json", "check"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.json()["active"], true);
    EXPECT_EQ(r.json()["token_status"], "ALIVE");
    auto state = server.admin("admin/state");
    // Exactly one refresh is expected: none would mean the expiry went unnoticed, and more would
    // mean the new token was not put to use.
    EXPECT_EQ(state["requests"]["/authentication/authentication_api/refresh_token"], 1) << state.dump();
}

TEST_F(LoginCommands, AnExpiredSessionSignsOutWithAClearMessage) {
    ASSERT_EQ(login().exitCode, 0);
    server.admin("admin/tokens/expire", {{"refresh", "1"}});
    auto r = ivra.run({"check"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("Your session has expired and you were signed out"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "data" / "ivra.db"));  // the application's own store is not touched
    auto who = ivra.run({"--json", "whoami"});
    EXPECT_EQ(who.json()["signed_in"], false);
    EXPECT_EQ(who.json()["token_status"], "none");
    // Signing in again works at once.
    EXPECT_EQ(login().exitCode, 0);
}

TEST_F(LoginCommands, LogoutEmptiesTheAccountData) {
    ASSERT_EQ(login().exitCode, 0);
    auto r = ivra.run({"--json", "logout"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.json()["was_signed_in"], true);
    // After the sign-out both commands answer with 1, the code for a learner who is not signed in.
    EXPECT_EQ(ivra.run({"whoami"}).exitCode, 1);
    EXPECT_EQ(ivra.run({"check"}).exitCode, 1);
}

TEST_F(LoginCommands, ServerFaultsAreFailuresWithTheirTexts) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> rule;
        std::string text;
    };
    // The texts are compared character by character. This one has two spaces after the colon,
    // while the reset connection's text has one, so the two cannot stand in for each other.
    const std::string connection = "Error :  Unknow error, Please check your internet connection.";
    const Case cases[] = {
        {"HTML page", {{"broken_json", "1"}}, connection},
        {"empty body", {{"empty_body", "1"}}, connection},
        {"cut JSON", {{"cut_json", "1"}}, connection},
        {"code 500", {{"code", "500"}}, "Error 500 : "},
        {"HTTP 503", {{"status", "503"}}, "Error 503 : "},
        {"reset connection", {{"reset", "1"}}, "Error : Unknow error, Please check your internet connection."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case is const, so its rule is copied before the path and the count are added. The
        // prefix limits the fault to the sign-in request, and a count of 1 uses it up there, so
        // each case starts without the previous one's rule.
        auto rule = c.rule;
        rule["prefix"] = "/authentication/authentication_api/signin";
        rule["times"] = "1";
        server.admin("admin/fault", rule);
        auto r = login();
        EXPECT_EQ(r.exitCode, 1) << r.out;
        EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
        EXPECT_EQ(ivra.run({"--json", "whoami"}).json()["signed_in"], false);
    }
    EXPECT_EQ(login().exitCode, 0);  // the rules ran out
}

TEST_F(LoginCommands, AnUnreadableCoreDatabaseIsAStoreErrorNeverNotSignedIn) {
    ASSERT_EQ(login().exitCode, 0);
    const fs::path db = dir / "data" / "storage" / "orbenta" / "core_db_2_5.db";
    // Without this check the next line would create a missing file, and the test would no longer
    // be about a database that ivra itself had written.
    ASSERT_TRUE(fs::exists(db));
    // A block of 4096 x characters lacks the header SQLite expects, so the file is present but is
    // not a database.
    std::ofstream(db, std::ios::trunc) << std::string(4096, 'x');
    for (const char* command : {"whoami", "logout", "check"}) {
        auto r = ivra.run({command});
        // Code 3 keeps a broken store apart from code 1, which would tell the learner that nobody
        // is signed in.
        EXPECT_EQ(r.exitCode, 3) << command << ": " << r.err;
        EXPECT_NE(r.err.find(db.string()), std::string::npos) << r.err;
    }
}

TEST_F(LoginCommands, TheAccountServerMustBeConfigured) {
    // This program is given a folder but no server, unlike the fixture's own.
    IvraProgram bare(dir / "bare");
    auto r = bare.run({"login", "--guest"});
    EXPECT_EQ(r.exitCode, 0) << r.err;  // the guest needs no server
    r = bare.run({"login", "nok", "--password-stdin"}, "x\n");
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_NE(r.err.find("--account-server"), std::string::npos) << r.err;
    // A server address that is set but unusable is wrong input (2), and even whoami refuses it. An
    // address that is missing gave 3 above, and only once a command needed it.
    bare.env["IVRA_ACCOUNT_SERVER"] = "ftp://nowhere/";
    EXPECT_EQ(bare.run({"whoami"}).exitCode, 2);
}

}  // namespace
}  // namespace endtoend
