// login, whoami, check, logout: the learner's account on the account server,
// through the sign-in services of the core library.
//
//   ivra login NAME [--password-stdin]       name and password
//   ivra login --guest                       a local guest, no server
//   ivra login --facebook ID --name N [--email E]
//   ivra login --token FILE [--api-app-id ID] a token pair issued elsewhere
//   ivra whoami                              the stored user and the token's status
//   ivra check                               is the stored user still active?
//   ivra logout                              empties the core database
//
// The account server's base address is a setting (--account-server,
// IVRA_ACCOUNT_SERVER, account_server in ivra.conf); every call passes the
// full address of its endpoint, so the library's built-in addresses are never
// used. The password is read from the terminal without echo, or from the
// first line of standard input with --password-stdin; it is never printed,
// and neither is a token or the application secret. A forced sign-out
// ("tokenExpired": the session ran out) prints a clear message and exits 1.

#include <CLI/CLI.hpp>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "CliError.h"
#include "Commands.h"
#include "PasswordInput.h"
#include "ServiceOutcome.h"
#include "Terminal.h"
#include "classes/CoreModelLocator.h"
#include "classes/connectors/ConnecterToken.h"
#include "classes/connectors/ConnecterUser.h"
#include "classes/events/CheckLoginResultEvent.h"
#include "classes/events/ExternalAuthenicationResultEvent.h"
#include "classes/events/LoginResultEvent.h"
#include "classes/events/ServiceFaultEvent.h"
#include "classes/events/TokenExpiredEvent.h"
#include "classes/models/Token.h"
#include "classes/models/User.h"
#include "classes/services/ServiceExternalAuthenication.h"
#include "classes/services/ServiceLogin.h"
#include "classes/services/ServiceReply.h"
#include "common/ValueConvert.h"

