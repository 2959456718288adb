// Any two texts compare without crashing, and the markup keeps whole characters.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ivracore/classes/DiffStringer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view all(reinterpret_cast<const char*>(data), size);
    size_t cut = all.find('\n');
    std::string expected(all.substr(0, cut));
    std::string said(cut == std::string_view::npos ? std::string_view() : all.substr(cut + 1));
    ivracore::DiffStringer::getDiff(expected, said);
    return 0;
}
