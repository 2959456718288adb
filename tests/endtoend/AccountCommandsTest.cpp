// The account and key commands through the real programs: an account created
// with `ivra account create` signs in at the account host, is verified with
// the code the server sent, and changes its password; every failure reply
// (another code, an HTTP failure, a body that is not JSON) shows the app's
// text in English and Thai and exits 1; passwords typed at a terminal are not
// echoed; no password appears in what ivra prints, in its diagnostic log or
// in the server's state file.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include <httplib.h>

#include "EndToEnd.h"
#include "support/TempDir.h"

// Drives the built ivra program as a child process against a freshly started server and compares
// exit codes, both output streams and JSON results with what the server itself reports. Each test
// gets its own fixture, so server, data folder and request counts start anew. Commands go through
// run, which gathers their output in printed, or through runOnTerminal, which returns the screen
// instead; expectNeverShown comes last, once there is output and server state to search. signIn
// goes past ivra straight to the account host, so a password change is proved by the server and
// not by ivra's own message.
extern char** environ;

namespace endtoend {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

constexpr const char* kSignInPath = "/authentication/authentication_api/signin";

// The first line ivra wrote to standard error ("ivra: error: ..."), without
// the prefix.
std::string errorLine(const ProcessResult& r) {
    // The prefix is looked for anywhere because diagnostic log lines can come before it on
    // standard error. With no such line the result is empty. Without a final newline, find gives
    // npos and the oversized length is cut by substr to the rest of the text.
    const std::string prefix = "ivra: error: ";
    const size_t at = r.err.find(prefix);
    if (at == std::string::npos) return {};
    const size_t from = at + prefix.size();
    return r.err.substr(from, r.err.find('\n', from) - from);
}

// A learner's data folder (set up with `ivra init`) beside an ivra-server
// that keeps its state in a file. Everything ivra prints, its diagnostic log
// included, is kept for the password checks.
class AccountCommands : public testing::Test {
protected:
    // A failed assertion here keeps the test body from running, so the tests can count on a set-up
    // store and a known account host. The init output is not added to printed; no password has
    // been given yet.
    void SetUp() override {
        ivra.env["IVRA_LOG"] = "1";
        auto init = ivra.run({"init"});
        ASSERT_EQ(init.exitCode, 0) << init.err;
        const auto state = server.admin("admin/state");
        ASSERT_TRUE(state.is_object());
        accountUrl = state["account"].get<std::string>();
    }

    // Output has to pass through here, or be added to printed by hand, for expectNeverShown to
    // search it.
    ProcessResult run(const std::vector<std::string>& args, const std::string& input = {}) {
        ProcessResult r = ivra.run(args, input);
        printed += r.out + r.err;
        return r;
    }

    // POSTs a sign-in to the account host; the reply's JSON.
    nlohmann::json signIn(const std::string& name, const std::string& password) const {
        // The account URL ends with a slash, which is cut off because the client takes just
        // scheme, host and port; kSignInPath brings its own leading slash.
        httplib::Client client(accountUrl.substr(0, accountUrl.size() - 1));
        auto res = client.Post(kSignInPath, httplib::Params{{"username", name},
                                                             {"password", password},
                                                             {"mac_address", "e2e-device"},
                                                             {"platform", "linux"}});
        // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns
        // a value. The null JSON then fails the caller's comparison of the code.
        EXPECT_TRUE(res) << "no reply to the sign-in";
        if (!res) return nullptr;
        // With exceptions off, a body that is not JSON gives a discarded value instead of throwing
        // here.
        return nlohmann::json::parse(res->body, nullptr, false);
    }

    // How often the server was asked for a path.
    int64_t requests(const std::string& path) {
        // A path the server does not list counts as 0. The contains test is needed because
        // indexing a const JSON object with a missing key is undefined.
        const auto counts = server.admin("admin/state")["requests"];
        return counts.is_object() && counts.contains(path) ? counts[path].get<int64_t>() : 0;
    }

