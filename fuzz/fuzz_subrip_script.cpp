// Any bytes as a subtitle script: parsing and every per-line operation of
// every tag run without crashing or reading out of bounds.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ivracore/classes/KorSrt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ivracore::KorSrt script;
    script.parse(std::string_view(reinterpret_cast<const char*>(data), size));
    for (int i = 0; i < script.length() && i < 64; ++i) {
        script.getDisplayTextByIndex(i);
        script.getPlainText(i);
        for (const char* tag : {"del", "u", "i", "b", "x"}) {
            script.getSampleTextByIndex(i, tag);
            script.getSampleSetByIndex(i, tag);
            script.getBeginTag(i, tag);
            script.getAfterTag(i, tag);
        }
    }
    return 0;
}