namespace ivracli {

namespace {

// Endpoints of the account server, after its base address.
constexpr const char* kSignInPath = "authentication/authentication_api/signin";
constexpr const char* kCheckPath = "authentication/authentication_api/check_signin";
constexpr const char* kFacebookPath = "authentication/authentication_api/signin_by_facebook";
constexpr const char* kRefreshPath = "authentication/authentication_api/refresh_token";
constexpr const char* kSignInByTokenPath = "authentication/authentication_api/signin_by_token";
constexpr const char* kPicturePath = "dastro/";

struct LoginOptions {
    std::string name;
    bool passwordStdin = false;
    bool guest = false;
    std::string facebookId;
    std::string displayName;
    std::string email;
    std::string tokenFile;
    std::string apiAppId;
};

const std::string& accountServer(const Session& session) {
    if (session.config.account_server.empty())
        throw CliError(EXIT_STORE,
                       "Not configured: the account server address (--account-server, "
                       "IVRA_ACCOUNT_SERVER); or put account_server in " +
                           session.config.configFile().string() + ".");
    return session.config.account_server;
}

std::string endpoint(const Session& session, const char* path) { return accountServer(session) + path; }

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
    return corelib::Token(
        convert::toText(doc["access_token"]), convert::toNumber(convert::member(doc, "access_token_expired")),
        convert::toText(doc["refresh_token"]), convert::toNumber(convert::member(doc, "refresh_token_expired")));
}

std::string dateText(const std::optional<double>& ms) {
    if (!ms) return {};
    return show::time(static_cast<int64_t>(*ms / 1000.0));
}

nlohmann::json dateJson(const std::optional<double>& ms) {
    if (!ms) return nullptr;
    return static_cast<int64_t>(*ms);
}

// What a person or a script sees of a user: never a secret (the record holds none).
nlohmann::json userJson(const corelib::User& u) {
    auto picture = u.getUserThumbnailImageURL();
    return {{"user_id", u.user_id()},
            {"username", u.username()},
            {"user_display_name", u.user_display_name()},
            {"user_email", u.user_email()},
            {"user_active", u.user_active()},
            {"user_is_blocked", u.user_is_blocked()},
            {"user_activation", u.user_activation()},
            {"user_usergroups_id", u.user_usergroups_id()},
            {"user_thumbnail", u.user_thumbnail()},
            {"picture", picture.url()},
            {"user_registered", dateJson(u.user_registered())},
            {"user_last_visited", dateJson(u.user_last_visited())},
            {"user_last_login", dateJson(u.user_last_login())}};
}

void printUser(Session& session, const corelib::User& u, const std::string& tokenStatus) {
    const Terminal& t = Terminal::instance();
    auto& out = session.out();
    std::string name = u.user_display_name().empty() ? u.username() : u.user_display_name();
    out << Session::tr("Signed in as") << " " << t.bold(name) << " (" << u.username() << ")\n";
    auto row = [&](const std::string& label, const std::string& value) {
        if (!value.empty()) out << "  " << Terminal::pad(Session::tr(label), 16) << value << "\n";
    };
    row("User id", std::to_string(u.user_id()));
    row("E-mail", u.user_email());
    std::string groups = u.usergroupsText();
    row("Groups", groups);
    row("Active", Session::tr(u.user_active() ? "yes" : "no"));
    auto picture = u.getUserThumbnailImageURL();
    row("Picture", picture.file ? picture.file->string() : Session::tr("(none)"));
    row("Registered", dateText(u.user_registered()));
    row("Last sign-in", dateText(u.user_last_login()));
    row("Token", tokenStatus);
}

// The local account data cannot be used: the core database's path and why.
[[noreturn]] void storeFailure(const std::string& what, const corelib::CoreConnecter& connector) {
    coreStoreFailure(what, connector.lastError());
}

// The stored user; none when nobody is signed in. A core database that
// cannot be read is an error, never "not signed in".
std::optional<corelib::User> storedUser() {
    corelib::ConnecterUser users;
    auto user = users.readUser();
    if (!user && !users.lastError().empty()) storeFailure(Session::tr("Cannot read the local account data."), users);
    return user;
}

// The status of the stored token pair as its constant's name ("none" without one).
std::string tokenStatusName() {
    corelib::ConnecterToken tokens;
    auto token = tokens.getToken();
    if (!token && !tokens.lastError().empty()) storeFailure(Session::tr("Cannot read the local account data."), tokens);
    if (!token) return "none";
    return corelib::Token::statusName(token->status());
}

void announceSignedIn(Session& session, const corelib::User& user, const std::string& how) {
    const std::string status = tokenStatusName();
    if (session.json) {
        session.printJson({{"signed_in", true}, {"method", how}, {"user", userJson(user)}, {"token_status", status}});
        return;
    }
    session.out() << Terminal::instance().green(Session::tr("Signed in.")) << "\n";
    printUser(session, user, status);
}

// Runs one sign-in call on a fresh service. A stored session that had run
// out is cleared by the service's token check before anything is sent
// ("tokenExpired"); the learner asked to sign in, so that is said and the
// sign-in is made once more on a new service, which finds no token.
template <class Service, class ResultEvent>
corelib::User signIn(Session& session, const char* resultType, const std::function<void(Service&)>& call) {
    for (int attempt = 0;; ++attempt) {
        Service service("", endpoint(session, kRefreshPath));
        std::optional<corelib::User> user;
        ServiceOutcome outcome(service, session);
        service.template on<ResultEvent>(resultType, [&](const ResultEvent& e) {
            user = e.user;
            outcome.done = true;
        });
        call(service);
        outcome.wait(session, Session::tr("Signing in"));
        if (outcome.expired && attempt == 0) {
            std::cerr << "ivra: " << Session::tr("The previous session had expired; it was signed out.") << "\n";
            continue;
        }
        outcome.raise();
        return *user;
    }
}

void runLogin(Session& session, const LoginOptions& o) {
    const int ways = (!o.name.empty()) + o.guest + (!o.facebookId.empty()) + (!o.tokenFile.empty());
    if (ways != 1)
        throw CliError(EXIT_USAGE, "login: give exactly one of NAME, --guest, --facebook ID or --token FILE.");
    session.lockForCoreWrite();
    const auto& cfg = session.config;
    if (o.guest) {
        corelib::ServiceLogin service;
        std::optional<corelib::User> user;
        ServiceOutcome outcome(service);
        service.on<corelib::LoginResultEvent>(corelib::LoginResultEvent::RESULT,
                                              [&](const corelib::LoginResultEvent& e) { user = e.user; });
        service.loginAsGuest();
        outcome.raise();
        if (!user) throw CliError(EXIT_FAILED, "The guest sign-in gave no answer.");
        announceSignedIn(session, *user, "guest");
        return;
    }
    if (!o.tokenFile.empty()) {
        corelib::Token pair = readTokenFile(o.tokenFile);
        const std::string apiAppId = o.apiAppId.empty() ? cfg.app_id : o.apiAppId;
        auto user = signIn<corelib::ServiceExternalAuthenication, corelib::ExternalAuthenicationResultEvent>(
            session, corelib::ExternalAuthenicationResultEvent::RESULT, [&](corelib::ServiceExternalAuthenication& s) {
                s.signInByToken(apiAppId, pair, endpoint(session, kSignInByTokenPath), endpoint(session, kPicturePath));
            });
        session.settle();  // the picture
        announceSignedIn(session, user, "token");
        return;
    }
    if (!o.facebookId.empty()) {
        if (o.displayName.empty()) throw CliError(EXIT_USAGE, "login --facebook: --name is required.");
        auto user = signIn<corelib::ServiceLogin, corelib::LoginResultEvent>(
            session, corelib::LoginResultEvent::RESULT, [&](corelib::ServiceLogin& s) {
                s.loginByFacebook(cfg.app_id, cfg.app_secret, o.facebookId, o.displayName, o.email,
                                  endpoint(session, kFacebookPath), endpoint(session, kPicturePath));
            });
        session.settle();
        announceSignedIn(session, user, "facebook");
        return;
    }
    const std::string password = PasswordInput(o.passwordStdin).next("Password", "password");
    auto user = signIn<corelib::ServiceLogin, corelib::LoginResultEvent>(
        session, corelib::LoginResultEvent::RESULT, [&](corelib::ServiceLogin& s) {
            s.login(cfg.app_id, cfg.app_secret, o.name, password, endpoint(session, kSignInPath),
                    endpoint(session, kPicturePath));
        });
    session.settle();
    announceSignedIn(session, user, "password");
}

void runWhoami(Session& session) {
    auto user = storedUser();
    const std::string status = tokenStatusName();
    if (!user)
        throw CliError(EXIT_FAILED, Session::tr("Not signed in (run `ivra login`)."),
                       nlohmann::json{{"signed_in", false}, {"token_status", status}});
    if (session.json) {
        session.printJson({{"signed_in", true}, {"user", userJson(*user)}, {"token_status", status}});
        return;
    }
    printUser(session, *user, status);
}

void runCheck(Session& session) {
    // The check may refresh the token pair or sign the learner out: a write,
    // which a sign-in in another terminal must not see half-way (its new
    // pair would be replaced by the refreshed pair of the old session).
    session.lockForCoreWrite();
    corelib::ServiceLogin service("", endpoint(session, kRefreshPath));
    auto user = storedUser();
    if (!user)
        throw CliError(EXIT_FAILED, Session::tr("Not signed in (run `ivra login`)."), nlohmann::json{{"signed_in", false}});
    std::optional<bool> active;
    ServiceOutcome outcome(service, session);
    service.on<corelib::CheckLoginResultEvent>(corelib::CheckLoginResultEvent::RESULT,
                                               [&](const corelib::CheckLoginResultEvent& e) {
                                                   active = e.active;
                                                   outcome.done = true;
                                               });
    // Without the application credentials: the check is the learner's own
    // (its bearer token says who), and a token that the server says ran out
    // is then refreshed, which a credential request never does.
    service.checkLogin("", "", user->user_id(), endpoint(session, kCheckPath));
    outcome.wait(session, Session::tr("Checking the sign-in"));
    outcome.raise();
    if (session.json) {
        session.printJson({{"user_id", user->user_id()}, {"active", *active}, {"token_status", tokenStatusName()}});
        return;
    }
    const Terminal& t = Terminal::instance();
    session.out() << (*active ? t.green(Session::tr("Active")) : t.yellow(Session::tr("Not active"))) << ": "
                  << user->username() << " (" << user->user_id() << ")\n";
}

void runLogout(Session& session) {
    session.lockForCoreWrite();
    const bool wasSignedIn = storedUser().has_value();
    corelib::ServiceLogin service;
    service.logout();
    // The sign-out announces nothing: look whether it emptied the tables.
    corelib::ConnecterUser users;
    corelib::ConnecterToken tokens;
    if (users.readUser() || !users.lastError().empty())
        storeFailure(Session::tr("Cannot empty the local account data."), users);
    if (tokens.getToken() || !tokens.lastError().empty())
        storeFailure(Session::tr("Cannot empty the local account data."), tokens);
    if (session.json) {
        session.printJson({{"signed_out", true}, {"was_signed_in", wasSignedIn}});
        return;
    }
    session.out() << (wasSignedIn ? Session::tr("Signed out.") : Session::tr("Not signed in; nothing to do.")) << "\n";
}

}  // namespace

