// ISO8601Util.parseDateTimeString against strptime + timegm of the same
// well-formed texts ("2014-03-05T07:08:09Z"), 100,000 of them per iteration.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "classes/ISO8601Util.h"
#include "support/Collect.h"
#include "support/Ratio.h"

namespace {

// Parses one shared list of generated UTC timestamps with both parsers and compares the time per
// pass. Each benchmark sums its results so that the parsing cannot be optimized away.
constexpr int kTexts = 100000;

std::vector<std::string> makeTexts() {
    std::vector<std::string> texts;
    texts.reserve(kTexts);
    char buffer[32];
    for (int i = 0; i < kTexts; ++i) {
        // Every field stays in range, and days stop at 28 so that each month is valid. For i = 100
        // this gives "1980-05-17T04:40:40Z", 20 characters plus the terminator.
        std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02dZ", 1970 + i % 90, 1 + i % 12, 1 + i % 28,
                      i % 24, i * 7 % 60, i * 13 % 60);
        texts.emplace_back(buffer);
    }
    return texts;
}

const std::vector<std::string>& texts() {
    // Built once, on the first call, which both benchmarks make outside their timed loops.
    static const std::vector<std::string> all = makeTexts();
    return all;
}

void BM_ParseDateTimeString(benchmark::State& state) {
    const auto& all = texts();
    for (auto _ : state) {
        double sum = 0;
        for (const auto& t : all) sum += corelib::ISO8601Util::parseDateTimeString(t);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kTexts);
}

void BM_StrptimeTimegm(benchmark::State& state) {
    const auto& all = texts();
    for (auto _ : state) {
        double sum = 0;
        for (const auto& t : all) {
            // Zeroed for each text, since strptime sets only the fields its format names.
            std::tm tm{};
            if (!strptime(t.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm)) state.SkipWithError("strptime failed");
            // timegm reads the fields as UTC, whatever the local time zone, and returns seconds,
            // scaled here to milliseconds.
            sum += static_cast<double>(timegm(&tm)) * 1000.0;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kTexts);
}

BENCHMARK(BM_ParseDateTimeString)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StrptimeTimegm)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    auto t = benchsupport::runAll(argc, argv);
    benchsupport::printRatio("iso_parse_vs_strptime", t["BM_ParseDateTimeString"] / t["BM_StrptimeTimegm"], "<=", 1.50);
    return 0;
}
