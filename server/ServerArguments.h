// The command line of ivra-server, turned into ServerOptions.
//
// The application id and secret come from --app-id and --app-secret or, when
// those are not given, from the environment variables IVRA_APP_ID and
// IVRA_APP_SECRET (the environment keeps the secret out of process lists);
// the admin secret likewise from --admin-secret or IVRA_ADMIN_SECRET (none:
// the admin endpoints are off). The bounds of ServerLimits.h each have an
// option.
// The fault switches of the command line make one fault rule that is active
// from the start; the admin endpoints change the rules later.
//
// The request log (one line per request and per admin change, and the
// start and stop lines) is off by default, so that a server started in the
// background of a terminal never writes into the middle of another
// program's output: --log FILE appends it to a file, --verbose writes it to
// standard error. Errors always go to standard error.
#pragma once

#include <string>

#include "ContentServer.h"

namespace ivraserver {

struct ServerArguments {
    ServerOptions options;
    bool verbose = false;  // request log to standard error
    bool quiet = false;    // never a request log on standard error, also with --verbose
    std::string logFile;   // request log appended to this file; empty: none
    // -1: go on and serve. Otherwise the program ends at once with this exit
    // code after printing `message` (the help text for 0, an error otherwise).
    int exitCode = -1;
    std::string message;

    static ServerArguments parse(int argc, const char* const* argv);
};

}  // namespace ivraserver
