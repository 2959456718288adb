// The command line of ivra-server, turned into ServerOptions.
//
// The application id and secret come from --app-id and --app-secret or, when
// those are not given, from the environment variables IVRA_APP_ID and
// IVRA_APP_SECRET (the environment keeps the secret out of process lists).
// The fault switches of the command line make one fault rule that is active
// from the start; the admin endpoints change the rules later.
#pragma once

#include <string>

#include "ContentServer.h"

namespace ivraserver {

struct ServerArguments {
    ServerOptions options;
    bool quiet = false;  // no request log
    // -1: go on and serve. Otherwise the program ends at once with this exit
    // code after printing `message` (the help text for 0, an error otherwise).
    int exitCode = -1;
    std::string message;

    static ServerArguments parse(int argc, const char* const* argv);
};

}  // namespace ivraserver
