// account and key: the learner's account on the content server and the key of
// the outside web API.
//
//   ivra account create --email E --name N [--password-stdin]
//   ivra account send-code PHONE
//   ivra account verify USER_ID PHONE
//   ivra account reset-password EMAIL
//   ivra account change-password USER_ID [--password-stdin]
//   ivra key [--show-key]
//
// Passwords are read from the terminal with the echo off (a new password is
// asked twice), or with --password-stdin from standard input: one line for
// create, two lines (the current password, then the new one) for
// change-password. They are never printed, logged or kept.
#include <CLI/CLI.hpp>

#include "Arguments.h"
#include "PasswordInput.h"
#include "Session.h"
#include "Terminal.h"
#include "Tools.h"
#include "learner/Account.h"

namespace ivracli {

namespace {

const Terminal& term() { return Terminal::instance(); }

struct AccountOptions {
    std::string email;
    std::string name;
    std::string phone;
    int userId = 0;
    bool passwordStdin = false;
};

using Start = std::function<void(learner::Done<learner::AccountReport>)>;

// Waits for the operation and shows its outcome: the notification's message
// in the UI language (success: the text given when it has none).
void show(Session& session, const Start& start, const char* success) {
    auto r = session.take(session.wait<learner::AccountReport>(start));
    if (session.json) return session.printJson(toJson(r));
    auto& out = session.out();
    out << term().green(Session::tr(r.message.empty() ? success : r.message)) << "\n";
    if (r.type == "VC_REQUEST_RESULT")
        out << Session::tr("Verification code") << ": " << term().bold(std::to_string(r.verification_code)) << "\n";
    if (r.type == "CREATE_ACCOUNT_RESULT" && r.user_id > 0)
        out << Session::tr("User id") << ": " << term().bold(std::to_string(r.user_id)) << "  "
            << term().dim(Session::tr("(`ivra account verify` and `change-password` need it)")) << "\n";
}

void runCreate(Session& session, const AccountOptions& o) {
    PasswordInput input(o.passwordStdin);
    const std::string password = input.chosen("Password", "Repeat the password", "password");
    show(session, [&](auto done) {
        learner::createAccount(session.learner(), o.email, password, o.name, session.waitingNote(), done);
    }, "Account created.");
}

void runSendCode(Session& session, const AccountOptions& o) {
    show(session, [&](auto done) {
        learner::requestVerificationCode(session.learner(), o.phone, session.waitingNote(), done);
    }, "Verification code sent.");
}

void runVerify(Session& session, const AccountOptions& o) {
    show(session, [&](auto done) {
        learner::verifyAccount(session.learner(), o.userId, o.phone, session.waitingNote(), done);
    }, "Account verified.");
}

void runReset(Session& session, const AccountOptions& o) {
    show(session, [&](auto done) { learner::resetPassword(session.learner(), o.email, session.waitingNote(), done); }, "");
}

void runChange(Session& session, const AccountOptions& o) {
    PasswordInput input(o.passwordStdin);
    const std::string current = input.next("Current password", "current password (the first line)");
    const std::string chosen = input.chosen("New password", "Repeat the new password", "new password (the second line)");
    show(session, [&](auto done) {
        learner::changePassword(session.learner(), o.userId, current, chosen, session.waitingNote(), done);
    }, "");
}

void runKey(Session& session, bool showKey) {
    auto r = session.take(session.wait<learner::ApiKeyReport>(
        [&](learner::Done<learner::ApiKeyReport> done) { learner::apiKey(session.learner(), showKey, {}, done); }));
    if (session.json) return session.printJson(toJson(r));
    auto& out = session.out();
    const std::string none = term().dim(Session::tr("(not set)"));
    out << Terminal::pad(Session::tr("API key") + ":", 18) << (r.key.empty() ? none : term().bold(Terminal::visible(r.key)));
    if (r.key_masked) out << "  " << term().dim(Session::tr("(--show-key shows all of it)"));
    out << "\n";
    out << Terminal::pad(Session::tr("Service address") + ":", 18)
        << (r.service_url.empty() ? none : Terminal::visible(r.service_url)) << "\n";
    if (!r.message.empty()) out << term().dim(Terminal::visible(Session::tr(r.message))) << "\n";
}

}  // namespace

Tool::Run declareAccountCreate(CLI::App& create, Session& session) {
    auto o = std::make_shared<AccountOptions>();
    create.add_option("--email", o->email, "E-mail address of the account")->required();
    create.add_option("--name", o->name, "Display name")->required();
    create.add_flag("--password-stdin", o->passwordStdin, "Read the password from the first line of standard input");
    return [&session, o] { runCreate(session, *o); };
}

Tool::Run declareAccountSendCode(CLI::App& sendCode, Session& session) {
    auto o = std::make_shared<AccountOptions>();
    sendCode.add_option("PHONE", o->phone, "Telephone number")->required();
    return [&session, o] { runSendCode(session, *o); };
}

Tool::Run declareAccountVerify(CLI::App& verify, Session& session) {
    auto o = std::make_shared<AccountOptions>();
    verify.add_option("USER_ID", o->userId, "The account's user id")->required()->check(wholeNumber());
    verify.add_option("PHONE", o->phone, "Telephone number")->required();
    return [&session, o] { runVerify(session, *o); };
}

Tool::Run declareAccountReset(CLI::App& reset, Session& session) {
    auto o = std::make_shared<AccountOptions>();
    reset.add_option("EMAIL", o->email, "E-mail address of the account")->required();
    return [&session, o] { runReset(session, *o); };
}

Tool::Run declareAccountChange(CLI::App& change, Session& session) {
    auto o = std::make_shared<AccountOptions>();
    change.add_option("USER_ID", o->userId, "The account's user id")->required()->check(wholeNumber());
    change.add_flag("--password-stdin", o->passwordStdin,
                    "Read the current password and then the new one from two lines of standard input");
    return [&session, o] { runChange(session, *o); };
}

Tool::Run declareKey(CLI::App& key, Session& session) {
    auto showKey = std::make_shared<bool>(false);
    key.add_flag("--show-key", *showKey, "Print the whole key (otherwise all but its last four characters are hidden)");
    return [&session, showKey] { runKey(session, *showKey); };
}

}  // namespace ivracli