    // The server keeps each change in its state database (the file and its write-ahead log).
    void expectNeverShown(const std::vector<std::string>& passwords) {
        // A recent change can sit in the log alone until it is moved to the main file, so
        // searching just one of the two could miss a stored password.
        const std::string state = fileBytes(dir / "state.json") + fileBytes(dir / "state.json-wal");
        for (const auto& p : passwords) {
            EXPECT_EQ(printed.find(p), std::string::npos) << "ivra printed or logged " << p;
            EXPECT_EQ(state.find(p), std::string::npos) << "the state file holds " << p;
        }
    }

    // The order of these members matters: server and ivra build their paths from dir, and ivra
    // also takes the server. Destruction runs in reverse, so dir goes after both.
    TempDir dir;
    ServerProcess server{{"--state", (dir / "state.json").string()}};
    IvraProgram ivra{dir / "data", server};
    std::string accountUrl;
    std::string printed;
};

// The steps build on one another: the account's id, phone number and current password carry over
// from step to step, so moving one changes what the later ones must expect.
TEST_F(AccountCommands, CreatedAccountSignsInIsVerifiedAndChangesItsPassword) {
    const std::string email = "malai@example.com";
    // The first password holds what a form field must encode.
    const std::string first = "first P&ss=wörd %20+ 7731", second = "second-Pass-8842", third = "third-Pass-9953";

    auto created = run({"--json", "account", "create", "--email", email, "--name", "Malai ใจดี", "--password-stdin"},
                       first + "\n");
    ASSERT_EQ(created.exitCode, 0) << created.err;
    const auto doc = created.json();
    EXPECT_EQ(doc["type"], "CREATE_ACCOUNT_RESULT");
    EXPECT_EQ(doc["status"], 1);
    EXPECT_EQ(doc["message"], "Account created.");
    EXPECT_FALSE(doc.contains("password"));

    // The account signs in at the account host at once.
    auto signedIn = signIn(email, first);
    // This also shows that the password arrived whole. Sent without encoding, the form field would
    // end at the ampersand and the account would have got "first P", which the correctly encoded
    // sign-in here would not match.
    ASSERT_EQ(signedIn["code"], 200) << signedIn.dump();
    const auto user = signedIn["user"];
    EXPECT_EQ(user["user_display_name"], "Malai ใจดี");
    const std::string userId = std::to_string(user["user_id"].get<int64_t>());

    // The same address again: the server's own reason.
    auto again = run({"account", "create", "--email", email, "--name", "Malai", "--password-stdin"}, first + "\n");
    // The request count of 2 below shows that the duplicate was sent and refused by the server,
    // not caught by ivra beforehand.
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_EQ(errorLine(again), "This email address is already registered.");
    EXPECT_EQ(requests("/user/user_api/create_user"), 2);

    // The code sent to the phone is the one the notification carries.
    auto code = run({"--json", "account", "send-code", "081-234-5678"});
    // The number is typed with dashes, yet the server lists it as 0812345678, the form the later
    // verify step uses.
    ASSERT_EQ(code.exitCode, 0) << code.err;
    EXPECT_EQ(code.json()["type"], "VC_REQUEST_RESULT");
    const auto codes = server.admin("admin/codes")["codes"];
    ASSERT_EQ(codes.size(), 1u) << codes.dump();
    EXPECT_EQ(codes[0]["phone"], "0812345678");
    EXPECT_EQ(code.json()["verification_code"], codes[0]["verification_code"]);
    auto shown = run({"account", "send-code", "0812345678"});
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    // Read again after the second request, because the text output must show the code the server
    // holds now, which need not be the first one.
    const auto resent = server.admin("admin/codes")["codes"][0]["verification_code"].get<int64_t>();
    EXPECT_EQ(shown.out, "Verification code sent.\nVerification code: " + std::to_string(resent) + "\n");

    // The command line names just the user and the phone number, no code. Afterwards the server's
    // list of codes is empty and the sign-in reply carries the number as user_tel.
    auto verified = run({"account", "verify", userId, "0812345678"});
    ASSERT_EQ(verified.exitCode, 0) << verified.err;
    EXPECT_EQ(verified.out, "Account verified.\n");
    EXPECT_TRUE(server.admin("admin/codes")["codes"].empty());
    EXPECT_EQ(signIn(email, first)["user"]["user_tel"], "0812345678");

    // Asking for a reset leaves the password as it is: the next step still gives the first
    // password as the old one and succeeds.
    auto reset = run({"account", "reset-password", email});
    ASSERT_EQ(reset.exitCode, 0) << reset.err;
    EXPECT_EQ(reset.out, "Password reseted, please check email inbox.\n");

    // Standard input holds the old password on the first line and the new one on the second. The
    // two sign-ins that follow check both sides: the old password gets code 401, the new one 200.
    auto changed = run({"--json", "account", "change-password", userId, "--password-stdin"}, first + "\n" + second + "\n");
    ASSERT_EQ(changed.exitCode, 0) << changed.err;
    EXPECT_EQ(changed.json()["message"], "Password changed.");
    EXPECT_EQ(signIn(email, first)["code"], 401);
    EXPECT_EQ(signIn(email, second)["code"], 200);

    auto inThai = run({"--lang", "th", "account", "change-password", userId, "--password-stdin"},
                      second + "\n" + third + "\n");
    ASSERT_EQ(inThai.exitCode, 0) << inThai.err;
    EXPECT_EQ(inThai.out, "เปลี่ยนรหัสผ่านแล้ว\n");
    // By now the second password is out of date, so it is refused as the old one. The sign-in with
    // the third shows that the refused change left the account untouched.
    auto wrongOld = run({"--lang", "th", "account", "change-password", userId, "--password-stdin"},
                        second + "\n" + first + "\n");
    EXPECT_EQ(wrongOld.exitCode, 1);
    EXPECT_EQ(errorLine(wrongOld), "รหัสผ่านเดิมไม่ถูกต้อง");
    EXPECT_EQ(signIn(email, third)["code"], 200);

    // The state file keeps the account, never its passwords.
    EXPECT_NE((fileBytes(dir / "state.json") + fileBytes(dir / "state.json-wal")).find(email), std::string::npos);
    // Finding the e-mail address just above proves that the bytes read do hold this account;
    // without that, the absence of the passwords would prove nothing.
    expectNeverShown({first, second, third});
}

// One command with its arguments and what it reads from standard input.
struct Command {
    const char* name;
    // Without global options: the failure test puts --json or --lang th in front, so the same
    // arguments serve both runs.
    std::vector<std::string> args;
    std::string input;
    const char* path;  // the endpoint it asks
    const char* type;  // the notification's type
};

// What a failure reply shows: the message in English and Thai, and the
// notification's type when it differs from the command's.
struct Shown {
    std::string en;
    std::string th;
    // Null means the type of the command. The key command's HTTP failure is the one case here that
    // sets another, GET_KEY_FAILED.
    const char* type = nullptr;
};

constexpr const char* kFirstLine = "Fault-Pass-4410";
// One input serves two commands: create needs one line, while change-password needs the old and
// the new password.
const std::string kPasswords = std::string(kFirstLine) + "\nFault-Pass-5520\n";
const Shown kTryAgain{"Please try again", "กรุณาลองใหม่อีกครั้ง"};
// The text ivra shows when the notification carries no message. In the JSON result the message is
// then empty, which the loop below checks by comparing with this constant.
const Shown kNoMessage{"Error, please try again.", "เกิดข้อผิดพลาด กรุณาลองใหม่อีกครั้ง"};

TEST_F(AccountCommands, FailureRepliesShowTheAppsTextsAndExitOne) {
    const Command create{"create", {"account", "create", "--email", "ana@example.com", "--name", "Ana", "--password-stdin"},
                         kPasswords, "/user/user_api/create_user", "CREATE_ACCOUNT_RESULT"};
    const Command sendCode{"send-code", {"account", "send-code", "0812345678"}, "",
                           "/user/user_api/send_verification_code", "VC_REQUEST_RESULT"};
    const Command verify{"verify", {"account", "verify", "1", "0812345678"}, "", "/user/user_api/verify_user",
                         "ACCOUNT_VERIFICATION_RESULT"};
    const Command reset{"reset-password", {"account", "reset-password", "nok@example.com"}, "",
                        "/user/user_api/request_reset_password", "RESET_PASSWORD_RESULT"};
    const Command change{"change-password", {"account", "change-password", "1", "--password-stdin"}, kPasswords,
                         "/user/user_api/change_password", "CHANGE_PASSWORD_RESULT"};
    const Command key{"key", {"key"}, "", "/zindra/zindra_api/get_keys", "GET_KEY_RESULT"};

    struct Case {
        // A reference, so the commands above must outlive the table; they are locals of the same
        // test.
        const Command& command;
        const char* fault;
        // What is sent to the server's fault switch, without the path prefix, which the loop adds.
        // A "code" is the one inside the reply body, a "status" that of HTTP: reset's "code 500"
        // and its "HTTP 503" are therefore different kinds of failure with different texts.
        std::map<std::string, std::string> rule;
        Shown shown;
    };
    const std::map<std::string, std::string> httpFailure{{"status", "500"}};
    const std::map<std::string, std::string> notJson{{"broken_json", "1"}};
    // The pattern behind the rows: for another code, create and key pass on the server's message,
    // untranslated, while the other commands have a text of their own. An HTTP failure asks to try
    // again, except for send-code, which shows the text for no message. A body that cannot be read
    // gives that text for each command.
    const std::vector<Case> cases = {
        {create, "code 409", {{"code", "409"}}, {"Fault switch: code 409", "Fault switch: code 409"}},
        {create, "HTTP 500", httpFailure, kTryAgain},
        {create, "not JSON", notJson, kNoMessage},
        {sendCode, "code 400", {{"code", "400"}}, kNoMessage},
        {sendCode, "HTTP 500", httpFailure, kNoMessage},
        {sendCode, "not JSON", notJson, kNoMessage},
        {verify, "code 404", {{"code", "404"}}, kTryAgain},
        {verify, "HTTP 500", httpFailure, kTryAgain},
        {verify, "not JSON", notJson, kNoMessage},
        {reset, "code 500", {{"code", "500"}}, {"Email not found.", "ไม่พบอีเมลนี้"}},
        {reset, "HTTP 503", {{"status", "503"}}, kTryAgain},
        {reset, "empty body", {{"empty_body", "1"}}, kNoMessage},
        {change, "code 401", {{"code", "401"}}, {"Wrong old password.", "รหัสผ่านเดิมไม่ถูกต้อง"}},
        {change, "HTTP 500", httpFailure, kTryAgain},
        {change, "cut JSON", {{"cut_json", "1"}}, kNoMessage},
        // Only the code "GOOGLE_API" is a success, not 200.
        {key, "code 200", {{"code", "200"}}, {"Fault switch: code 200", "Fault switch: code 200"}},
        {key, "HTTP 500", httpFailure, {"Please try again", "กรุณาลองใหม่อีกครั้ง", "GET_KEY_FAILED"}},
        {key, "not JSON", notJson, kNoMessage},
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.command.name) + ", " + c.fault;
        SCOPED_TRACE(what);
        // Clears the previous row's fault first, since rows for the same command share a path and
        // the old rule could still answer. The new rule has to last for two requests, the English
        // run and the Thai one.
        server.admin("admin/fault/clear");
        auto rule = c.rule;
        rule["prefix"] = c.command.path;
        server.admin("admin/fault", rule);

        std::vector<std::string> args = {"--json"};
        args.insert(args.end(), c.command.args.begin(), c.command.args.end());
        auto r = run(args, c.command.input);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_EQ(errorLine(r), c.shown.en) << r.err;
        const auto doc = r.json();
        // The members below are read from a const object, which needs an object to be there. A
        // failure here ends the whole test, not just this row.
        ASSERT_TRUE(doc.is_object()) << r.out;
        EXPECT_EQ(doc["type"], c.shown.type ? c.shown.type : c.command.type);
        EXPECT_EQ(doc["status"], 0);
        // For example, "Please try again" appears both here and on the error line, whereas a row
        // with kNoMessage has an empty message here and the full text on standard error.
        EXPECT_EQ(doc["message"], c.shown.en == kNoMessage.en ? "" : c.shown.en);
        EXPECT_EQ(doc["exit_code"], 1);
        EXPECT_FALSE(doc.contains("password"));
        // An HTTP failure names its status on the cause line.
        if (c.rule.count("status")) {
            // With status 500 the cause reads "HTTP 500: Fault switch: status 500". The default
            // value of an empty string turns a missing cause into a failed comparison instead of
            // an exception.
            EXPECT_EQ(doc.value("cause", ""), "HTTP " + c.rule.at("status") + ": Fault switch: status " +
                                                  c.rule.at("status"));
        }

        std::vector<std::string> thai = {"--lang", "th"};
        thai.insert(thai.end(), c.command.args.begin(), c.command.args.end());
        auto th = run(thai, c.command.input);
        EXPECT_EQ(th.exitCode, 1) << th.err;
        EXPECT_EQ(errorLine(th), c.shown.th) << th.err;
        // Without --json a failure writes nothing to standard output; with it, the result document
        // goes there even on failure.
        EXPECT_TRUE(th.out.empty()) << th.out;
    }
    // The two lines are searched for one by one, because the joined input with its newline would
    // not match a password printed alone.
    expectNeverShown({kFirstLine, "Fault-Pass-5520"});
}

