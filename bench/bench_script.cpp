// Subtitle script: parsing a 5,000-line tagged script and computing, for every
// line and all four tags, the display text, the filled-in text, the pure
// text, the sample set and the begin and after parts; against parsing the
// same file with srt-parser-2 on node.
#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>

#include "ivracore/classes/KorSrt.h"
#include "platform/Files.h"
#include "support/NodeReference.h"
#include "support/Ratio.h"
#include "support/TempDir.h"

namespace {

constexpr int kLines = 5000;
const char* const kTags[] = {"del", "u", "i", "b"};

// Turns milliseconds into the SRT time form: 3723004 becomes 01:02:03,004. The last line starts at
// 9998000, which is 02:46:38,000.
std::string stamp(long ms) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02ld:%02ld:%02ld,%03ld", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
    return buf;
}

// A script like the practice scripts: CRLF rows, English and Thai lines with
// exercise tags and punctuation, some texts of two rows.
std::string makeScript() {
    const char* const english[] = {
        "I <del>am</del> a student.",
        "She <i>is|are|am</i> happy today!",
        "We are <u>going</u> to the <b>market</b>, aren’t we?",
        "Don’t forget your <del>well-known</del> umbrella…",
        "Could you <u>tell</u> me the way to the <i>station|airport</i>?",
        "<b>Learning</b> a new language takes <del>time</del> and patience.",
    };
    const char* const thai[] = {
        "ฉัน<del>เป็น</del>นักเรียน",
        "วันนี้อากาศ<u>ดี</u>มาก",
        "ขอ<i>กาแฟ|ชา</i>ร้อนหนึ่งแก้วค่ะ",
        "เราจะไป<b>ตลาด</b>ตอนบ่าย",
    };
    std::string s;
    for (int i = 0; i < kLines; ++i) {
        // A line starts every 2 seconds and lasts 1.5, so times rise and never overlap.
        const long start = i * 2000L;
        s += std::to_string(i + 1) + "\r\n" + stamp(start) + " --> " + stamp(start + 1500) + "\r\n";
        // Every third line is Thai. Since 3 and 4 share no factor, i = 2, 5, 8, 11 reach thai[2],
        // [1], [0] and [3], hence all four texts.
        if (i % 3 == 2)
            s += thai[i % 4];
        else
            s += english[i % 6];
        if (i % 5 == 0) s += "\r\n(second row of the line)";
        s += "\r\n\r\n";
    }
    return s;
}

// Holds the same script twice: as text for our parser and as a file for the node process. The
// directory is declared first because path is built from it.
struct Script {
    testing_support::TempDir dir;
    std::string path = (dir / "script.srt").string();
    std::string text = makeScript();
    Script() { platform::files::writeFile(path, text); }
};

Script& script() {
    // Built on first use and kept until the program ends, so the file still exists when main
    // starts node.
    static Script s;
    return s;
}

void BM_parse_and_all_operations(benchmark::State& state) {
    const std::string& text = script().text;
    for (auto _ : state) {
        // A new object for each iteration, so nothing computed for one pass can serve the next.
        ivracore::KorSrt srt;
        srt.parse(text);
        // The sizes are summed and the sum is kept alive below, so the compiler cannot drop the
        // calls as unused.
        size_t n = 0;
        for (int i = 0; i < srt.length(); ++i) {
            n += srt.getDisplayTextByIndex(i).size();
            n += srt.getOriDisplayTextByIndex(i).size();
            n += ivracore::KorSrt::getPureText(srt.getLineByIndex(i).text).size();
            for (const char* tag : kTags) {
                n += srt.getSampleSetByIndex(i, tag).size();
                n += srt.getBeginTag(i, tag).size();
                n += srt.getAfterTag(i, tag).size();
            }
        }
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_parse_and_all_operations)->Unit(benchmark::kMillisecond);

// For information: parsing alone.
void BM_parse_only(benchmark::State& state) {
    const std::string& text = script().text;
    for (auto _ : state) {
        ivracore::KorSrt srt;
        srt.parse(text);
        benchmark::DoNotOptimize(srt.length());
    }
}
BENCHMARK(BM_parse_only)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchsupport::CapturingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    double reference = benchsupport::runNodeReference(
        std::string(IVRA_SOURCE_DIR) + "/bench/js/script_reference.mjs", {script().path});
    // The key must equal the function's name as registered. If a filter leaves that benchmark out,
    // main returns 1 without a ratio.
    auto ours = reporter.nanoseconds.find("BM_parse_and_all_operations");
    if (reference <= 0 || ours == reporter.nanoseconds.end()) return 1;
    std::printf("reference srt-parser-2 on node: %.3f ms per parse of %d lines\n", reference / 1e6, kLines);
    // The two sides differ in work: ours is parsing plus all operations, the reference is parsing
    // alone, both in nanoseconds.
    benchsupport::printRatio("script_ops_vs_srt_parser_js", ours->second / reference, "<=", 0.50);
    return 0;
}
