// Sentence comparison: DiffStringer::getDiff over every committed vector pair
// (tests/data/diff_vectors.jsonl), against the reference diff-match-patch on
// node doing the same (comparison and both markups) over the same pairs.
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "ivracore/classes/DiffStringer.h"
#include "support/NodeReference.h"
#include "support/Ratio.h"

namespace {

const std::string kVectors = std::string(IVRA_SOURCE_DIR) + "/tests/data/diff_vectors.jsonl";

std::vector<std::pair<std::string, std::string>> loadPairs() {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::ifstream in(kVectors);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        auto v = nlohmann::json::parse(line);
        pairs.emplace_back(v.at("before").get<std::string>(), v.at("after").get<std::string>());
    }
    return pairs;
}

const std::vector<std::pair<std::string, std::string>>& pairs() {
    static const auto p = loadPairs();
    return p;
}

// One pass: every pair once.
void BM_getDiff_all_pairs(benchmark::State& state) {
    for (auto _ : state) {
        size_t n = 0;
        for (const auto& [before, after] : pairs()) {
            ivracore::DiffResult r = ivracore::DiffStringer::getDiff(before, after);
            n += r.original_sentence.size() + r.user_sentence.size();
        }
        benchmark::DoNotOptimize(n);
    }
    state.counters["pairs"] = static_cast<double>(pairs().size());
}
BENCHMARK(BM_getDiff_all_pairs)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (pairs().empty()) {
        std::fprintf(stderr, "no vector pairs in %s\n", kVectors.c_str());
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchsupport::CapturingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    double reference = benchsupport::runNodeReference(std::string(IVRA_SOURCE_DIR) + "/bench/js/diff_reference.mjs",
                                                      {kVectors});
    auto ours = reporter.nanoseconds.find("BM_getDiff_all_pairs");
    if (reference <= 0 || ours == reporter.nanoseconds.end()) return 1;
    std::printf("reference diff-match-patch on node: %.3f ms per pass of %zu pairs\n", reference / 1e6,
                pairs().size());
    benchsupport::printRatio("diff_vs_reference_js", ours->second / reference, "<=", 0.20);
    return 0;
}
