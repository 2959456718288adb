// Any bytes as the settings file: reading never fails, and what was read
// saves and reads back the same.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ivracore/classes/SettingManager.h"
#include "support/FuzzApp.h"

using namespace ivracore;

namespace {

// A language code that XML text keeps exactly (no white space or control
// characters, which the reader may normalise).
bool plainText(const std::string& s) {
    for (unsigned char c : s)
        if (c <= ' ' || c == 0x7f) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto& app = fuzzing::FuzzApp::instance();
    const auto file = app.writeScratch("setting.xml", fuzzing::text(data, size));
    const SettingManager settings(file);
    const GlobalSettingModel read = settings.readSetting();
    settings.saveSetting(read);
    const GlobalSettingModel again = settings.readSetting();
    FUZZ_CHECK(again.video_auto_play == read.video_auto_play);
    FUZZ_CHECK(again.video_sound == read.video_sound);
    FUZZ_CHECK(again.school_mode == read.school_mode);
    if (plainText(read.language)) FUZZ_CHECK(again.language == read.language);
    return 0;
}
