// The file system facility: safe joining of outside names, and the file
// operations the core relies on.
#include "platform/Files.h"

#include <gtest/gtest.h>


#include <optional>
#include <string>

#include "support/FileSizeLimit.h"
#include "support/LogCapture.h"
#include "support/FileRights.h"
#include "support/TempDir.h"

namespace {

namespace files = platform::files;

struct JoinCase {
    std::string name;
    std::optional<std::string> joined;  // relative to the base, nullopt when refused
};

// Every name is joined to one absolute base: an accepted name must give exactly base / name, a
// refused one nullopt. A name is judged by its parts and not by where it would lead: "a/..",
// "a/./b" and "a//b" would all stay inside the base and are still refused, while "..hidden" passes
// because it merely begins with dots.
TEST(SafeJoin, AcceptsPlainNamesAndRefusesEscapes) {
    const files::Path base = "/data/app";
    // The last entry needs its explicit length of 3. Built from the literal alone, the string
    // would end at the NUL and the case would test plain "a".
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
        // The result stays an optional in both comparisons, so a wrong refusal shows up as a
        // failed check instead of a dereference of nothing.
        auto joined = files::safeJoin(base, c.name);
        if (c.joined)
            EXPECT_EQ(joined, base / *c.joined) << "'" << c.name << "'";
        else
            EXPECT_EQ(joined, std::nullopt) << "'" << c.name << "'";
    }
}

// GoogleTest builds a new fixture object for each test, so each has its own dir. The tests that
// list dir.path() depend on it starting empty.
class FileOperations : public ::testing::Test {
protected:
    testing_support::TempDir dir;
};

TEST_F(FileOperations, WriteAppendReadAndSize) {
    auto p = dir / "f";
    EXPECT_FALSE(files::exists(p));
    // A missing file is an ordinary answer for the reading calls: -1 and nullopt rather than an
    // exception. That keeps it apart from an empty file, whose size is 0.
    EXPECT_EQ(files::fileSize(p), -1);
    EXPECT_EQ(files::readFile(p), std::nullopt);
    files::appendFile(p, "ab");  // creates
    // The length of 2 keeps the leading NUL. Two bytes after the first two make the size of 4
    // checked below, so neither appending nor reading may stop at a NUL.
    files::appendFile(p, std::string("\0c", 2));
    EXPECT_EQ(files::readFile(p), std::string("ab\0c", 4));
    EXPECT_EQ(files::fileSize(p), 4);
    files::writeFile(p, "new");  // replaces
    EXPECT_EQ(files::readFile(p), "new");
    // A folder exists but has no contents to read, so it gets the same answers as a missing file.
    EXPECT_EQ(files::fileSize(dir.path()), -1);
    EXPECT_EQ(files::readFile(dir.path()), std::nullopt);
    // Writing doesn't make missing parent folders. Unlike the reading calls, it reports failure by
    // throwing.
    EXPECT_THROW(files::writeFile(dir / "missing/f", "x"), std::exception);
}

TEST_F(FileOperations, FoldersAreCreatedListedAndRemovedWhole) {
    files::createDirectories(dir / "a/b/c");
    files::writeFile(dir / "a/b/c/1", "x");
    files::writeFile(dir / "a/z", "x");
    files::writeFile(dir / "a/m", "x");
    EXPECT_TRUE(files::isDirectory(dir / "a/b"));
    // The files were written as z, then m, so this order shows that list sorts. It gives bare
    // names of direct children, folders included, and doesn't descend to "b/c/1".
    EXPECT_EQ(files::list(dir / "a"), (std::vector<std::string>{"b", "m", "z"}));
    EXPECT_TRUE(files::list(dir / "none").empty());
    // One call takes the whole tree with its contents. The return value tells whether there was
    // anything to remove, so the second call below gives false and doesn't throw.
    EXPECT_TRUE(files::remove(dir / "a"));
    EXPECT_FALSE(files::exists(dir / "a"));
    EXPECT_FALSE(files::remove(dir / "a"));
}

