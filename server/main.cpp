// ivra-server: serves a catalogue folder on 127.0.0.1 until SIGINT or SIGTERM.
//
// The first line on standard output names the three addresses; the request log
// and every error go to standard error. Exit codes: 0 after a clean stop or
// --help, 1 when the catalogue, the state file or a port is not usable, 2 for
// a wrong command line.
#include <csignal>
#include <iostream>
#include <mutex>

#include <pthread.h>

#include "ContentServer.h"
#include "ServerArguments.h"

int main(int argc, char** argv) {
    using namespace ivraserver;
    ServerArguments args = ServerArguments::parse(argc, argv);
    if (args.exitCode >= 0) {
        (args.exitCode == 0 ? std::cout : std::cerr) << args.message << std::endl;
        return args.exitCode;
    }

    // Every thread started from here on leaves SIGINT and SIGTERM to sigwait below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    static std::mutex logMutex;
    if (!args.quiet)
        args.options.log = [](const std::string& line) {
            std::lock_guard<std::mutex> lock(logMutex);
            std::cerr << "ivra-server: " << line << std::endl;
        };
    const int revision = args.options.revision;
    const std::string catalogue = args.options.catalogue.string();
    try {
        ContentServer server(std::move(args.options));
        server.start();
        std::cout << server.listeningLine() << std::endl;
        if (!args.quiet)
            std::cerr << "ivra-server: serving " << catalogue << " (revision " << revision << "); stop with Ctrl-C"
                      << std::endl;
        int signal = 0;
        sigwait(&stopSignals, &signal);
        server.stop();
        if (!args.quiet) std::cerr << "ivra-server: stopped" << std::endl;
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "ivra-server: " << e.what() << std::endl;
        return 1;
    }
}
