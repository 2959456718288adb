// Runs the registered Google Benchmark cases and keeps each one's mean real
// time per iteration (in nanoseconds), so a program can print its ratios.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>

namespace benchsupport {

class CollectingReporter : public benchmark::ConsoleReporter {
public:
    // Without colours, so that the ratio lines printed afterwards start their own lines.
    CollectingReporter() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) {
            if (r.error_occurred || r.iterations == 0) continue;
            // Aggregates (mean, median...) carry their own names; keep plain runs.
            if (r.run_type != Run::RT_Iteration) continue;
            nsPerIteration[r.benchmark_name()] = r.real_accumulated_time * 1e9 / static_cast<double>(r.iterations);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> nsPerIteration;
};

// Initialises the library with the command line, runs everything, returns the times.
inline std::map<std::string, double> runAll(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    return reporter.nsPerIteration;
}

}  // namespace benchsupport
