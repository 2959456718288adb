// The UI language: the built-in translation table, translate's fallbacks,
// custom tables, and the controls that translate their own texts.
#include <gtest/gtest.h>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ivracore/Button.h"
#include "ivracore/Label.h"
#include "ivracore/classes/LanguageManager.h"
#include "platform/Files.h"
#include "support/TempDir.h"

namespace embedded {
// An array declared without a bound has no sizeof here, so every reader of these bytes must take
// the length from lang_json_size.
extern const unsigned char lang_json[];
extern const std::size_t lang_json_size;
}  // namespace embedded

using ivracore::LanguageManager;

namespace {

// Ordered JSON keeps the keys in the order of the embedded text; a plain json object would sort
// them and break the order test below. The explicit length means the bytes need no terminating
// zero.
nlohmann::ordered_json builtInTable() {
    return nlohmann::ordered_json::parse(
        std::string(reinterpret_cast<const char*>(embedded::lang_json), embedded::lang_json_size));
}

// Only the start of the table is compared: entries may be added after these keys, but inserting,
// renaming or moving one among them fails the test.
TEST(UiLanguage, BuiltInTableStartsWithTheKnownKeysInOrder) {
    const std::vector<std::string> head = {
        "Check network connection...", "Online mode.", "Error, please try again.", "Offline mode.",
        "Download Course...", "Download Content...", "Course Sync Fail.", "Download Quiz...", "Content Sync Fail.",
        "Sync Successful", "Quiz Sync Fail.", "Try Again", "Invalid Authentication Type",
        "Invalid Authentication Data", "Success", "SUCCESS", "Authenticating...",
        "Please enter username and password", "Deleted Content", "Continue", "Username", "Password", "Login",
        "Login by QR", "Course", "User Detail:", "Name", "Behavior Setting:", "Video Auto Play:", "Video Sound:",
        "App Detail:", "Result number wait for sync", "Start Sync", "Logout", "Close", "CONFIRM", "Delete", "Yes",
        "No", "DOWNLOAD PROGRESS", "Prepare Download"};
    const auto table = builtInTable();
    std::vector<std::string> keys;
    for (const auto& [key, value] : table.items()) keys.push_back(key);
    // This has to stop the test, not just record a failure: with fewer keys than head, the
    // iterator range below would run past the end of keys.
    ASSERT_GE(keys.size(), head.size());
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(head.size())), head);
}

TEST(UiLanguage, EveryBuiltInEntryHasItsEnglishAndAThaiText) {
    const auto table = builtInTable();
    // The object check comes first because value() throws on anything that is not an object. A
    // missing "en" or "th" reads as an empty string and then fails its own expectation, with the
    // key in the message for the Thai text.
    for (const auto& [key, entry] : table.items()) {
        ASSERT_TRUE(entry.is_object()) << key;
        EXPECT_EQ(entry.value("en", ""), key);
        const std::string th = entry.value("th", "");
        EXPECT_FALSE(th.empty()) << key;
        // A Thai text equal to the key counts as not translated.
        EXPECT_NE(th, key) << key;
    }
}

TEST(UiLanguage, TranslatesByExactKeyInTheCurrentLanguage) {
    LanguageManager manager;
    EXPECT_EQ(manager.translate("Sync Successful"), "Sync Successful");  // "en" until set
    manager.setLang(LanguageManager::TH);
    EXPECT_EQ(manager.translate("Sync Successful"), "การเชื่อมต่อสำเร็จ");
    EXPECT_EQ(manager.translate("Logout"), "ออกจากระบบ");
    EXPECT_EQ(manager.translate("Success"), "สำเร็จ");
    EXPECT_EQ(manager.translate("SUCCESS"), "สำเร็จ");
    // Each of these misses by one detail: letter case, a trailing space, the empty text, or no
    // entry at all. "Success" and "SUCCESS" above are two separate keys, so "success" matches
    // neither and comes back as passed.
    const char* notKeys[] = {"success", "Logout ", "", "No such text"};
    for (const char* text : notKeys) EXPECT_EQ(manager.translate(text), text) << text;
    manager.setLang(LanguageManager::EN);
    EXPECT_EQ(manager.translate("Logout"), "Logout");
}