TEST_F(AccountCommands, KeyIsShownWholeOnlyWhenAsked) {
    const std::string sampleKey = "sample-speech-key-0001";
    auto text = run({"key"});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    // Masking keeps the last four characters, 0001, behind stars. Both the absence of the whole
    // key and the presence of the masked one are checked, so a command that printed no key would
    // fail too.
    EXPECT_EQ(text.out.find(sampleKey), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("******************0001"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("https://speech.example.com/v1/recognize"), std::string::npos) << text.out;

    auto masked = run({"--json", "key"});
    ASSERT_EQ(masked.exitCode, 0) << masked.err;
    EXPECT_EQ(masked.json()["key"], "******************0001");
    // The flag tells a reader of the JSON which form the key member has; --show-key below turns it
    // to false and gives the key whole.
    EXPECT_EQ(masked.json()["key_masked"], true);

    auto whole = run({"--json", "key", "--show-key"});
    ASSERT_EQ(whole.exitCode, 0) << whole.err;
    const auto doc = whole.json();
    EXPECT_EQ(doc["type"], "GET_KEY_RESULT");
    EXPECT_EQ(doc["status"], 1);
    EXPECT_EQ(doc["key"], sampleKey);
    EXPECT_EQ(doc["key_masked"], false);
    EXPECT_EQ(doc["service_url"], "https://speech.example.com/v1/recognize");
    EXPECT_EQ(doc["message"], "Speech recognition key of the sample catalogue");

    // The key needs the server settings, not the local store.
    IvraProgram fresh(dir / "fresh", server);
    auto withoutStore = fresh.run({"key"});
    EXPECT_EQ(withoutStore.exitCode, 0) << withoutStore.err;
    // Running key must not create the database as a side effect either.
    EXPECT_FALSE(fs::exists(dir / "fresh" / "ivra.db"));
}

TEST_F(AccountCommands, BadInputIsRefusedBeforeAnythingIsSent) {
    // Its folder never goes through init, which the "no local store" row needs. It talks to the
    // same server, so its requests would show in the counts below.
    IvraProgram fresh(dir / "fresh", server);
    struct Case {
        const char* what;
        const IvraProgram& program;
        std::vector<std::string> args;
        std::string input;
        // 2 for arguments or input that cannot be used, 3 when the local store is not there.
        int exitCode;
        std::string error;
    };
    // Each row spoils one thing and keeps the rest valid, so that the expected error is the one
    // reached. In the first, a password waits on standard input but --password-stdin is not given,
    // and it must be refused rather than read. In the third, "practice123" is the old password and
    // the line for the new one is missing.
    const std::vector<Case> cases = {
        {"no terminal and no --password-stdin", ivra, {"account", "create", "--email", "a@example.com", "--name", "A"},
         "typed-Pass-1\n", 2,
         "No terminal to read the password from: give it on standard input with --password-stdin."},
        {"empty password", ivra, {"account", "create", "--email", "a@example.com", "--name", "A", "--password-stdin"},
         "\n", 2, "The password is empty."},
        {"no second line", ivra, {"account", "change-password", "1", "--password-stdin"}, "practice123\n", 2,
         "--password-stdin: standard input holds no new password (the second line)."},
        {"user id not a number", ivra, {"account", "change-password", "nok", "--password-stdin"},
         "practice123\nnew-Pass-2\n", 2, "USER_ID: expected a positive whole number, got \"nok\" (see ivra account change-password --help)"},
        {"user id zero", ivra, {"account", "verify", "0", "0812345678"}, "", 2,
         "USER_ID: expected a positive whole number, got \"0\" (see ivra account verify --help)"},
        {"no subcommand", ivra, {"account"}, "", 2, "A subcommand is required (see ivra account --help)"},
        {"no e-mail", ivra, {"account", "create", "--name", "A", "--password-stdin"}, "x\n", 2,
         "--email is required (see ivra account create --help)"},
        {"no local store", fresh, {"account", "reset-password", "nok@example.com"}, "", 3,
         "No local store: run `ivra init` first. (" + (dir / "fresh").string() + ")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = c.program.run(c.args, c.input);
        // The program differs by row, so the fixture's run cannot be used and the output is added
        // by hand.
        printed += r.out + r.err;
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_EQ(errorLine(r), c.error) << r.err;
    }
    // An exit code alone would not tell whether a request had gone out first, so the server is
    // asked. The counts cover all rows together.
    for (const char* path : {"/user/user_api/create_user", "/user/user_api/change_password",
                             "/user/user_api/verify_user", "/user/user_api/request_reset_password"})
        EXPECT_EQ(requests(path), 0) << path;
    expectNeverShown({"typed-Pass-1", "new-Pass-2"});
}

// --- at a terminal ---

struct TerminalRun {
    // Stays -1 when no process could be started. A program ended by a signal gives 128 plus its
    // number, so one killed at the deadline gives 137.
    int exitCode = -1;
    std::string screen;  // everything the terminal showed
};

// Runs ivra on a pseudo-terminal and types each answer once the screen ends
// with its prompt (so nothing is typed before the program asks).
TerminalRun runOnTerminal(const IvraProgram& ivra, const std::vector<std::string>& args,
                          const std::vector<std::pair<std::string, std::string>>& answers) {
    std::vector<std::string> env;
    // Inherited variables starting with IVRA_ are left out, so settings from the shell that runs
    // the tests cannot change the outcome; those of ivra.env are added afterwards.
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("IVRA_", 0) != 0) env.emplace_back(*e);
    for (const auto& [k, v] : ivra.env) env.push_back(k + "=" + v);
    // Colour codes would get into the screen text and could keep it from ending with the plain
    // prompt.
    std::vector<std::string> argv = {ivraBinary().string(), "--color", "never"};
    argv.insert(argv.end(), args.begin(), args.end());
    // These arrays point into the strings of argv and env, which must not change from here on.
    // They are built before the fork so that the child has nothing left to do but execve or _exit.
    std::vector<char*> cargv, cenv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    for (auto& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);

    int master = -1;
    // The child gets the pseudo-terminal as its controlling terminal and its three standard
    // streams, so error output lands on the screen too. A new terminal echoes by default, so a
    // password shows up unless ivra turns echo off.
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        execve(cargv[0], cargv.data(), cenv.data());
        // Reached just when execve fails. _exit leaves out the exit handlers and the buffered
        // output the child copied from the test process.
        _exit(127);
    }
    TerminalRun run;
    if (pid < 0) return run;
    size_t next = 0, answeredAt = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{master, POLLIN, 0};
        // The short timeout brings the loop back to its deadline check even when the program
        // prints nothing.
        if (poll(&p, 1, 200) <= 0) continue;
        char buf[1024];
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;  // EIO once the program has closed the terminal
        run.screen.append(buf, static_cast<size_t>(n));
        if (next < answers.size()) {
            const std::string prompt = answers[next].first + ": ";
            // Just the text since the last answer counts, so a prompt that was already answered
            // cannot set off the next one.
            const std::string since = run.screen.substr(answeredAt);
            // The size test comes first because the subtraction would wrap round on shorter text.
            // Matching the gathered text and not the latest read lets a prompt arrive in pieces:
            // "Pass" and then "word: " matches on the second read.
            if (since.size() >= prompt.size() && since.compare(since.size() - prompt.size(), prompt.size(), prompt) == 0) {
                const std::string line = answers[next].second + "\n";
                EXPECT_EQ(write(master, line.data(), line.size()), static_cast<ssize_t>(line.size()));
                // Taken before any echo of the answer is read, so an echoed password still ends up
                // in screen, where the tests look for it.
                answeredAt = run.screen.size();
                ++next;
            }
        }
    }
    // Closed before the wait: hanging up the terminal keeps a program that still reads or writes
    // there from blocking waitpid.
    close(master);
    int status = 0;
    if (std::chrono::steady_clock::now() >= deadline) kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

