// Sentence comparison: DiffStringer::getDiff over the committed vector pairs
// (tests/data/diff_vectors.jsonl), against the reference diff-match-patch on
// node doing the same (comparison and both markups) over the same pairs. The
// pairs of sentences (what the practice screens compare) and the pairs of
// paragraphs (1 to 5 KB) are measured apart: on paragraphs the time goes to
// Myers' bisection, a tight loop in which the port gains far less on the
// reference's compiled JavaScript than on sentences.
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
// A pair with a side longer than this (in UTF-8 bytes) is a pair of paragraphs.
constexpr size_t kSentenceBytes = 1000;

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct Loaded {
    Pairs sentences;
    Pairs paragraphs;
};

Loaded load() {
    Loaded loaded;
    std::ifstream in(kVectors);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        auto v = nlohmann::json::parse(line);
        std::string before = v.at("before").get<std::string>();
        std::string after = v.at("after").get<std::string>();
        const bool paragraph = before.size() > kSentenceBytes || after.size() > kSentenceBytes;
        (paragraph ? loaded.paragraphs : loaded.sentences).emplace_back(std::move(before), std::move(after));
    }
    return loaded;
}

const Loaded& pairs() {
    static const Loaded p = load();
    return p;
}

// One pass: every pair of the set once.
void compareAll(benchmark::State& state, const Pairs& set) {
    for (auto _ : state) {
        size_t n = 0;
        for (const auto& [before, after] : set) {
            ivracore::DiffResult r = ivracore::DiffStringer::getDiff(before, after);
            n += r.original_sentence.size() + r.user_sentence.size();
        }
        benchmark::DoNotOptimize(n);
    }
    state.counters["pairs"] = static_cast<double>(set.size());
}

void BM_getDiff_sentence_pairs(benchmark::State& state) { compareAll(state, pairs().sentences); }
void BM_getDiff_paragraph_pairs(benchmark::State& state) { compareAll(state, pairs().paragraphs); }
BENCHMARK(BM_getDiff_sentence_pairs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_getDiff_paragraph_pairs)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (pairs().sentences.empty() || pairs().paragraphs.empty()) {
        std::fprintf(stderr, "no vector pairs in %s\n", kVectors.c_str());
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchsupport::CapturingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const std::string script = std::string(IVRA_SOURCE_DIR) + "/bench/js/diff_reference.mjs";
    const std::string limit = std::to_string(kSentenceBytes);
    struct Set {
        const char* benchmark;
        const char* which;
        const char* ratio;
        double target;
        size_t count;
    };
    const Set sets[] = {
        {"BM_getDiff_sentence_pairs", "sentences", "diff_vs_reference_js", 0.20, pairs().sentences.size()},
        {"BM_getDiff_paragraph_pairs", "paragraphs", "diff_paragraphs_vs_reference_js", 1.00,
         pairs().paragraphs.size()},
    };
    int status = 0;
    for (const Set& set : sets) {
        const double reference = benchsupport::runNodeReference(script, {kVectors, set.which, limit});
        auto ours = reporter.nanoseconds.find(set.benchmark);
        if (reference <= 0 || ours == reporter.nanoseconds.end()) {
            status = 1;
            continue;
        }
        std::printf("reference diff-match-patch on node: %.3f ms per pass of %zu %s pairs\n", reference / 1e6,
                    set.count, set.which);
        benchsupport::printRatio(set.ratio, ours->second / reference, "<=", set.target);
    }
    return status;
}
