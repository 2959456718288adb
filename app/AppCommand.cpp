// ivra app: the learner app in the browser. A local web server on 127.0.0.1
// (app/web/AppServer.h) serves the page and its API until Ctrl-C; the
// address it prints carries the one-time token that lets the browser in.
#include <CLI/CLI.hpp>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "CliError.h"
#include "Session.h"
#include "SpeechCommands.h"
#include "Tools.h"
#include "web/AppServer.h"
#include "learner/Learner.h"
#include "web/LearnerApp.h"

extern char** environ;

namespace ivracli {

namespace fs = std::filesystem;

namespace {

struct AppOptions {
    int port = 0;
    bool noBrowser = false;
    std::string recognizer;  // a recogniser command (default: IVRA_RECOGNIZER, else the built-in one)
};

bool onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string all(path);
    size_t pos = 0;
    while (pos <= all.size()) {
        size_t end = all.find(':', pos);
        if (end == std::string::npos) end = all.size();
        const std::string dir = all.substr(pos, end - pos);
        if (!dir.empty() && ::access((fs::path(dir) / program).c_str(), X_OK) == 0) return true;
        pos = end + 1;
    }
    return false;
}

// Opens the address in the default browser, when this desktop has one.
// The address (with its token) is not put on the browser's command line,
// where every user of the machine could read it: the browser is sent to a
// small page in a folder only this user can read, which moves on to the
// address. Returns that folder (removed when the app stops), or none.
std::optional<fs::path> openBrowser(const std::string& address) {
    const bool desktop = std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
    if (!desktop || !onPath("xdg-open")) return std::nullopt;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string tmpl = (runtime && *runtime ? std::string(runtime) : std::string("/tmp")) + "/ivra-app-XXXXXX";
    if (!::mkdtemp(tmpl.data())) return std::nullopt;
    const fs::path dir(tmpl);
    const fs::path page = dir / "open.html";
    {
        std::ofstream out(page);
        out << "<!doctype html><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" content=\"0;url=" << address
            << "\"><title>ivra</title>\n";
    }
    ::chmod(page.c_str(), 0600);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string target = page.string();
    char* argv[] = {const_cast<char*>("xdg-open"), target.data(), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "xdg-open", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        std::error_code ec;
        fs::remove_all(dir, ec);
        return std::nullopt;
    }
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
    return dir;
}

void runApp(Session& session, const AppOptions& options) {
    // Ctrl-C and SIGTERM are taken by one thread of ours (sigwait), never by
    // the server's threads, which inherit the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // A program started in the background by a script inherits SIGINT
    // ignored, which would discard it before sigwait could take it.
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    platform::RunLoop& loop = session.loop();
    learner::Learner& learner = session.learner();
    // The desktop speech-to-text extension, for answers spoken in the page.
    installSpeechRecognizer(options.recognizer);
    ivraweb::AppServer server(loop, {options.port, {}, 24});
    auto routes = ivraweb::addLearnerRoutes(server, learner, {IVRA_VERSION});
    std::string why;
    if (!server.start(&why)) throw CliError(EXIT_FAILED, why);

    std::cout << "Open " << server.openAddress() << std::endl;
    std::optional<fs::path> opened;
    if (!options.noBrowser) opened = openBrowser(server.openAddress());
    std::cerr << "ivra app: serving the learner app on " << server.origin() << " (127.0.0.1 only)"
              << (opened ? "; the browser was asked to open it" : "") << ". Ctrl-C stops it." << std::endl;

    loop.addBusy();  // serve until stopped, also while no request is in hand
    std::thread waiter([&] {
        int sig = 0;
        sigwait(&stopSignals, &sig);
        server.stop();
        // A running download is cancelled and ends before the loop stops, so
        // nothing of it is left in flight; the queue stays for the next start.
        loop.post([&] { ivraweb::stopLearnerRoutes(routes, [&] { loop.stop(); }); });
    });
    loop.run();
    waiter.join();
    loop.releaseBusy();
    if (opened) {
        std::error_code ec;
        fs::remove_all(*opened, ec);
    }
    std::cerr << "ivra app: stopped." << std::endl;
}

}  // namespace

Tool::Run declareApp(CLI::App& cmd, Session& session) {
    auto options = std::make_shared<AppOptions>();
    cmd.add_option("--port", options->port, "Port on 127.0.0.1 (default: a free port)")->check(CLI::Range(0, 65535));
    cmd.add_flag("--no-browser", options->noBrowser, "Only print the address; do not open the browser");
    cmd.add_option("--recognizer", options->recognizer,
                   "Speech recogniser command for spoken answers, {wav} and {lang} replaced (env IVRA_RECOGNIZER; "
                   "default: the built-in one)");
    return [&session, options] { runApp(session, *options); };
}

}  // namespace ivracli
