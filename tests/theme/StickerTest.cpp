// Themed status pictures and the presentation state they follow.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "theme/MobileAppUI.h"
#include "theme/StickerIcon.h"
#include "theme/UIModelLocator.h"

using theme::StickerIcon;
using theme::UIModelLocator;
using Kind = theme::StickerIcon::Kind;

namespace {

// Pairs each kind with the part of its picture's name that follows the theme prefix. The totals of
// 27 below are these 9 kinds times 3 themes, so a new row changes them.
const std::vector<std::pair<Kind, std::string>> kKinds = {
    {Kind::OK, "OK"},
    {Kind::ANNOUNCEMENT, "ANNOUNCEMENT"},
    {Kind::BAD, "BAD"},
    {Kind::CONGRATULATION, "CONGRATULATION"},
    {Kind::ERROR, "ERROR"},
    {Kind::GOOD, "GOOD"},
    {Kind::INFORMATION, "INFORMATION"},
    {Kind::YEAH, "YEAH"},
    {Kind::NO_PHOTO, "NO_PHOTO"},
};

class ThemedStickers : public ::testing::Test {
protected:
    // The locator is shared by the whole process, so a theme left set would reach the next test;
    // ThemeChangeTakesEffectAtTheNextRequest expects the default at its start.
    void TearDown() override { theme::UIModelLocator::instance().theme = theme::MobileAppUI::THEME_DEFAULT; }
};

TEST_F(ThemedStickers, EachThemeTextGivesItsSet) {
    // Matching is exact and case-sensitive: empty, "Ruvik" and unknown texts all fall back to the
    // ORB_ set.
    const std::pair<std::string, std::string> themes[] = {
        {"orbenta", "ORB_"}, {"tamsel", "TMS_"}, {"ruvik", "RVK_"},
        {"", "ORB_"},        {"Ruvik", "ORB_"},  {"another brand", "ORB_"},
    };
    for (const auto& [theme, prefix] : themes) {
        theme::UIModelLocator::instance().theme = theme;
        for (const auto& [kind, name] : kKinds)
            EXPECT_EQ(theme::StickerIcon::picture(kind).name(), prefix + name) << "theme '" << theme << "'";
    }
}

TEST_F(ThemedStickers, ThemeChangeTakesEffectAtTheNextRequest) {
    EXPECT_EQ(theme::UIModelLocator::instance().theme, "orbenta");
    EXPECT_EQ(theme::StickerIcon::NO_PHOTO().name(), "ORB_NO_PHOTO");
    theme::UIModelLocator::instance().theme = theme::MobileAppUI::THEME_RUVIK;
    // Compares addresses, so a copy with the same name would not pass.
    EXPECT_EQ(&theme::StickerIcon::NO_PHOTO(), &theme::StickerIcon::RVK_NO_PHOTO);
    EXPECT_EQ(&theme::StickerIcon::OK(), &theme::StickerIcon::RVK_OK);
}

TEST_F(ThemedStickers, All27PicturesAreDistinct48PixelPngs) {
    std::set<std::string> names, contents;
    for (const char* theme : {"orbenta", "tamsel", "ruvik"}) {
        theme::UIModelLocator::instance().theme = theme;
        for (const auto& [kind, name] : kKinds) {
            const auto& picture = theme::StickerIcon::picture(kind);
            const std::string bytes(picture.bytes());
            // The signature (8), chunk length (4), chunk type (4), width and height (8) fill 24
            // bytes. ASSERT leaves the test here because substr throws when its start lies past
            // the end.
            ASSERT_GT(bytes.size(), 24u) << picture.name();
            EXPECT_EQ(bytes.substr(0, 8), "\x89PNG\r\n\x1a\n") << picture.name();
            EXPECT_EQ(bytes.substr(12, 4), "IHDR");
            // Width and height are big-endian 32-bit numbers, 0x30 being 48. The explicit length 8
            // keeps the string from ending at its first zero byte.
            EXPECT_EQ(bytes.substr(16, 8), std::string("\0\0\0\x30\0\0\0\x30", 8)) << picture.name();
            names.insert(std::string(picture.name()));
            contents.insert(bytes);
        }
    }
    // Sets drop duplicates, so a repeated name or identical image bytes would lower a count.
    EXPECT_EQ(names.size(), 27u);
    EXPECT_EQ(contents.size(), 27u);
}

TEST(UIModelLocatorState, BackgroundVisibleIsObservable) {
    auto& locator = theme::UIModelLocator::instance();
    EXPECT_TRUE(locator.backgroundVisible());
    std::vector<std::string> told;
    auto id = locator.addPropertyListener([&](const common::PropertyChange& c) { told.push_back(c.property); });
    locator.setBackgroundVisible(true);  // same value: nobody is told
    locator.setBackgroundVisible(false);
    EXPECT_FALSE(locator.backgroundVisible());
    // A second real change, which also restores the shared state that this test expects at its
    // start.
    locator.setBackgroundVisible(true);
    // The listener holds a reference to the local told, so it must be removed before the test
    // returns.
    locator.removePropertyListener(id);
    EXPECT_EQ(told, (std::vector<std::string>{"backgroundVisible", "backgroundVisible"}));
}

}  // namespace