TEST_F(FileOperations, MoveReplacesTheDestination) {
    files::writeFile(dir / "tmp", "fresh");
    files::writeFile(dir / "dest", "old contents");
    files::moveReplace(dir / "tmp", dir / "dest");
    EXPECT_FALSE(files::exists(dir / "tmp"));
    EXPECT_EQ(files::readFile(dir / "dest"), "fresh");
    // The first move used up the source, so this one has nothing to move. It must fail before it
    // touches the destination, which the next line reads again.
    EXPECT_THROW(files::moveReplace(dir / "tmp", dir / "dest"), std::exception);
    EXPECT_EQ(files::readFile(dir / "dest"), "fresh");
}

TEST_F(FileOperations, AtomicWriteReplacesWholeOrNotAtAll) {
    files::writeFileAtomic(dir / "f", "first");  // creates
    EXPECT_EQ(files::readFile(dir / "f"), "first");
    files::writeFileAtomic(dir / "f", "second, longer");
    EXPECT_EQ(files::readFile(dir / "f"), "second, longer");
    {
        // The 100 bytes below cannot fit under a limit of 8, so the write fails after it has
        // begun. The block ends the limit before the later steps.
        testing_support::FileSizeLimit limit(8);
        EXPECT_THROW(files::writeFileAtomic(dir / "f", std::string(100, 'x')), std::exception);
    }
    EXPECT_EQ(files::readFile(dir / "f"), "second, longer");
    EXPECT_EQ(files::list(dir.path()), std::vector<std::string>{"f"}) << "the temporary file is gone";
    ASSERT_TRUE(files::lastWriteFailure());
    EXPECT_EQ(files::lastWriteFailure()->operation, "writeFileAtomic");
    // isNoSpace covers more than a full disk: EFBIG, the error for a file over its size limit,
    // counts too, which lets a limit stand in for a full disk here.
    EXPECT_TRUE(files::isNoSpace(files::lastWriteFailure()->code)) << files::lastWriteFailure()->code.message();
    EXPECT_THROW(files::writeFileAtomic(dir / "missing/f", "x"), std::exception);
}

using testing_support::rightsOf;
using testing_support::ScopedUmask;

// Whatever the umask leaves or takes away, what this module makes is the
// owner's alone and usable by the owner.
TEST_F(FileOperations, FoldersAndFilesAreOwnerOnlyWhateverTheUmask) {
    // 0277 is the hard case, as it also takes the owner's write right: a folder asked for with
    // 0700 would come out as 0500, and nothing could then be made inside it by an ordinary user.
    for (mode_t mask : {0000, 0022, 0077, 0277}) {
        SCOPED_TRACE(mask);
        ScopedUmask scoped(mask);
        // to_string writes the mask in decimal, so 0022 gives the folder "m18". The names still
        // differ for each mask, which keeps the rounds apart.
        const auto base = dir / ("m" + std::to_string(mask));
        files::createDirectories(base / "a/b");
        files::writeFile(base / "a/w", "x");
        files::writeFileAtomic(base / "a/atomic", "x");
        files::appendFile(base / "a/b/appended", "x");
        files::writeFile(base / "a/moved.tmp", "x");
        files::moveReplace(base / "a/moved.tmp", base / "a/b/moved");
        files::ensurePrivateFolder(base / "private");
        // base was never asked for by itself. It was made on the way to "a/b", so parents made in
        // passing must be as narrow as the last folder.
        EXPECT_EQ(rightsOf(base), 0700u);
        EXPECT_EQ(rightsOf(base / "a"), 0700u);
        EXPECT_EQ(rightsOf(base / "a/b"), 0700u);
        EXPECT_EQ(rightsOf(base / "private"), 0700u);
        EXPECT_EQ(rightsOf(base / "a/w"), 0600u);
        EXPECT_EQ(rightsOf(base / "a/atomic"), 0600u);
        EXPECT_EQ(rightsOf(base / "a/b/appended"), 0600u);
        EXPECT_EQ(rightsOf(base / "a/b/moved"), 0600u);
    }
    // A file of ours written again loses the rights an older writer gave it.
    ScopedUmask wide(0);
    // With the umask at 0, nothing but the module itself can narrow the rights from here on.
    files::appendFile(dir / "old", "x");
    chmod((dir / "old").c_str(), 0644);
    files::writeFile(dir / "old", "y");
    EXPECT_EQ(rightsOf(dir / "old"), 0600u);
    chmod((dir / "old").c_str(), 0666);
    // Appending keeps the old contents but must still narrow the file, here from 0666 to 0600.
    files::appendFile(dir / "old", "z");
    EXPECT_EQ(rightsOf(dir / "old"), 0600u);
}

