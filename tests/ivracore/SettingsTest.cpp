// The settings file: its exact format, the reading rules (lower-case "true",
// the root's namespace, missing elements) and files that are not XML.
#include <gtest/gtest.h>

#include <string>

#include "ivracore/classes/SettingManager.h"
#include "platform/Files.h"
#include "support/FileSizeLimit.h"
#include "support/TempDir.h"

using ivracore::GlobalSettingModel;
using ivracore::SettingManager;
namespace files = platform::files;

namespace {

// Checks how SettingManager keeps a GlobalSettingModel in an XML file. Constructing a manager
// writes the defaults if the file is absent, saveSetting() replaces the content, and readSetting()
// takes its answer from the file as it is at that moment. Two fallbacks must be kept apart: a new
// file holds the model's defaults (true, true, "th", false), while an element or file that cannot
// be read gives this constant's false and empty values. The tests therefore change the file behind
// the manager's back and compare whole models.
const GlobalSettingModel kAsIfMissing(false, false, "", false);

class SettingsFile : public ::testing::Test {
protected:
    // The directory must be declared before file, whose initialiser uses it. The file itself does
    // not exist until a test writes it or constructs a manager.
    testing_support::TempDir dir;
    std::filesystem::path file = dir / "setting.xml";
};

TEST_F(SettingsFile, FirstManagerWritesTheDefaultsInTheExactFormat) {
    ASSERT_FALSE(files::exists(file));
    SettingManager manager(file);
    // A file that was not written gives no value, which value_or turns into an empty string, so
    // the test fails with a readable difference.
    EXPECT_EQ(files::readFile(file).value_or(""),
              "<setting>\n"
              "  <video_auto_play>true</video_auto_play>\n"
              "  <video_sound>true</video_sound>\n"
              "  <language>th</language>\n"
              "  <school_mode>false</school_mode>\n"
              "</setting>\n");
    EXPECT_EQ(manager.readSetting(), GlobalSettingModel());
}

TEST_F(SettingsFile, ExistingFileIsLeftAsItIs) {
    // The file has to exist before the manager is constructed, since the constructor would
    // otherwise write the defaults. The elements left out are not filled in: both video flags read
    // as false, not as their default true.
    files::writeFile(file, "<setting><language>en</language></setting>");
    SettingManager manager(file);
    EXPECT_EQ(files::readFile(file).value_or(""), "<setting><language>en</language></setting>");
    EXPECT_EQ(manager.readSetting(), GlobalSettingModel(false, false, "en", false));
}

TEST_F(SettingsFile, SavedValuesReadBack) {
    SettingManager manager(file);
    const GlobalSettingModel cases[] = {
        {false, true, "en", true},
        {true, false, "", false},
        {false, false, "a&b<c>", true},  // markup characters are escaped, not lost
    };
    // One manager saves the cases over the same file, so a value surviving from the previous save
    // would show. The empty language of the second case, for example, must not read back as "en".
    for (const auto& setting : cases) {
        manager.saveSetting(setting);
        EXPECT_EQ(manager.readSetting(), setting) << setting.language;
    }
}

TEST_F(SettingsFile, ReadingRules) {
    struct Case {
        const char* name;
        std::string content;
        GlobalSettingModel expected;
    };
    // In the entry cut short, the first element is complete and says true, yet the result is
    // false: nothing is salvaged from a file that does not parse. The binary entry passes its
    // length of 4 because its first byte is zero, and without the length the string would end
    // there and be empty.
    const Case cases[] = {
        {"only lower-case true counts",
         "<setting><video_auto_play>True</video_auto_play><video_sound>1</video_sound>"
         "<language>en</language><school_mode>TRUE</school_mode></setting>",
         {false, false, "en", false}},
        {"missing elements", "<setting><video_sound>true</video_sound></setting>", {false, true, "", false}},
        {"order does not matter",
         "<setting><school_mode>true</school_mode><language>th</language><video_auto_play>true</video_auto_play>"
         "</setting>",
         {true, false, "th", true}},
        {"default namespace of the root",
         "<setting xmlns=\"urn:ivra\"><video_auto_play>true</video_auto_play><language>en</language></setting>",
         {true, false, "en", false}},
        {"prefixed root, children with another prefix for the same namespace",
         "<s:setting xmlns:s=\"urn:ivra\" xmlns:t=\"urn:ivra\"><t:video_sound>true</t:video_sound>"
         "<s:language>th</s:language></s:setting>",
         {false, true, "th", false}},
        {"children outside the root's namespace are not seen",
         "<s:setting xmlns:s=\"urn:ivra\"><video_sound>true</video_sound><language>th</language></s:setting>",
         {false, false, "", false}},
        {"children in another namespace than the root's",
         "<setting><video_sound xmlns=\"urn:other\">true</video_sound></setting>", {false, false, "", false}},
        {"grandchildren are not children", "<setting><x><video_sound>true</video_sound></x></setting>",
         kAsIfMissing},
        {"not XML", "video_auto_play=true", kAsIfMissing},
        {"empty", "", kAsIfMissing},
        {"cut short", "<setting>\n  <video_auto_play>true</video_auto_play>\n  <video_so", kAsIfMissing},
        {"binary", std::string("\0\xff\xfe<", 4), kAsIfMissing},
    };
    // Constructed before the loop, so it writes its defaults first and each case then overwrites
    // them. The same manager must see every new content, which rules out answering from values it
    // remembered.
    SettingManager manager(file);
    for (const auto& c : cases) {
        files::writeFile(file, c.content);
        EXPECT_EQ(manager.readSetting(), c.expected) << c.name;
    }
}

TEST_F(SettingsFile, BrokenOrVanishedFileReadsAsMissingAndNextSaveRepairsIt) {
    SettingManager manager(file);
    files::writeFile(file, "<setting><video_sound>tr");
    EXPECT_EQ(manager.readSetting(), kAsIfMissing);
    // Saving does not depend on the old content being readable; the whole document is written
    // anew.
    manager.saveSetting(GlobalSettingModel(true, true, "en", false));
    EXPECT_EQ(manager.readSetting(), GlobalSettingModel(true, true, "en", false));

    files::remove(file);
    // After the file vanishes, the manager neither returns the values it saved last nor goes back
    // to the model's defaults.
    EXPECT_EQ(manager.readSetting(), kAsIfMissing);
}

// A save that cannot be finished (the disk fills up in the middle) keeps the
// learner's settings as they were: the file is replaced only when complete.
TEST_F(SettingsFile, ASaveThatFailsHalfWayKeepsTheSettingsAsTheyWere) {
    SettingManager manager(file);
    // Differs in all four fields from the model whose save fails below, so even a partly applied
    // save would change the result.
    const GlobalSettingModel mine(false, true, "en", true);
    manager.saveSetting(mine);
    // Kept as the optional that readFile returns, so the later comparison covers the file's
    // existence as well as its bytes.
    const auto before = files::readFile(file);
    {
        testing_support::FileSizeLimit limit(40);
        EXPECT_THROW(manager.saveSetting(GlobalSettingModel(true, false, "th", false)), std::exception);
    }
    EXPECT_EQ(files::readFile(file), before);
    EXPECT_EQ(manager.readSetting(), mine);
    // Only the settings file may remain in the directory, so a failed save must also clear away
    // whatever it had begun to write beside it.
    EXPECT_EQ(files::list(dir.path()), std::vector<std::string>{"setting.xml"});
}

TEST(GlobalSetting, DefaultsAndCopy) {
    // These are the values a first manager writes to a new file, so changing a default changes
    // that file's expected text too.
    GlobalSettingModel defaults;
    EXPECT_TRUE(defaults.video_auto_play);
    EXPECT_TRUE(defaults.video_sound);
    EXPECT_EQ(defaults.language, "th");
    EXPECT_FALSE(defaults.school_mode);
    GlobalSettingModel source(false, true, "en", true);
    GlobalSettingModel copy(source);
    EXPECT_EQ(copy, source);
}

}  // namespace