// setLang takes a code the table does not hold without throwing. The loop uses keys that do exist,
// so it is the missing language inside an entry, not a missing entry, that leads back to the key.
TEST(UiLanguage, UnknownLanguageLeavesEveryTextUnchanged) {
    LanguageManager manager;
    manager.setLang("fr");
    const auto table = builtInTable();
    for (const auto& [key, entry] : table.items()) EXPECT_EQ(manager.translate(key), key);
}

// Gives each test its own directory for table files. write reuses one file name, so a second call
// replaces the earlier table, and the managers built from it are local and leave the shared
// instance alone.
class CustomTable : public ::testing::Test {
protected:
    std::filesystem::path write(const std::string& text) {
        auto file = dir / "lang.json";
        platform::files::writeFile(file, text);
        return file;
    }
    testing_support::TempDir dir;
};

TEST_F(CustomTable, ReplacesTheBuiltInTableEntirely) {
    // Only the first entry has a usable Thai text. The others lack "th", are not an object, or
    // hold a number, and each must fall back to its key without making the constructor refuse the
    // whole table.
    LanguageManager manager(write(R"({
        "Hello": {"en": "Hello", "th": "สวัสดี\u200bครับ"},
        "English only": {"en": "English only"},
        "Odd": "not an object",
        "Number": {"th": 7}
    })"));
    manager.setLang(LanguageManager::TH);
    EXPECT_EQ(manager.translate("Hello"), "สวัสดี\xE2\x80\x8B" "ครับ");  // the zero-width space stays
    EXPECT_EQ(manager.translate("Logout"), "Logout");  // built-in entries are gone
    EXPECT_EQ(manager.translate("English only"), "English only");
    EXPECT_EQ(manager.translate("Odd"), "Odd");
    EXPECT_EQ(manager.translate("Number"), "Number");
}

TEST_F(CustomTable, TableThatIsNotAJsonObjectIsRefusedAtConstruction) {
    // The first three do not parse at all; the last two are valid JSON whose top level is not an
    // object. All five must end in the same kind of exception.
    const char* broken[] = {"{\"Hello\": {\"en\": ", "not json", "", "[1, 2]", "\"text\""};
    for (const char* text : broken) {
        auto file = write(text);
        try {
            LanguageManager manager(file);
            ADD_FAILURE() << "accepted: " << text;
        } catch (const std::runtime_error& e) {
            // The message must name the file. The JSON library's own parse error is not a
            // std::runtime_error, so letting it through would miss this catch.
            EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW(LanguageManager(dir / "missing.json"), std::runtime_error);
}

// Buttons and labels translate through the shared LanguageManager, which outlives a test. TearDown
// puts English back even after a failed assertion, so later tests do not start in Thai.
class TranslatedControls : public ::testing::Test {
protected:
    void SetUp() override { LanguageManager::instance().setLang(LanguageManager::TH); }
    void TearDown() override { LanguageManager::instance().setLang(LanguageManager::EN); }
};

TEST_F(TranslatedControls, ButtonAndLabelShowTheirTextsInTheCurrentLanguage) {
    ivracore::Button button;
    button.setLabel("Logout");
    EXPECT_EQ(button.label(), "ออกจากระบบ");
    ivracore::Label label;
    label.setText("Sync Successful");
    EXPECT_EQ(label.text(), "การเชื่อมต่อสำเร็จ");
    label.setText("Not a key of the table");
    EXPECT_EQ(label.text(), "Not a key of the table");
    // The text is set again after the switch because translation is checked at the time of
    // setting; nothing here expects a text already shown to change with the language.
    LanguageManager::instance().setLang(LanguageManager::EN);
    button.setLabel("Logout");
    EXPECT_EQ(button.label(), "Logout");
}

}  // namespace