struct NarrowCase {
    const char* name;
    bool folder;
    // 01000 lies above the nine permission bits (0777), so it can't be mistaken for the rights
    // used in the other cases.
    unsigned before;  // 01000: missing
    unsigned after;
    const char* logged;  // part of the one log line, "" for none
};

TEST_F(FileOperations, PrivateFoldersAndFilesOpenToOthersAreNarrowedWithANote) {
    const NarrowCase cases[] = {
        {"open folder", true, 0755, 0700, "was open to others (0755); narrowed to 0700"},
        {"folder for all", true, 0777, 0700, "was open to others (0777); narrowed to 0700"},
        {"private folder", true, 0700, 0700, ""},
        {"read-only folder keeps its owner's rights", true, 0555, 0500, "(0555); narrowed to 0500"},
        {"missing folder is made", true, 01000, 0700, ""},
        {"open file", false, 0644, 0600, "was open to others (0644); narrowed to 0600"},
        {"private file", false, 0600, 0600, ""},
        {"missing file stays missing", false, 01000, 01000, ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        // The number in the name is the index in cases. The last check of the test relies on it:
        // case5 is "open file", so reordering the table would break that check.
        const auto p = dir / ("case" + std::to_string(n++));
        if (c.before != 01000) {
            if (c.folder)
                files::createDirectories(p);
            else
                files::writeFile(p, "secret");
            // chmod isn't subject to the umask, so the starting rights are exactly those of the
            // table.
            chmod(p.c_str(), c.before);
        }
        // Capturing starts after the setup, so the lines counted below come from the ensure call
        // alone.
        testing_support::LogCapture log;
        if (c.folder)
            files::ensurePrivateFolder(p);
        else
            files::ensurePrivateFile(p);
        // Narrowing only takes rights away: 0555 becomes 0500, not 0700. For a file that is still
        // missing, rightsOf gives 01000.
        EXPECT_EQ(rightsOf(p), c.after) << c.name;
        if (*c.logged) {
            ASSERT_EQ(log.lines.size(), 1u) << c.name;
            EXPECT_NE(log.lines[0].find(p.string()), std::string::npos) << log.lines[0];
            EXPECT_NE(log.lines[0].find(c.logged), std::string::npos) << log.lines[0];
        } else {
            EXPECT_TRUE(log.lines.empty()) << c.name << ": " << log.lines.front();
        }
        // Gives the owner full rights again after the 0500 case. For the file that stays missing
        // the call fails, and its result is not used.
        chmod(p.c_str(), 0700);
    }
    EXPECT_THROW(files::ensurePrivateFolder(dir / "case5/inside"), std::exception) << "a file is in the way";
}

TEST_F(FileOperations, ABatchPlacesItsFilesOnlyWhenCommitted) {
    files::writeFile(dir / "a", "old a");
    {
        files::AtomicBatch batch;
        batch.add(dir / "a", "new a");
        batch.add(dir / "b", "new b");
        // Added files count at once, yet under their final names nothing has changed until commit.
        EXPECT_EQ(batch.size(), 2u);
        EXPECT_EQ(files::readFile(dir / "a"), "old a");
        EXPECT_FALSE(files::exists(dir / "b"));
    }
    EXPECT_EQ(files::list(dir.path()), std::vector<std::string>{"a"}) << "an uncommitted batch leaves nothing";
    EXPECT_EQ(files::readFile(dir / "a"), "old a");

    files::createDirectories(dir / "sub");
    files::AtomicBatch batch;
    batch.add(dir / "a", "new a");
    batch.add(dir / "sub/c", "new c");
    {
        // "new a" and "new c" are 5 bytes each and would break this limit too, so they are added
        // before it and committed after it. The failed add must leave the batch usable, with its
        // two earlier files intact.
        testing_support::FileSizeLimit limit(4);
        EXPECT_THROW(batch.add(dir / "d", "more than four"), std::exception);
    }
    batch.commit();
    EXPECT_EQ(batch.size(), 0u);
    EXPECT_EQ(files::readFile(dir / "a"), "new a");
    EXPECT_EQ(files::readFile(dir / "sub/c"), "new c");
    EXPECT_EQ(files::list(dir.path()), (std::vector<std::string>{"a", "sub"})) << "no temporary file, no d";
    EXPECT_EQ(files::list(dir / "sub"), std::vector<std::string>{"c"});
}

// Every failed write is noted, so that a caller who got only "failed" can
// tell a full disk from the rest.
TEST_F(FileOperations, FailedWritesAreNotedWithTheirError) {
    // The count runs on across the tests of one process, so the checks compare with its value here
    // and not with zero.
    const uint64_t before = files::writeFailures();
    files::writeFile(dir / "ok", "x");
    EXPECT_EQ(files::writeFailures(), before);
    EXPECT_THROW(files::appendFile(dir / "missing/f", "x"), std::exception);
    EXPECT_EQ(files::writeFailures(), before + 1);
    EXPECT_EQ(files::lastWriteFailure()->path, dir / "missing/f");
    EXPECT_EQ(files::lastWriteFailure()->code, std::errc::no_such_file_or_directory);
    EXPECT_FALSE(files::isNoSpace(files::lastWriteFailure()->code));
    // A failure's number is the value of the counter just after it, which lets a caller tell a new
    // failure from one already seen.
    EXPECT_EQ(files::lastWriteFailure()->number, before + 1);
    EXPECT_THROW(files::moveReplace(dir / "ok", dir / "missing/g"), std::exception);
    EXPECT_EQ(files::writeFailures(), before + 2);
    EXPECT_EQ(files::lastWriteFailure()->operation, "moveReplace");
    EXPECT_TRUE(files::exists(dir / "ok"));

    // A full disk stays known behind a later failure of another kind.
    {
        testing_support::FileSizeLimit limit(4);
        EXPECT_THROW(files::writeFile(dir / "big", "more than four"), std::exception);
    }
    // This is the fourth failure and "big" was the third, so the last failure has moved on while
    // the last no-space failure keeps number before + 3.
    EXPECT_THROW(files::writeFile(dir / "missing/h", "x"), std::exception);
    EXPECT_FALSE(files::isNoSpace(files::lastWriteFailure()->code));
    ASSERT_TRUE(files::lastNoSpaceFailure());
    EXPECT_EQ(files::lastNoSpaceFailure()->path, dir / "big");
    EXPECT_EQ(files::lastNoSpaceFailure()->number, before + 3);

    for (int e : {ENOSPC, EDQUOT, EFBIG}) EXPECT_TRUE(files::isNoSpace(std::error_code(e, std::generic_category())));
    for (int e : {EACCES, EROFS, EIO}) EXPECT_FALSE(files::isNoSpace(std::error_code(e, std::generic_category())));
}

TEST(FileRoots, AreWhatTheProgramSets) {
    files::setDocumentsDirectory("/docs");
    files::setStorageDirectory("/store");
    EXPECT_EQ(files::documentsDirectory(), "/docs");
    EXPECT_EQ(files::storageDirectory(), "/store");
    // The roots are global state, so they are emptied again for whatever test runs next in this
    // process.
    files::setDocumentsDirectory({});
    files::setStorageDirectory({});
}

}  // namespace
