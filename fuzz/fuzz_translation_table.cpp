// Any bytes as a custom translation table: a table that is not a JSON object
// is refused with std::runtime_error, any other loads, and every key
// translates to its text of the current language (or to itself).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "ivracore/classes/LanguageManager.h"
#include "support/FuzzApp.h"

using namespace ivracore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto& app = fuzzing::FuzzApp::instance();
    const std::string bytes = fuzzing::text(data, size);
    const auto file = app.writeScratch("language.json", bytes);
    std::optional<LanguageManager> manager;
    try {
        manager.emplace(file);
    } catch (const std::runtime_error&) {
        return 0;  // refused: not a readable JSON object
    }
    const nlohmann::json table = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
    for (const char* lang : {LanguageManager::EN, LanguageManager::TH, "xx"}) {
        manager->setLang(lang);
        FUZZ_CHECK(manager->translate("") == "" || (table.is_object() && table.contains("")));
        if (!table.is_object()) continue;
        int checked = 0;
        for (const auto& [key, entry] : table.items()) {
            if (++checked > 64) break;
            const std::string got = manager->translate(key);
            const bool translated = entry.is_object() && entry.contains(lang) && entry[lang].is_string();
            FUZZ_CHECK(got == (translated ? entry[lang].get<std::string>() : key));
        }
    }
    return 0;
}
