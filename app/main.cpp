// ivra: the command-line front end of the learner app.
//
// It parses the command line, calls the learner layer (src/learner/) and
// renders what the layer gives back as a learner would see it (progress
// bars for sync and downloads, practice lines with blanks, the coloured
// comparison, results waiting for upload), or with --json as one JSON
// document. The commands are the table of Tools.cpp; `ivra help` lists them.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <csignal>
#include <iostream>
#include <map>

#include "CliError.h"
#include "Session.h"
#include "Terminal.h"
#include "Tools.h"
#include "platform/Database.h"

using namespace ivracli;

namespace {

// The options every command takes, for telling their errors apart.
const std::vector<std::string> kGlobalOptions = {"--data-dir", "--storage-root", "--server", "--account-server",
                                                 "--app-id",   "--app-secret",   "--user",   "--lesson-list",
                                                 "--no-lesson-list", "--lang", "--json", "--color", "--timeout",
                                                 "--lock-wait"};

int report(Session& session, int code, const std::string& message, const std::string& cause = {},
           const nlohmann::json& detail = nlohmann::json::object()) {
    if (code == EXIT_OK) {
        // The learner's own choice: a plain message, no error.
        std::cerr << "ivra: " << Terminal::visible(message) << "\n";
    } else {
        std::cerr << "ivra: " << Terminal::instance().red("error:") << " " << Terminal::visible(message) << "\n";
        if (!cause.empty()) std::cerr << "  " << Session::tr("cause") << ": " << Terminal::visible(cause) << "\n";
    }
    if (session.json && !detail.is_null()) {
        nlohmann::json doc = detail.is_object() ? detail : nlohmann::json::object();
        doc["error"] = message;
        if (!cause.empty()) doc["cause"] = cause;
        doc["exit_code"] = code;
        session.printJson(doc);
    }
    return code;
}

// The number of single-character edits that turn a into b.
size_t editDistance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The command of parent closest to name, when it is close enough to be a
// typo (at most two edits, and fewer than the name has letters).
std::string nearest(const std::string& name, const CLI::App& parent) {
    std::string best;
    size_t bestDistance = 3;
    for (const CLI::App* sub : parent.get_subcommands({})) {
        const size_t d = editDistance(name, sub->get_name());
        if (d < bestDistance && d < name.size()) {
            best = sub->get_name();
            bestDistance = d;
        }
    }
    return best;
}

// "init, settings, sync, ..." of app.
std::string commandNames(const CLI::App& app) {
    std::string names;
    for (const CLI::App* sub : app.get_subcommands({})) names += (names.empty() ? "" : ", ") + sub->get_name();
    return names;
}

// The deepest command given on the command line ("" for none) and its CLI11 command.
std::string givenCommand(const CLI::App& app, const CLI::App** deepest = nullptr) {
    std::string path;
    const CLI::App* at = &app;
    for (;;) {
        const CLI::App* next = nullptr;
        for (const CLI::App* sub : at->get_subcommands({}))
            if (sub->parsed()) next = sub;
        if (!next) {
            if (deepest) *deepest = at;
            return path;
        }
        path += (path.empty() ? "" : " ") + next->get_name();
        at = next;
    }
}

std::string helpHint(const std::string& command) {
    return "(see ivra " + (command.empty() ? "" : command + " ") + "--help)";
}

// What was wrong with arguments that no command or option took.
std::string unexpected(const CLI::App& app, const std::vector<std::string>& extras) {
    const CLI::App* at = nullptr;
    const std::string command = givenCommand(app, &at);
    for (const auto& arg : extras) {
        if (arg.size() > 1 && arg[0] == '-')
            return "unknown option " + arg + (command.empty() ? "" : " for `ivra " + command + "`") + " " +
                   helpHint(command);
    }
    const std::string& first = extras.front();
    if (command.empty() || !at->get_subcommands({}).empty()) {
        const CLI::App& parent = command.empty() ? app : *at;
        const std::string guess = nearest(first, parent);
        std::string text = "unknown command \"" + first + "\"" + (command.empty() ? "" : " for `ivra " + command + "`");
        if (!guess.empty()) return text + "; did you mean `ivra " + (command.empty() ? "" : command + " ") + guess + "`? " + helpHint(command);
        return text + "; the commands are " + commandNames(parent) + " " + helpHint(command);
    }
    return "unexpected argument \"" + first + "\" for `ivra " + command + "` " + helpHint(command);
}

// A parse error's text with the help to look at: ivra --help for a global
// option, the command's own otherwise.
std::string parseProblem(const CLI::App& app, const std::string& what) {
    const std::string command = givenCommand(app);
    for (const auto& option : kGlobalOptions)
        if (what.rfind(option, 0) == 0 || what.find(" " + option) != std::string::npos) return what + " " + helpHint("");
    return what + " " + helpHint(command);
}

// --timeout: whole seconds, 0 for no stall limit.
std::string checkSeconds(std::string& text) {
    size_t used = 0;
    // Stays -1 when stoll throws, which refuses an empty text although used and its size are both
    // 0.
    long long v = -1;
    try {
        v = std::stoll(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    // stoll stops at the first character that does not fit a number: "12s" gives v 12 with used 2
    // against size 3 and is refused.
    if (used != text.size() || v < 0 || v > 86400)
        return "expected whole seconds from 0 (no limit) to 86400, got \"" + text + "\"";
    return {};
}

// `ivra help [COMMAND]`: the table, or one command's help.
void printHelp(CLI::App& app, const std::vector<std::string>& words) {
    if (words.empty()) {
        std::cout << app.help();
        std::cout << "\nWhat each command needs (`ivra help COMMAND` for one):\n";
        for (const Tool& t : tools()) {
            if (!t.declare) continue;
            std::string needs;
            if (t.writes == Tool::Writes::DataFolder) needs = "writes the data folder";
            if (t.writes == Tool::Writes::WhenOnline) needs = "writes the data folder when it talks to the server";
            if (t.server != Tool::Server::None)
                needs += std::string(needs.empty() ? "" : "; ") + "needs the " +
                         (t.server == Tool::Server::Content ? "content" : "account") + " server";
            std::cout << "  " << Terminal::pad(t.name, 26) << (needs.empty() ? "reads only" : needs) << "\n";
        }
        return;
    }
    CLI::App* at = &app;
    std::string path;
    for (const auto& w : words) {
        CLI::App* next = nullptr;
        for (CLI::App* sub : at->get_subcommands({}))
            if (sub->get_name() == w) next = sub;
        if (!next) {
            const std::string guess = nearest(w, *at);
            throw CliError(EXIT_USAGE, "unknown command \"" + w + "\"" +
                                           (guess.empty() ? "; the commands are " + commandNames(*at)
                                                          : "; did you mean `ivra help " + (path.empty() ? "" : path + " ") + guess + "`?") +
                                           " (see ivra --help)");
        }
        path += (path.empty() ? "" : " ") + w;
        at = next;
    }
    std::cout << at->help();
}

}  // namespace

int main(int argc, char** argv) {
    // A file that may grow no further (a limit on file sizes) is a failed
    // write the command reports, never the end of the program.
    std::signal(SIGXFSZ, SIG_IGN);
    Session session;
    CLI::App app{"ivra: sync, download and practise the courses of the learner app."};
    app.require_subcommand(0, 1);
    app.fallthrough();
    app.set_help_all_flag("--help-all", "Show the help of every command");
    bool version = false;
    app.add_flag("--version", version, "Print the version and stop");

    std::string color = "auto";
    auto& f = session.flags;
    app.add_option("--data-dir", f.data_dir, "Data folder (env IVRA_DATA_DIR)");
    app.add_option("--storage-root", f.storage_root, "Private storage folder (env IVRA_STORAGE_ROOT)");
    app.add_option("--server", f.server, "Base address of the content server, e.g. http://127.0.0.1:8080/ (env IVRA_SERVER)");
    app.add_option("--account-server", f.account_server,
                   "Base address of the account server, e.g. http://127.0.0.1:8081/ (env IVRA_ACCOUNT_SERVER)");
    app.add_option("--app-id", f.app_id, "Application id (env IVRA_APP_ID)");
    app.add_option("--app-secret", f.app_secret, "Application secret (env IVRA_APP_SECRET)");
    app.add_option("--user", f.user_id,
                   "The learner's user id when nobody is signed in (env IVRA_USER_ID, default 1; the signed-in user "
                   "otherwise)");
    auto* lessonList = app.add_flag("--lesson-list")->description("Catalogue organised in lessons (env IVRA_LESSON_LIST)");
    auto* noLessonList = app.add_flag("--no-lesson-list")->description("Catalogue with content items directly under courses");
    app.add_option("--lang", f.lang, "Language of the texts: en or th (env IVRA_LANG)")->check(CLI::IsMember({"en", "th"}));
    app.add_flag("--json", session.json, "Machine-readable output: one JSON document");
    app.add_option("--color", color, "Colours: auto (follow the terminal and NO_COLOR), always, never")
        ->check(CLI::IsMember({"auto", "always", "never"}));
    app.add_option("--timeout", session.timeoutSeconds,
                   "Seconds a web request may go without receiving data before it fails; 0: no limit (default 60)")
        ->check(CLI::Validator(checkSeconds, "SECONDS"));
    app.add_option("--lock-wait", f.lock_wait,
                   "Seconds to wait for another ivra command or program using the data folder or its database "
                   "(env IVRA_LOCK_WAIT, default 5)");

    // The commands of the table; a group's subcommands are required.
    std::map<std::string, CLI::App*> commands;
    std::vector<std::pair<CLI::App*, Tool::Run>> runs;
    for (const Tool& t : tools()) {
        const std::string name = t.name;
        const size_t space = name.rfind(' ');
        CLI::App* parent = space == std::string::npos ? &app : commands.at(name.substr(0, space));
        CLI::App* command = parent->add_subcommand(name.substr(space == std::string::npos ? 0 : space + 1), t.help);
        commands[name] = command;
        if (t.declare)
            runs.emplace_back(command, t.declare(*command, session));
        else
            command->require_subcommand(1);
    }
    std::vector<std::string> helpWords;
    auto* help = app.add_subcommand("help", "Show the commands, or the help of one (ivra help COMMAND)");
    help->add_option("COMMAND", helpWords, "A command, e.g. `push add`");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ExtrasError&) {
        Terminal::instance().configure(Terminal::ColorMode::Never);
        return report(session, EXIT_USAGE, unexpected(app, app.remaining(true)));
    } catch (const CLI::ParseError& e) {
        Terminal::instance().configure(Terminal::ColorMode::Never);
        // A group whose subcommand was mistyped ("push clera"): say so.
        const auto extras = app.remaining(true);
        if (std::string(e.what()).rfind("A subcommand is required", 0) == 0 && !extras.empty())
            return report(session, EXIT_USAGE, unexpected(app, extras));
        return report(session, EXIT_USAGE, parseProblem(app, e.what()));
    }
    if (version) {
        if (session.json)
            session.printJson({{"program", "ivra"}, {"version", IVRA_VERSION}});
        else
            std::cout << "ivra " << IVRA_VERSION << "\n";
        return EXIT_OK;
    }

    Terminal::instance().configure(color == "always"  ? Terminal::ColorMode::Always
                                   : color == "never" ? Terminal::ColorMode::Never
                                                      : Terminal::ColorMode::Auto);
    if (lessonList->count()) f.lesson_list = "true";
    if (noLessonList->count()) f.lesson_list = "false";

    try {
        if (help->parsed()) {
            printHelp(app, helpWords);
            return EXIT_OK;
        }
        // The run of the deepest command given ("results sync" over "results").
        const CLI::App* chosen = nullptr;
        givenCommand(app, &chosen);
        Tool::Run run;
        for (const auto& [command, r] : runs)
            if (command == chosen) run = r;
        if (!run)
            return report(session, EXIT_USAGE,
                          "a command is required; the commands are " + commandNames(app) + " (see ivra --help)");
        session.prepare();
        run();
    } catch (const CliError& e) {
        return report(session, e.code(), e.what(), e.cause(), e.detail());
    } catch (const platform::DatabaseError& e) {
        return report(session, EXIT_STORE, Session::tr("Cannot open the database."), e.what());
    } catch (const std::exception& e) {
        return report(session, EXIT_FAILED, e.what());
    }
    return EXIT_OK;
}
