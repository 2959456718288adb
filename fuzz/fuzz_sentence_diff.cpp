// Any two texts (the expected sentence, a line feed, the learner's sentence)
// compare without crashing; the differences rebuild both texts exactly, and
// the markup, taken off again, gives back each text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ivracore/classes/DiffStringer.h"
#include "support/FuzzApp.h"

using namespace ivracore;

namespace {

std::string withoutMarkup(std::string text, const std::string& open) {
    for (const std::string& tag : {open, std::string("</font>")})
        for (size_t at; (at = text.find(tag)) != std::string::npos;) text.erase(at, tag.size());
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string all = fuzzing::text(data, size);
    const size_t cut = all.find('\n');
    const std::string expected = all.substr(0, cut);
    const std::string said = cut == std::string::npos ? std::string() : all.substr(cut + 1);

    const std::u32string a = diff::toCodePoints(expected), b = diff::toCodePoints(said);
    std::u32string before, after;
    for (const auto& d : diff::diffMain(a, b)) {
        FUZZ_CHECK(!d.text.empty());
        if (d.operation != diff::Operation::INSERT) before += d.text;
        if (d.operation != diff::Operation::DELETE) after += d.text;
    }
    FUZZ_CHECK(before == a);
    FUZZ_CHECK(after == b);

    const DiffResult result = DiffStringer::getDiff(expected, said);
    if (all.find("<font") == std::string::npos && all.find("</font>") == std::string::npos) {
        FUZZ_CHECK(withoutMarkup(result.original_sentence, "<font color='#00FF00'>") == diff::toUtf8(a));
        FUZZ_CHECK(withoutMarkup(result.user_sentence, "<font color='#FF0000'>") == diff::toUtf8(b));
    }
    return 0;
}
