// login, whoami, check, logout: the learner's account on the account server.
//
//   ivra login NAME [--password-stdin]       name and password
//   ivra login --guest                       a local guest, no server
//   ivra login --facebook ID --name N [--email E]
//   ivra login --university NAME --faculty N --name N [--password-stdin]
//                                            a university account (its access token is asked like a password)
//   ivra login --token FILE [--api-app-id ID] a token pair issued elsewhere
//   ivra whoami                              the stored user and the token's status
//   ivra check                               is the stored user still active?
//   ivra logout                              empties the core database
//
// The password and the university's token are read from the terminal
// without echo, or from the first line of standard input with
// --password-stdin; they are never printed, and neither is a token or the
// application secret.
#include <CLI/CLI.hpp>

#include <fstream>
#include <iostream>
#include <sstream>

#include "Arguments.h"
#include "PasswordInput.h"
#include "Session.h"
#include "Show.h"
#include "Terminal.h"
#include "Tools.h"
#include "common/ValueConvert.h"
#include "learner/SignIn.h"

namespace ivracli {

namespace {

struct LoginOptions {
    std::string name;
    bool passwordStdin = false;
    bool guest = false;
    std::string facebookId;
    std::string university;
    int faculty = 0;
    std::string displayName;
    std::string email;
    std::string tokenFile;
    std::string apiAppId;
};

// A token pair from a JSON file ("-": standard input): the members
// access_token, access_token_expired, refresh_token, refresh_token_expired,
// at the top level or inside "tokens" (the form of a sign-in reply).
corelib::Token readTokenFile(const std::string& file) {
    std::string text;
    if (file == "-") {
        std::ostringstream all;
        all << std::cin.rdbuf();
        text = all.str();
    } else {
        std::ifstream in(file, std::ios::binary);
        if (!in) throw CliError(EXIT_USAGE, "--token: cannot read " + file + ".");
        std::ostringstream all;
        all << in.rdbuf();
        text = all.str();
    }
    nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_object() && doc.contains("tokens")) doc = doc["tokens"];
    if (!doc.is_object() || !doc.contains("access_token") || !doc.contains("refresh_token"))
        throw CliError(EXIT_USAGE, "--token: " + file +
                                       " is not a token pair (a JSON object with access_token, access_token_expired, "
                                       "refresh_token, refresh_token_expired).");
    namespace convert = common::convert;
    corelib::Token pair(
        convert::toText(doc["access_token"]), convert::toNumber(convert::member(doc, "access_token_expired")),
        convert::toText(doc["refresh_token"]), convert::toNumber(convert::member(doc, "refresh_token_expired")));
    // Judged before anything touches the current session: a pair whose
    // tokens could add headers of their own is never sent, and a pair that
    // has run out would only sign the current session out.
    if (!pair.sendable())
        throw CliError(EXIT_USAGE, "--token: " + file +
                                       " holds a token with characters that cannot be sent (blanks, line breaks or "
                                       "characters outside ASCII).");
    if (pair.status() == corelib::Token::EXPIRED)
        throw CliError(EXIT_FAILED, "The token pair in " + file +
                                        " has run out (both of its tokens expired); nothing was sent and the current "
                                        "session was left as it was.");
    return pair;
}

std::string dateText(const std::optional<double>& ms) {
    if (!ms) return {};
    return show::time(*ms / 1000.0);
}

void printUser(Session& session, const corelib::User& u, const std::string& tokenStatus) {
    const Terminal& t = Terminal::instance();
    auto& out = session.out();
    const std::string name = u.user_display_name().empty() ? u.username() : u.user_display_name();
    out << Session::tr("Signed in as") << " " << t.bold(Terminal::visible(name)) << " (" << Terminal::visible(u.username())
        << ")\n";
    auto row = [&](const std::string& label, const std::string& value) {
        if (!value.empty()) out << "  " << Terminal::pad(Session::tr(label), 16) << Terminal::visible(value) << "\n";
    };
    row("User id", std::to_string(u.user_id()));
    row("E-mail", u.user_email());
    row("Groups", u.usergroupsText());
    row("Active", Session::tr(u.user_active() ? "yes" : "no"));
    auto picture = u.getUserThumbnailImageURL();
    row("Picture", picture.file ? picture.file->string() : Session::tr("(none)"));
    row("Registered", dateText(u.user_registered()));
    row("Last sign-in", dateText(u.user_last_login()));
    row("Token", tokenStatus);
}

void runLogin(Session& session, const LoginOptions& o) {
    const int ways = (!o.name.empty()) + o.guest + (!o.facebookId.empty()) + (!o.tokenFile.empty()) + (!o.university.empty());
    if (ways != 1)
        throw CliError(EXIT_USAGE,
                       "login: give exactly one of NAME, --guest, --facebook ID, --university NAME or --token FILE.");
    using Method = learner::SignInOptions::Method;
    learner::SignInOptions s;
    if (o.guest) {
        s.method = Method::Guest;
    } else if (!o.tokenFile.empty()) {
        s.method = Method::Token;
        s.token = readTokenFile(o.tokenFile);
        s.apiAppId = o.apiAppId;
    } else if (!o.facebookId.empty()) {
        if (o.displayName.empty()) throw CliError(EXIT_USAGE, "login --facebook: --name is required.");
        s.method = Method::Facebook;
        s.facebookId = o.facebookId;
        s.displayName = o.displayName;
        s.email = o.email;
    } else if (!o.university.empty()) {
        if (o.faculty <= 0) throw CliError(EXIT_USAGE, "login --university: --faculty is required.");
        s.method = Method::University;
        s.name = o.university;
        s.faculty = o.faculty;
        s.displayName = o.displayName;
        s.password = PasswordInput(o.passwordStdin).next("University access token", "access token");
    } else {
        s.method = Method::Password;
        s.name = o.name;
        s.password = PasswordInput(o.passwordStdin).next("Password", "password");
    }
    auto r = session.take(session.wait<learner::SignedIn>([&](learner::Done<learner::SignedIn> done) {
        learner::signIn(session.learner(), s, session.waitingNote(), done);
    }));
    if (r.previous_session_expired)
        std::cerr << "ivra: " << Session::tr("The previous session had expired; it was signed out.") << "\n";
    if (session.json) return session.printJson(toJson(r));
    session.out() << Terminal::instance().green(Session::tr("Signed in.")) << "\n";
    printUser(session, r.user, r.token_status);
}

void runWhoami(Session& session) {
    auto w = session.take(learner::whoAmI(session.learner()));
    if (!w.user)
        throw CliError(EXIT_FAILED, Session::tr("Not signed in (run `ivra login`)."),
                       nlohmann::json{{"signed_in", false}, {"token_status", w.token_status}});
    if (session.json) return session.printJson(toJson(w));
    printUser(session, *w.user, w.token_status);
}

void runCheck(Session& session) {
    auto c = session.take(session.wait<learner::SignInCheck>([&](learner::Done<learner::SignInCheck> done) {
        learner::checkSignIn(session.learner(), session.waitingNote(), done);
    }));
    if (session.json) return session.printJson(toJson(c));
    const Terminal& t = Terminal::instance();
    session.out() << (c.active ? t.green(Session::tr("Active")) : t.yellow(Session::tr("Not active"))) << ": "
                  << Terminal::visible(c.username) << " (" << c.user_id << ")\n";
}

void runLogout(Session& session) {
    auto r = session.take(session.wait<learner::SignedOut>([&](learner::Done<learner::SignedOut> done) {
        learner::signOut(session.learner(), session.waitingNote(), done);
    }));
    if (session.json) return session.printJson(toJson(r));
    session.out() << (r.was_signed_in ? Session::tr("Signed out.") : Session::tr("Not signed in; nothing to do.")) << "\n";
}

}  // namespace

