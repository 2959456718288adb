// The file system facility: safe joining of outside names, and the file
// operations the core relies on.
#include "platform/Files.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/FileSizeLimit.h"
#include "support/TempDir.h"

namespace {

namespace files = platform::files;

struct JoinCase {
    std::string name;
    std::optional<std::string> joined;  // relative to the base, nullopt when refused
};

TEST(SafeJoin, AcceptsPlainNamesAndRefusesEscapes) {
    const files::Path base = "/data/app";
    // Only a whole part equal to "." or ".." is refused, so "..hidden" passes. Empty parts are
    // refused as well, which covers "a//b" and the trailing slash of "a/". A backslash is refused
    // wherever it stands, and the name with a zero byte needs its length of 3 given, or it would
    // end after the "a".
    const JoinCase cases[] = {
        {"123", "123"},
        {"course/17", "course/17"},
        {"a/b/c.jpg", "a/b/c.jpg"},
        {"..hidden", "..hidden"},
        {"name with spaces", "name with spaces"},
        {"", std::nullopt},
        {"/etc/passwd", std::nullopt},
        {"/", std::nullopt},
        {"..", std::nullopt},
        {".", std::nullopt},
        {"../up", std::nullopt},
        {"a/../../up", std::nullopt},
        {"a/./b", std::nullopt},
        {"a/..", std::nullopt},
        {"a//b", std::nullopt},
        {"a/", std::nullopt},
        {"a\\b", std::nullopt},
        {"..\\up", std::nullopt},
        {std::string("a\0b", 3), std::nullopt},
    };
    for (const auto& c : cases) {
        // The result is the base with the name added, or no value at all. A refused name is never
        // shortened or repaired into an accepted one.
        auto joined = files::safeJoin(base, c.name);
        if (c.joined)
            EXPECT_EQ(joined, base / *c.joined) << "'" << c.name << "'";
        else
            EXPECT_EQ(joined, std::nullopt) << "'" << c.name << "'";
    }
}

class FileOperations : public ::testing::Test {
protected:
    testing_support::TempDir dir;
};

TEST_F(FileOperations, WriteAppendReadAndSize) {
    auto p = dir / "f";
    EXPECT_FALSE(files::exists(p));
    // A missing file has size -1, which keeps it apart from an empty one. Folders give the same
    // answer further down.
    EXPECT_EQ(files::fileSize(p), -1);
    EXPECT_EQ(files::readFile(p), std::nullopt);
    files::appendFile(p, "ab");  // creates
    // Content is bytes and not C text: the zero byte counts, making four bytes in the file.
    files::appendFile(p, std::string("\0c", 2));
    EXPECT_EQ(files::readFile(p), std::string("ab\0c", 4));
    EXPECT_EQ(files::fileSize(p), 4);
    files::writeFile(p, "new");  // replaces
    EXPECT_EQ(files::readFile(p), "new");
    EXPECT_EQ(files::fileSize(dir.path()), -1);
    EXPECT_EQ(files::readFile(dir.path()), std::nullopt);
    // Writing does not create a missing parent folder.
    EXPECT_THROW(files::writeFile(dir / "missing/f", "x"), std::exception);
}

TEST_F(FileOperations, FoldersAreCreatedListedAndRemovedWhole) {
    files::createDirectories(dir / "a/b/c");
    files::writeFile(dir / "a/b/c/1", "x");
    files::writeFile(dir / "a/z", "x");
    files::writeFile(dir / "a/m", "x");
    EXPECT_TRUE(files::isDirectory(dir / "a/b"));
    // Only direct entries are listed, files and folders alike, sorted by name although "z" was
    // written before "m". The file inside b/c does not appear.
    EXPECT_EQ(files::list(dir / "a"), (std::vector<std::string>{"b", "m", "z"}));
    EXPECT_TRUE(files::list(dir / "none").empty());
    EXPECT_TRUE(files::remove(dir / "a"));
    EXPECT_FALSE(files::exists(dir / "a"));
    // The return value tells whether there was anything to remove, so a second call gives false
    // and does not throw.
    EXPECT_FALSE(files::remove(dir / "a"));
}

TEST_F(FileOperations, MoveReplacesTheDestination) {
    files::writeFile(dir / "tmp", "fresh");
    files::writeFile(dir / "dest", "old contents");
    files::moveReplace(dir / "tmp", dir / "dest");
    EXPECT_FALSE(files::exists(dir / "tmp"));
    EXPECT_EQ(files::readFile(dir / "dest"), "fresh");
    // The source is gone after the first move. The second must fail before it harms the
    // destination, which keeps its contents.
    EXPECT_THROW(files::moveReplace(dir / "tmp", dir / "dest"), std::exception);
    EXPECT_EQ(files::readFile(dir / "dest"), "fresh");
}

TEST_F(FileOperations, AtomicWriteReplacesWholeOrNotAtAll) {
    files::writeFileAtomic(dir / "f", "first");  // creates
    EXPECT_EQ(files::readFile(dir / "f"), "first");
    files::writeFileAtomic(dir / "f", "second, longer");
    EXPECT_EQ(files::readFile(dir / "f"), "second, longer");
    {
        // The 100 bytes do not fit under a limit of 8, so the write fails part way. The block ends
        // the limit before the file is checked, and the old text must still be there in full.
        testing_support::FileSizeLimit limit(8);
        EXPECT_THROW(files::writeFileAtomic(dir / "f", std::string(100, 'x')), std::exception);
    }
    EXPECT_EQ(files::readFile(dir / "f"), "second, longer");
    EXPECT_EQ(files::list(dir.path()), std::vector<std::string>{"f"}) << "the temporary file is gone";
    EXPECT_THROW(files::writeFileAtomic(dir / "missing/f", "x"), std::exception);
}

TEST(FileRoots, AreWhatTheProgramSets) {
    files::setDocumentsDirectory("/docs");
    files::setStorageDirectory("/store");
    EXPECT_EQ(files::documentsDirectory(), "/docs");
    EXPECT_EQ(files::storageDirectory(), "/store");
    // The folders are settings of the whole program, so they are emptied again to keep "/docs" and
    // "/store" from reaching other tests.
    files::setDocumentsDirectory({});
    files::setStorageDirectory({});
}

}  // namespace