TEST_F(AccountCommands, PasswordsTypedAtTheTerminalAreNotEchoed) {
    const std::string email = "tida@example.com", first = "typed-Pass-6061", second = "typed-Pass-7072";

    // The prompts must be listed in the order the program asks. One that never appears is not
    // answered, and a program waiting for it is killed at the deadline.
    auto created = runOnTerminal(ivra, {"account", "create", "--email", email, "--name", "Tida"},
                                 {{"Password", first}, {"Repeat the password", first}});
    EXPECT_EQ(created.exitCode, 0) << created.screen;
    EXPECT_NE(created.screen.find("Account created."), std::string::npos) << created.screen;
    EXPECT_EQ(created.screen.find(first), std::string::npos) << created.screen;
    auto signedIn = signIn(email, first);
    ASSERT_EQ(signedIn["code"], 200) << signedIn.dump();
    const std::string userId = std::to_string(signedIn["user"]["user_id"].get<int64_t>());

    // Two different new passwords: nothing is sent.
    auto mismatch = runOnTerminal(ivra, {"account", "change-password", userId},
                                  {{"Current password", first}, {"New password", second}, {"Repeat the new password", "typo"}});
    EXPECT_EQ(mismatch.exitCode, 2) << mismatch.screen;
    EXPECT_NE(mismatch.screen.find("The passwords do not match."), std::string::npos) << mismatch.screen;
    EXPECT_EQ(requests("/user/user_api/change_password"), 0);

    // The prompts follow the language option, so the answers are keyed by the Thai texts.
    auto changed = runOnTerminal(ivra, {"--lang", "th", "account", "change-password", userId},
                                 {{"รหัสผ่านปัจจุบัน", first}, {"รหัสผ่านใหม่", second}, {"พิมพ์รหัสผ่านใหม่อีกครั้ง", second}});
    EXPECT_EQ(changed.exitCode, 0) << changed.screen;
    EXPECT_NE(changed.screen.find("เปลี่ยนรหัสผ่านแล้ว"), std::string::npos) << changed.screen;
    for (const auto& screen : {created.screen, mismatch.screen, changed.screen}) {
        EXPECT_EQ(screen.find(first), std::string::npos) << screen;
        EXPECT_EQ(screen.find(second), std::string::npos) << screen;
    }
    // Nothing typed was visible, so this sign-in is the proof that the new password was read
    // correctly.
    EXPECT_EQ(signIn(email, second)["code"], 200);
    // No command of this test went through run, so what this adds to the screen checks above is
    // the search of the server's state files.
    expectNeverShown({first, second});
}

}  // namespace
}  // namespace endtoend
