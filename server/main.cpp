// ivra-server: serves a catalogue folder on 127.0.0.1 until SIGINT or SIGTERM.
//
// The first line on standard output names the three addresses. The request log
// (with the start and stop lines) goes to the file of --log and, with
// --verbose, to standard error; by default there is none, so a server run in
// the background of a terminal stays silent. Errors always go to standard
// error. Exit codes: 0 after a clean stop or --help, 1 when the catalogue,
// the state file, the log file or a port is not usable, 2 for a wrong
// command line.
#include <csignal>
#include <ctime>
#include <fstream>
#include <iostream>
#include <mutex>

#include <pthread.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "ContentServer.h"
#include "ServerArguments.h"

namespace {

// "2024-06-01 09:30:15" in local time.
std::string stamp() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace ivraserver;
    ServerArguments args = ServerArguments::parse(argc, argv);
    if (args.exitCode >= 0) {
        (args.exitCode == 0 ? std::cout : std::cerr) << args.message << std::endl;
        return args.exitCode;
    }

#if defined(__GLIBC__)
    // Large buffers (request bodies, the replies of a big catalogue) get
    // mappings of their own, handed back to the system when freed. By
    // default glibc raises that threshold after the first such buffer is
    // freed, and from then on every worker thread's heap keeps the largest
    // buffer it once held.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    mallopt(M_ARENA_MAX, 4);
#endif
    // Every thread started from here on leaves SIGINT and SIGTERM to sigwait below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    static std::mutex logMutex;
    static std::ofstream logFile;
    if (!args.logFile.empty()) {
        logFile.open(args.logFile, std::ios::app);
        if (!logFile) {
            std::cerr << "ivra-server: cannot write the log file " << args.logFile << std::endl;
            return 1;
        }
    }
    const bool toStderr = args.verbose && !args.quiet;
    const bool logging = toStderr || logFile.is_open();
    auto log = [toStderr](const std::string& line) {
        std::lock_guard<std::mutex> lock(logMutex);
        if (logFile.is_open()) logFile << stamp() << " " << line << std::endl;
        if (toStderr) std::cerr << "ivra-server: " << line << std::endl;
    };
    if (logging) args.options.log = log;
    const int revision = args.options.revision;
    const std::string catalogue = args.options.catalogue.string();
    try {
        ContentServer server(std::move(args.options));
#if defined(__GLIBC__)
        malloc_trim(0);  // what loading the catalogue held for a while goes back to the system
#endif
        server.start();
        std::cout << server.listeningLine() << std::endl;
        if (logging)
            log(server.listeningLine() + "; serving " + catalogue + " (revision " + std::to_string(revision) +
                "); stop with Ctrl-C");
        int signal = 0;
        sigwait(&stopSignals, &signal);
        server.stop();
        if (logging) log("stopped");
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "ivra-server: " << e.what() << std::endl;
        return 1;
    }
}
