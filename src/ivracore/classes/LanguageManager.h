// The UI language: translates the English texts of the user interface into
// the current language from a translation table.
//
// The table is one JSON object; each key is an English text, matched exactly
// (case and punctuation count), and each value an object with the members
// "en" and "th". The application carries a built-in table; a custom table
// given at construction replaces it entirely.
//
// The application has one LanguageManager, reached through instance(); the
// translated controls (Button, Label) use it. A program that wants a custom
// table assigns one: LanguageManager::instance() = LanguageManager(file).
//
// Thread: the event thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace ivracore {

class LanguageManager {
public:
    static constexpr const char* EN = "en";
    static constexpr const char* TH = "th";

    // Loads the built-in table, or the table in CUSTOM_LANGUAGE_FILE instead.
    // Throws std::runtime_error naming the file when it cannot be read or is
    // not a JSON object.
    explicit LanguageManager(const std::optional<std::filesystem::path>& CUSTOM_LANGUAGE_FILE = std::nullopt);

    // The application's single instance, with the built-in table until a
    // program assigns another.
    static LanguageManager& instance();

    // Sets the current language code; "en" until set.
    void setLang(std::string code) { lang_ = std::move(code); }

    // The value for the current language in the entry whose key is exactly
    // text; text itself when there is no such entry or the entry has no text
    // for the current language.
    std::string translate(const std::string& text) const;

private:
    nlohmann::json table_;
    std::string lang_ = EN;
};

}  // namespace ivracore
