// account and key: the learner's account on the content server and the key of
// the outside web API, through AccountManager and APIKeyManager.
//
//   ivra account create --email E --name N [--password-stdin]
//   ivra account send-code PHONE
//   ivra account verify USER_ID PHONE
//   ivra account reset-password EMAIL
//   ivra account change-password USER_ID [--password-stdin]
//   ivra key [--show-key]
//
// Each command waits for the one notification of its operation and shows its
// outcome: the notification's message in the UI language (a text of its own
// when the notification carries none), exit 0 for status 1 and exit 1 for
// anything else. With --json the document holds the notification's fields;
// the password field is never among them.
//
// Passwords are read from the terminal with the echo off (a new password is
// asked twice), or with --password-stdin from standard input: one line for
// create, two lines (the current password, then the new one) for
// change-password. They are never printed, logged or kept. The key of the
// outside API is a secret too: it is shown with all but its last four
// characters hidden unless --show-key asks for all of it.
//
// The account commands need the local store (`ivra init`), since the
// application core takes the server's address from its start-up; `ivra key`
// needs only the server settings.

#include <CLI/CLI.hpp>

#include <charconv>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "CliError.h"
#include "Commands.h"
#include "PasswordInput.h"
#include "Terminal.h"
#include "ivracore/classes/APIKeyManager.h"
#include "ivracore/classes/AccountManager.h"
#include "ivracore/events/APIKeyEvent.h"
#include "ivracore/events/AccountEvent.h"