Tool::Run declareLogin(CLI::App& login, Session& session) {
    auto options = std::make_shared<LoginOptions>();
    login.add_option("NAME", options->name, "User name for a sign-in with a password");
    login.add_flag("--password-stdin", options->passwordStdin,
                   "Read the password (or the university's access token) from the first line of standard input");
    login.add_flag("--guest", options->guest, "Sign in as a local guest (nothing is sent)");
    login.add_option("--facebook", options->facebookId, "Sign in with this Facebook identity");
    login.add_option("--university", options->university,
                     "Sign in with this university account (its access token is asked for)");
    login.add_option("--faculty", options->faculty, "Faculty number of the university account")->check(wholeNumber());
    login.add_option("--name", options->displayName, "Display name (Facebook identity, university account)");
    login.add_option("--email", options->email, "E-mail address of the Facebook identity");
    login.add_option("--token", options->tokenFile, "Sign in with the token pair in FILE (JSON; - for standard input)");
    login.add_option("--api-app-id", options->apiAppId, "Application id for --token (default: --app-id)");
    return [&session, options] { runLogin(session, *options); };
}

Tool::Run declareWhoami(CLI::App&, Session& session) {
    return [&session] { runWhoami(session); };
}

Tool::Run declareCheck(CLI::App&, Session& session) {
    return [&session] { runCheck(session); };
}

Tool::Run declareLogout(CLI::App&, Session& session) {
    return [&session] { runLogout(session); };
}

}  // namespace ivracli
