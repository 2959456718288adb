// Helpers for benchmarks whose baseline is a JavaScript implementation on
// node: run the reference script (it warms up, measures and prints
// "ns_per_pass <value>"), and capture the mean time per iteration of our own
// Google Benchmark runs so that the two can be put into one ratio line.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace benchsupport {

// Quotes a text for the shell.
inline std::string shellQuoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs `node <script> <args...>` and returns its ns_per_pass, or a negative
// value (with a message on stderr) when node or the packages are missing.
inline double runNodeReference(const std::string& script, const std::vector<std::string>& args) {
    std::string command = "node ";
    command += shellQuoted(script);
    for (const auto& a : args) {
        command += ' ';
        command += shellQuoted(a);
    }
    command += " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        std::fprintf(stderr, "cannot start node\n");
        return -1;
    }
    std::string output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    int status = pclose(pipe);
    double value = -1;
    size_t at = output.find("ns_per_pass ");
    if (status == 0 && at != std::string::npos) value = std::stod(output.substr(at + 12));
    if (value <= 0)
        std::fprintf(stderr, "the node reference failed (is node installed, and `npm install` run in bench/?):\n%s\n",
                     output.c_str());
    return value;
}

// A console reporter that also keeps the mean real time per iteration, in
// nanoseconds, of every benchmark it reports.
class CapturingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            double ns = run.GetAdjustedRealTime() * benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
                        benchmark::GetTimeUnitMultiplier(run.time_unit);
            nanoseconds[run.run_name.function_name] = ns;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> nanoseconds;
};

}  // namespace benchsupport