void addLoginCommands(CLI::App& app, Session& session, CommandRegistry& registry) {
    auto options = std::make_shared<LoginOptions>();
    auto* login = app.add_subcommand("login", "Sign in (name and password, guest, Facebook identity or token pair)");
    login->add_option("NAME", options->name, "User name for a sign-in with a password");
    login->add_flag("--password-stdin", options->passwordStdin,
                    "Read the password from the first line of standard input");
    login->add_flag("--guest", options->guest, "Sign in as a local guest (nothing is sent)");
    login->add_option("--facebook", options->facebookId, "Sign in with this Facebook identity");
    login->add_option("--name", options->displayName, "Display name of the Facebook identity");
    login->add_option("--email", options->email, "E-mail address of the Facebook identity");
    login->add_option("--token", options->tokenFile,
                      "Sign in with the token pair in FILE (JSON; - for standard input)");
    login->add_option("--api-app-id", options->apiAppId, "Application id for --token (default: --app-id)");
    registry.add(login, [&session, options] { runLogin(session, *options); });

    auto* whoami = app.add_subcommand("whoami", "The signed-in user and the state of its token");
    registry.add(whoami, [&session] { runWhoami(session); });

    auto* check = app.add_subcommand("check", "Ask the account server whether the signed-in user is still active");
    registry.add(check, [&session] { runCheck(session); });

    auto* logout = app.add_subcommand("logout", "Sign out: empty the local account data");
    registry.add(logout, [&session] { runLogout(session); });
}

}  // namespace ivracli
