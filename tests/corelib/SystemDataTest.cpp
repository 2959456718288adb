// The installation identifier and the operating-system name.
#include <gtest/gtest.h>

#include <regex>

#include "classes/SystemData.h"
#include "platform/Device.h"
#include "platform/Files.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace {

using corelib::SystemData;
namespace files = platform::files;

// The first call makes the identifier and stores it; later calls read the file. Since a removed
// file leads to a new identifier and a rewritten file to the text it holds, the file alone
// decides, and no copy in memory may take precedence over it.
TEST(SystemDataUid, StableThenRenewedWhenItsFileIsRemoved) {
    testing_support::TempDir store;
    files::setStorageDirectory(store.path());
    const auto file = store.path() / "orbenta" / ".UID";

    const std::string first = SystemData::UID();
    EXPECT_TRUE(std::regex_match(first, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")))
        << first;
    EXPECT_EQ(files::readFile(file), first) << "the file holds the identifier alone, UTF-8 without a length";
    EXPECT_EQ(SystemData::UID(), first);
    EXPECT_EQ(files::list(file.parent_path()), std::vector<std::string>{".UID"}) << "no temporary file is left";

    files::remove(file);
    const std::string second = SystemData::UID();
    EXPECT_NE(second, first);
    EXPECT_EQ(files::readFile(file), second);

    // Whatever the file holds is the identifier.
    files::writeFile(file, "an identifier given by an earlier version");
    EXPECT_EQ(SystemData::UID(), "an identifier given by an earlier version");
}

// The storage root is a regular file, so no folder can be made below it, whatever rights the test
// runs with. The caller still gets a full identifier, 32 hexadecimal digits and 4 hyphens, and the
// failure is only logged.
TEST(SystemDataUid, AnIdentifierThatCannotBeStoredIsStillGiven) {
    testing_support::TempDir store;
    const auto root = store.path() / "root-is-a-file";
    files::writeFile(root, "x");
    files::setStorageDirectory(root);
    testing_support::LogCapture log;
    EXPECT_EQ(SystemData::UID().size(), 36u);
    EXPECT_TRUE(log.contains("Error : cannot store the installation identifier"));
}

// The flags are separate searches in the description, without regard to case, while OS() gives the
// first match. So "Mac OS X (iPhone)" is named iOS and yet has the OSX and desktop flags set. A
// plain "Linux" counts as Android, and "Unknow" is the exact text for no match.
TEST(SystemDataOs, NameAndFlagsFromTheRuntimeDescription) {
    struct Case {
        const char* description;
        const char* os;
        bool iOS, android, osx, windows, desktop;
    };
    const Case cases[] = {
        {"iPhone OS 17.2", "iOS", true, false, false, false, false},
        {"iPad OS 16", "iOS", true, false, false, false, false},
        {"Linux 5.10.0-android", "Android", false, true, false, false, false},
        {"Linux", "Android", false, true, false, false, false},
        {"Mac OS 14.1", "OSX", false, false, true, false, true},
        {"Windows 10", "Windows", false, false, false, true, true},
        {"WINDOWS SERVER", "Windows", false, false, false, true, true},
        {"FreeBSD 14", "Unknow", false, false, false, false, false},
        {"", "Unknow", false, false, false, false, false},
        // iOS is tested first: "Mac OS X (iPhone)" counts as iOS.
        {"Mac OS X (iPhone)", "iOS", true, false, true, false, true},
    };
    // The description is process-wide. The loop uses only EXPECT checks, so a failing case still
    // reaches the line that restores it.
    const std::string saved = platform::device::os();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        platform::device::setOs(c.description);
        EXPECT_EQ(SystemData::OS(), c.os);
        EXPECT_EQ(SystemData::isIOS(), c.iOS);
        EXPECT_EQ(SystemData::isAndroid(), c.android);
        EXPECT_EQ(SystemData::isOSX(), c.osx);
        EXPECT_EQ(SystemData::isWindows(), c.windows);
        EXPECT_EQ(SystemData::isDesktop(), c.desktop);
    }
    platform::device::setOs(saved);
}

}  // namespace
