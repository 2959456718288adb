// Runs `ivra` under `strace -f -y` (descriptors annotated with their paths),
// the trace written to a file, for the checks of DurabilityTrace.h.
//
//   auto r = runTraced(ivra, {"sync"}, "", dir / "trace");
//   DurabilityReport report = analyseTrace(endtoend::fileBytes(dir / "trace"), dir.path().string());
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DurabilityTrace.h"
#include "endtoend/EndToEnd.h"

namespace reliability {

// The program's path on PATH, "" when it is not there.
inline std::string findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
    return {};
}

// REQUIRES: strace on PATH (./run installs it). LeakSanitizer cannot run
// under a tracer: the program's environment turns it off.
inline endtoend::ProcessResult runTraced(const endtoend::IvraProgram& program, const std::vector<std::string>& args,
                                         const std::string& input, const std::filesystem::path& traceFile) {
    const std::string strace = findProgram("strace");
    EXPECT_FALSE(strace.empty()) << "strace is not installed (./run installs it)";
    std::vector<std::string> argv = {strace, "-f", "-qq", "-y", "-s", "0", "-o", traceFile.string(), "-e",
                                     tracedCalls(), endtoend::ivraBinary().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto env = program.env;
    env["ASAN_OPTIONS"] = "detect_leaks=0";
    return endtoend::runProcess(argv, env, input);
}

}  // namespace reliability
