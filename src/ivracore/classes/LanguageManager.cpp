/*
 * Loads a JSON table that maps each source text to an object of translations keyed by language,
 * and looks texts up in it, so a bad table throws at construction while a missing translation
 * merely yields the source text.
 */
#include "ivracore/classes/LanguageManager.h"

#include <cstddef>
#include <stdexcept>
#include <string_view>

#include "platform/Files.h"

namespace embedded {
extern const unsigned char lang_json[];
extern const std::size_t lang_json_size;
}  // namespace embedded

namespace ivracore {
namespace {

nlohmann::json parseTable(std::string_view text, const std::string& origin) {
    // With exceptions off, a syntax error gives a discarded value, so the error thrown below can
    // name the table's origin.
    nlohmann::json table = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (table.is_discarded())
        throw std::runtime_error("LanguageManager: the translation table " + origin + " is not valid JSON");
    if (!table.is_object())
        throw std::runtime_error("LanguageManager: the translation table " + origin + " is not a JSON object");
    return table;
}

}  // namespace

LanguageManager::LanguageManager(const std::optional<std::filesystem::path>& CUSTOM_LANGUAGE_FILE) {
    if (!CUSTOM_LANGUAGE_FILE) {
        // The explicit size bounds the view, so the bytes need no terminating zero.
        std::string_view builtIn(reinterpret_cast<const char*>(embedded::lang_json), embedded::lang_json_size);
        table_ = parseTable(builtIn, "(built-in)");
        return;
    }
    const std::string origin = "\"" + CUSTOM_LANGUAGE_FILE->string() + "\"";
    std::optional<std::string> text = platform::files::readFile(*CUSTOM_LANGUAGE_FILE);
    if (!text) throw std::runtime_error("LanguageManager: the translation table " + origin + " cannot be read");
    table_ = parseTable(*text, origin);
}

LanguageManager& LanguageManager::instance() {
    // Built on the first call; if the constructor throws, the next call tries again.
    static LanguageManager single;
    return single;
}

std::string LanguageManager::translate(const std::string& text) const {
    auto entry = table_.find(text);
    if (entry == table_.end() || !entry->is_object()) return text;
    auto value = entry->find(lang_);
    // With {"Yes": {"de": "Ja"}}, "Yes" gives "Ja" for "de" and "Yes" for "fr"; an empty string
    // counts as a translation and is returned.
    if (value == entry->end() || !value->is_string()) return text;
    return value->get<std::string>();
}

}  // namespace ivracore
