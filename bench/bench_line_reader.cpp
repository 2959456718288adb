// The line reader: every line of a 20 MB text of short lines (subtitle-like
// rows in English and Thai, some ended by CRLF) read with readUTFLine and a
// 64 KiB buffer, against std::getline on an std::ifstream of the same file;
// and the same reading with the default 512-byte buffer, which must cost
// about the same (the work per line follows the line, not the buffer).
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "ivracore/classes/FileStreamWithLineReader.h"
#include "platform/Files.h"
#include "support/Ratio.h"
#include "support/TempDir.h"

namespace {

constexpr size_t kFileBytes = 20u << 20;

std::string makeText() {
    const char* const rows[] = {
        "1",
        "00:00:01,000 --> 00:00:02,500",
        "I am a student.",
        "ฉันเป็นนักเรียน",
        "Could you tell me the way to the station?",
        "วันนี้อากาศดีมาก\r",
        "",
        "She is happy today!",
    };
    std::string s;
    s.reserve(kFileBytes + 64);
    for (size_t i = 0; s.size() < kFileBytes; ++i) {
        s += rows[i % 8];
        s += '\n';
    }
    return s;
}

struct TextFile {
    testing_support::TempDir dir;
    std::filesystem::path path = dir / "lines.txt";
    TextFile() { platform::files::writeFile(path, makeText()); }
};

TextFile& textFile() {
    static TextFile f;
    return f;
}

void readAll(benchmark::State& state, unsigned bufferSize) {
    for (auto _ : state) {
        ivracore::FileStreamWithLineReader reader;
        reader.open(textFile().path);
        reader.setBufferSize(bufferSize);
        size_t n = 0;
        while (reader.bytesAvailable() > 0) n += reader.readUTFLine().size() + 1;
        benchmark::DoNotOptimize(n);
    }
}

void BM_readUTFLine_64k_buffer(benchmark::State& state) { readAll(state, 64u << 10); }
void BM_readUTFLine_512_buffer(benchmark::State& state) { readAll(state, 512); }

void BM_getline_ifstream(benchmark::State& state) {
    for (auto _ : state) {
        std::ifstream in(textFile().path, std::ios::binary);
        std::string line;
        size_t n = 0;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            n += line.size() + 1;
        }
        benchmark::DoNotOptimize(n);
    }
}

// Keeps the fastest real time per iteration of every benchmark, by its name
// before the "/". Without colours, so that the ratio lines printed
// afterwards start their own lines.
class FastestReporter : public benchmark::ConsoleReporter {
public:
    FastestReporter() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred || r.iterations == 0) continue;
            const double ns = r.real_accumulated_time * 1e9 / static_cast<double>(r.iterations);
            const std::string name = r.run_name.function_name.substr(0, r.run_name.function_name.find('/'));
            auto [it, fresh] = fastest.emplace(name, ns);
            if (!fresh && ns < it->second) it->second = ns;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> fastest;
};

// The three are measured in turn, five rounds, and the fastest round of each
// counts, so that a burst of other work on the machine does not decide a ratio.
void registerRounds() {
    const std::pair<const char*, void (*)(benchmark::State&)> kinds[] = {
        {"BM_readUTFLine_64k_buffer", BM_readUTFLine_64k_buffer},
        {"BM_readUTFLine_512_buffer", BM_readUTFLine_512_buffer},
        {"BM_getline_ifstream", BM_getline_ifstream},
    };
    for (int round = 1; round <= 5; ++round)
        for (const auto& [name, fn] : kinds)
            benchmark::RegisterBenchmark((std::string(name) + "/round:" + std::to_string(round)).c_str(), fn)
                ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
    textFile();
    registerRounds();
    benchmark::Initialize(&argc, argv);
    FastestReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    auto& ns = reporter.fastest;
    const double big = ns["BM_readUTFLine_64k_buffer"];
    const double small = ns["BM_readUTFLine_512_buffer"];
    const double baseline = ns["BM_getline_ifstream"];
    if (big <= 0 || small <= 0 || baseline <= 0) return 1;
    benchsupport::printRatio("line_reader_vs_getline", big / baseline, "<=", 3.0);
    benchsupport::printRatio("line_reader_512_vs_64k", small / big, "<=", 1.5);
    return 0;
}