namespace ivracli {

using ivracore::AccountEvent;
using ivracore::APIKeyEvent;

namespace {

const Terminal& term() { return Terminal::instance(); }

// Shown when a failure's notification carries no message.
constexpr const char* kFailedWithoutMessage = "Error, please try again.";


// --- outcomes ---

// A failed operation: the notification's message as the learner reads it
// (kFailedWithoutMessage when it has none), exit 1; doc: the notification's
// fields for --json. The cause line tells why the request failed, when the
// trace of this run's requests knows it.
[[noreturn]] void fail(const Session& session, const std::string& message, nlohmann::json doc) {
    throw CliError(EXIT_FAILED, Session::tr(message.empty() ? kFailedWithoutMessage : message),
                   Cause{session.causeSince(0).value_or("")}, std::move(doc));
}

// Every field of an account notification except the password.
nlohmann::json fieldsOf(const AccountEvent& e) {
    return {{"type", e.type},
            {"status", e.status},
            {"verification_code", e.verification_code},
            {"message", e.message},
            {"username", e.username}};
}

// What one account command waits for.
struct AccountOperation {
    const char* type;     // the notification's type
    const char* what;     // names the operation when no outcome arrives in time
    const char* success;  // shown on success when the notification has no message
    bool showsCode = false;  // the success shows verification_code
};

const AccountOperation kCreate{AccountEvent::CREATE_ACCOUNT_RESULT, "account create", "Account created."};
const AccountOperation kSendCode{AccountEvent::VC_REQUEST_RESULT, "verification code", "Verification code sent.", true};
const AccountOperation kVerify{AccountEvent::ACCOUNT_VERIFICATION_RESULT, "account verification", "Account verified."};
const AccountOperation kReset{AccountEvent::RESET_PASSWORD_RESULT, "password reset", ""};
const AccountOperation kChange{AccountEvent::CHANGE_PASSWORD_RESULT, "password change", ""};

// Starts the operation on a new AccountManager, waits for its notification
// and shows it.
void runAccount(Session& session, const AccountOperation& op, const std::function<void(ivracore::AccountManager&)>& call) {
    ivracore::AccountManager manager;
    std::optional<AccountEvent> outcome;
    manager.on<AccountEvent>(op.type, [&](const AccountEvent& e) { outcome = e; });
    call(manager);
    session.waitFor([&] { return outcome.has_value(); }, op.what);

    const nlohmann::json doc = fieldsOf(*outcome);
    if (outcome->status != 1) fail(session, outcome->message, doc);
    if (session.json) {
        session.printJson(doc);
        return;
    }
    auto& out = session.out();
    out << term().green(Session::tr(outcome->message.empty() ? op.success : outcome->message)) << "\n";
    if (op.showsCode)
        out << Session::tr("Verification code") << ": " << term().bold(std::to_string(outcome->verification_code))
            << "\n";
}

// A user id of the command line: a whole number from 1 to the largest int.
int userId(const std::string& text) {
    int id = 0;
    const char* end = text.data() + text.size();
    auto [at, ec] = std::from_chars(text.data(), end, id);
    if (ec != std::errc() || at != end || id < 1)
        throw CliError(EXIT_USAGE, "USER_ID: expected a positive whole number, got \"" + text + "\"");
    return id;
}

struct AccountOptions {
    std::string email;
    std::string name;
    std::string phone;
    std::string userId;
    bool passwordStdin = false;
};

void runCreate(Session& session, const AccountOptions& o) {
    session.startCoreToRead(true);
    PasswordInput input(o.passwordStdin);
    const std::string password = input.chosen("Password", "Repeat the password", "password");
    runAccount(session, kCreate, [&](ivracore::AccountManager& m) { m.createAccount(o.email, password, o.name); });
}

void runSendCode(Session& session, const AccountOptions& o) {
    session.startCoreToRead(true);
    runAccount(session, kSendCode, [&](ivracore::AccountManager& m) { m.requestVerificationCode(o.phone); });
}

void runVerify(Session& session, const AccountOptions& o) {
    const int id = userId(o.userId);
    session.startCoreToRead(true);
    runAccount(session, kVerify, [&](ivracore::AccountManager& m) { m.verifyUser(std::to_string(id), o.phone); });
}

void runReset(Session& session, const AccountOptions& o) {
    session.startCoreToRead(true);
    runAccount(session, kReset, [&](ivracore::AccountManager& m) { m.resetPassword(o.email); });
}

void runChange(Session& session, const AccountOptions& o) {
    const int id = userId(o.userId);
    session.startCoreToRead(true);
    PasswordInput input(o.passwordStdin);
    const std::string current = input.next("Current password", "current password (the first line)");
    const std::string chosen =
        input.chosen("New password", "Repeat the new password", "new password (the second line)");
    runAccount(session, kChange, [&](ivracore::AccountManager& m) { m.changePassword(id, current, chosen); });
}

// --- key ---

// The key with all but its last four characters hidden (all of it when it
// is shorter than twelve characters).
std::string masked(const std::string& key) {
    const size_t shown = key.size() >= 12 ? 4 : 0;
    return std::string(key.size() - shown, '*') + key.substr(key.size() - shown);
}

void runKey(Session& session, bool showKey) {
    session.config.requireServer();
    ivracore::APIKeyManager manager(session.config.server, session.config.app_id, session.config.app_secret);
    std::optional<APIKeyEvent> outcome;
    for (const char* type : {APIKeyEvent::GET_KEY_RESULT, APIKeyEvent::GET_KEY_FAILED})
        manager.on<APIKeyEvent>(type, [&](const APIKeyEvent& e) { outcome = e; });
    manager.getKey();
    session.waitFor([&] { return outcome.has_value(); }, "API key");

    const APIKeyEvent& e = *outcome;
    nlohmann::json doc = {{"type", e.type},
                          {"status", e.status},
                          {"message", e.message},
                          {"service_url", e.service_url},
                          {"key", showKey ? e.key : masked(e.key)},
                          {"key_masked", !showKey && !e.key.empty()}};
    if (e.status != 1) fail(session, e.message, doc);
    if (session.json) {
        session.printJson(doc);
        return;
    }
    auto& out = session.out();
    const std::string none = term().dim(Session::tr("(not set)"));
    out << Terminal::pad(Session::tr("API key") + ":", 18)
        << (e.key.empty() ? none : term().bold(doc["key"].get<std::string>()));
    if (doc["key_masked"].get<bool>()) out << "  " << term().dim(Session::tr("(--show-key shows all of it)"));
    out << "\n";
    out << Terminal::pad(Session::tr("Service address") + ":", 18) << (e.service_url.empty() ? none : e.service_url)
        << "\n";
    if (!e.message.empty()) out << term().dim(Session::tr(e.message)) << "\n";
}

}  // namespace

void addAccountCommands(CLI::App& app, Session& session, CommandRegistry& registry) {
    auto* account = app.add_subcommand("account", "Create an account, verify it, reset or change its password");
    account->require_subcommand(1);

    auto o = std::make_shared<AccountOptions>();
    auto* create = account->add_subcommand("create", "Create an account (the password is asked for)");
    create->add_option("--email", o->email, "E-mail address of the account")->required();
    create->add_option("--name", o->name, "Display name")->required();
    create->add_flag("--password-stdin", o->passwordStdin, "Read the password from the first line of standard input");
    registry.add(create, [&session, o] { runCreate(session, *o); });

    auto* sendCode = account->add_subcommand("send-code", "Ask the server to send a verification code to a phone");
    sendCode->add_option("PHONE", o->phone, "Telephone number")->required();
    registry.add(sendCode, [&session, o] { runSendCode(session, *o); });

    auto* verify = account->add_subcommand("verify", "Mark an account verified with the phone the code was sent to");
    verify->add_option("USER_ID", o->userId, "The account's user id")->required();
    verify->add_option("PHONE", o->phone, "Telephone number")->required();
    registry.add(verify, [&session, o] { runVerify(session, *o); });

    auto* reset = account->add_subcommand("reset-password", "Ask for a password reset e-mail");
    reset->add_option("EMAIL", o->email, "E-mail address of the account")->required();
    registry.add(reset, [&session, o] { runReset(session, *o); });

    auto* change = account->add_subcommand("change-password", "Change an account's password (both are asked for)");
    change->add_option("USER_ID", o->userId, "The account's user id")->required();
    change->add_flag("--password-stdin", o->passwordStdin,
                     "Read the current password and then the new one from two lines of standard input");
    registry.add(change, [&session, o] { runChange(session, *o); });

    auto showKey = std::make_shared<bool>(false);
    auto* key = app.add_subcommand("key", "Fetch the key and service address of the outside web API");
    key->add_flag("--show-key", *showKey, "Print the whole key (otherwise all but its last four characters are hidden)");
    registry.add(key, [&session, showKey] { runKey(session, *showKey); });
}

}  // namespace ivracli
