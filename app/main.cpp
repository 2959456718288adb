// ivra: the command-line front end of the learner app.
//
// It plays the user interface: it starts the application core the way the
// app does at launch, constructs the managers, calls their operations and
// shows their notifications as a learner would see them (progress bars for
// sync and downloads, practice lines with blanks, the coloured comparison,
// results waiting for upload). `ivra --help` lists the commands.
#include <CLI/CLI.hpp>

#include <iostream>

#include "CliError.h"
#include "Commands.h"
#include "Session.h"
#include "Terminal.h"
#include "platform/Database.h"

using namespace ivracli;

namespace {

int report(Session& session, int code, const std::string& message, const std::string& cause = {},
           const nlohmann::json& detail = nlohmann::json::object()) {
    std::cerr << "ivra: " << Terminal::instance().red("error:") << " " << message << "\n";
    if (!cause.empty()) std::cerr << "  " << Session::tr("cause") << ": " << cause << "\n";
    if (session.json) {
        nlohmann::json doc = detail.is_object() ? detail : nlohmann::json::object();
        doc["error"] = message;
        if (!cause.empty()) doc["cause"] = cause;
        doc["exit_code"] = code;
        session.printJson(doc);
    }
    return code;
}

// "init, settings, sync, ..." of app.
std::string commandNames(const CLI::App& app) {
    std::string names;
    for (const CLI::App* sub : app.get_subcommands({}))
        names += (names.empty() ? "" : ", ") + sub->get_name();
    return names;
}

// The deepest command given on the command line ("" for none).
std::string givenCommand(const CLI::App& app) {
    std::string path;
    const CLI::App* at = &app;
    for (;;) {
        const CLI::App* next = nullptr;
        for (const CLI::App* sub : at->get_subcommands({}))
            if (sub->parsed()) next = sub;
        if (!next) return path;
        path += (path.empty() ? "" : " ") + next->get_name();
        at = next;
    }
}

// What was wrong with arguments that no command or option took.
std::string unexpected(const CLI::App& app, const std::vector<std::string>& extras) {
    const std::string command = givenCommand(app);
    for (const auto& arg : extras) {
        if (arg.size() > 1 && arg[0] == '-')
            return "unknown option " + arg + (command.empty() ? "" : " for `ivra " + command + "`") + " (see ivra " +
                   (command.empty() ? "" : command + " ") + "--help)";
    }
    const std::string& first = extras.front();
    if (command.empty())
        return "unknown command \"" + first + "\"; the commands are " + commandNames(app) + " (see ivra --help)";
    return "unexpected argument \"" + first + "\" for `ivra " + command + "` (see ivra " + command + " --help)";
}

// --timeout: whole seconds, 0 for no stall limit.
std::string checkSeconds(std::string& text) {
    size_t used = 0;
    long long v = -1;
    try {
        v = std::stoll(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used != text.size() || v < 0 || v > 86400)
        return "expected whole seconds from 0 (no limit) to 86400, got \"" + text + "\"";
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    Session session;
    CLI::App app{"ivra: sync, download and practise the courses of the learner app."};
    app.require_subcommand(0, 1);
    app.fallthrough();
    app.set_help_all_flag("--help-all", "Show the help of every command");
    app.set_version_flag("--version", std::string("ivra ") + IVRA_VERSION);

    std::string color = "auto";
    app.add_option("--data-dir", session.flags.data_dir, "Data folder (env IVRA_DATA_DIR)");
    app.add_option("--storage-root", session.flags.storage_root, "Private storage folder (env IVRA_STORAGE_ROOT)");
    app.add_option("--server", session.flags.server,
                   "Base address of the content server, e.g. http://127.0.0.1:8080/ (env IVRA_SERVER)");
    app.add_option("--account-server", session.flags.account_server,
                   "Base address of the account server, e.g. http://127.0.0.1:8081/ (env IVRA_ACCOUNT_SERVER)");
    app.add_option("--app-id", session.flags.app_id, "Application id (env IVRA_APP_ID)");
    app.add_option("--app-secret", session.flags.app_secret, "Application secret (env IVRA_APP_SECRET)");
    app.add_option("--user", session.flags.user_id, "The learner's user id (env IVRA_USER_ID, default 1)");
    auto* lessonList = app.add_flag("--lesson-list")->description("Catalogue organised in lessons (env IVRA_LESSON_LIST)");
    auto* noLessonList =
        app.add_flag("--no-lesson-list")->description("Catalogue with content items directly under courses");
    app.add_option("--lang", session.flags.lang, "Language of the texts: en or th (env IVRA_LANG)")
        ->check(CLI::IsMember({"en", "th"}));
    app.add_flag("--json", session.json, "Machine-readable output: one JSON document");
    app.add_option("--color", color, "Colours: auto (follow the terminal and NO_COLOR), always, never")
        ->check(CLI::IsMember({"auto", "always", "never"}));
    app.add_option("--timeout", session.timeoutSeconds,
                   "Seconds a web request may go without receiving data before it fails; 0: no limit (default 60)")
        ->check(CLI::Validator(checkSeconds, "SECONDS"));
    app.add_option("--lock-wait", session.flags.lock_wait,
                   "Seconds to wait for another ivra command or program using the data folder or its database "
                   "(env IVRA_LOCK_WAIT, default 5)");

    CommandRegistry registry;
    addStartCommands(app, session, registry);
    addCatalogueCommands(app, session, registry);
    addDownloadCommands(app, session, registry);
    addPracticeCommands(app, session, registry);
    addResultCommands(app, session, registry);
    addCoreCommands(app, session, registry);
    addAccountCommands(app, session, registry);
    addLoginCommands(app, session, registry);
    addNoticeCommands(app, session, registry);
    addAppCommand(app, session, registry);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ExtrasError&) {
        Terminal::instance().configure(Terminal::ColorMode::Never);
        return report(session, EXIT_USAGE, unexpected(app, app.remaining(true)));
    } catch (const CLI::ParseError& e) {
        Terminal::instance().configure(Terminal::ColorMode::Never);
        const std::string command = givenCommand(app);
        return report(session, EXIT_USAGE,
                      e.what() + std::string(" (see ivra ") + (command.empty() ? "" : command + " ") + "--help)");
    }

    Terminal::instance().configure(color == "always"  ? Terminal::ColorMode::Always
                                   : color == "never" ? Terminal::ColorMode::Never
                                                      : Terminal::ColorMode::Auto);
    if (lessonList->count()) session.flags.lesson_list = "true";
    if (noLessonList->count()) session.flags.lesson_list = "false";

    try {
        auto run = registry.selected();
        if (!run)
            return report(session, EXIT_USAGE,
                          "a command is required; the commands are " + commandNames(app) + " (see ivra --help)");
        session.prepare();
        run();
    } catch (const CliError& e) {
        return report(session, e.code(), e.what(), e.cause(), e.detail());
    } catch (const platform::DatabaseError& e) {
        return report(session, EXIT_STORE, Session::tr("Cannot open the database."), Session::databaseProblem(e));
    } catch (const std::exception& e) {
        return report(session, EXIT_FAILED, e.what());
    }
    return EXIT_OK;
}
