// Any bytes as a subtitle script: parsing and every per-line operation of
// every tag run without crashing or reading out of bounds, every line text is
// valid UTF-8, and a time inside a line finds a line.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ivracore/classes/KorSrt.h"
#include "support/FuzzApp.h"

namespace {

bool validUtf8(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
        i += n;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes = fuzzing::text(data, size);
    ivracore::KorSrt script;
    script.parse(bytes);
    for (int i = 0; i < script.length() && i < 64; ++i) {
        const ivracore::SrtLine& line = script.getLineByIndex(i);
        FUZZ_CHECK(validUtf8(line.text));
        FUZZ_CHECK(script.getStartTimeByIndex(i) == line.startTime);
        FUZZ_CHECK(script.getEndTimeByIndex(i) == line.endTime);
        if (line.startTime <= line.endTime) FUZZ_CHECK(script.getLineByTime(static_cast<double>(line.startTime)) != nullptr);
        script.getDisplayTextByIndex(i);
        script.getOriDisplayTextByIndex(i);
        script.getPlainText(i);
        script.getDisplayTextByTime(static_cast<double>(line.startTime) / 1000.0);
        for (const char* tag : {"del", "u", "i", "b", "x", "DEL", ""}) {
            script.tagExistByIndex(i, tag);
            script.getSampleTextByIndex(i, tag);
            script.getSampleSetByIndex(i, tag);
            script.getBeginTag(i, tag);
            script.getAfterTag(i, tag);
        }
    }
    ivracore::KorSrt::getPureText(bytes);
    return 0;
}
