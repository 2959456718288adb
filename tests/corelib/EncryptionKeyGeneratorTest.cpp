// Keys from the build constant and from a password with its stored salt.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "BuildSettings.h"
#include "classes/EncryptionKeyGenerator.h"
#include "platform/Crypto.h"
#include "platform/Files.h"
#include "platform/KeyStore.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using corelib::EncryptionKeyGenerator;
using testing_support::TempDir;

std::string hex(const std::string& bytes) { return platform::crypto::toHex(bytes); }

// Digit positions are counted from 0. The first digit of each pair gives the high half of its
// byte, so the 32 digits at 17 to 48 make 16 key bytes, and text before or after them must not
// affect the key.
TEST(GenerateEncryptionKey, ReadsTheDigitsSeventeenToFortyEightInPairs) {
    const EncryptionKeyGenerator g;
    // The three pieces are 17, 32 and 16 digits long, 65 in all. Only the middle piece should come
    // back, so a reader that starts one digit early or late gives a visibly different key.
    const std::string base = "0123456789abcdef0" "00112233445566778899aabbccddeeff" "fedcba9876543210";
    ASSERT_EQ(base.size(), 65u);
    EXPECT_EQ(hex(g.generateEncryptionKey(base)), "00112233445566778899aabbccddeeff");

    struct Case {
        const char* name;
        std::string input;
        bool sameKey;
    };
    std::string outsideChanged = base;
    outsideChanged.replace(0, 17, "ffffffffffffffff9");
    outsideChanged.replace(49, 16, "0000000000000000");
    std::string upperCase = base;
    for (char& c : upperCase) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string firstPair = base;
    firstPair.replace(17, 2, "a5");
    // Keeps positions 0 to 48, so the last key digit is also the last character. This is the
    // shortest input accepted; the next test shows 48 characters refused.
    std::string shortest = base.substr(0, 49);
    const Case cases[] = {
        {"digits outside 17 to 48 changed", outsideChanged, true},
        {"upper-case digits", upperCase, true},
        {"exactly 49 digits", shortest, true},
        {"digits 17 and 18 changed", firstPair, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(g.generateEncryptionKey(c.input) == g.generateEncryptionKey(base), c.sameKey);
    }
    // Plain char may be signed, in which case byte a5 would read as -91 and not equal 165; the
    // cast prevents that.
    EXPECT_EQ(static_cast<unsigned char>(g.generateEncryptionKey(firstPair)[0]), 0xa5) << "digits 17 and 18 make byte 0";
}

TEST(GenerateEncryptionKey, RefusesTextThatCannotMakeAKey) {
    const EncryptionKeyGenerator g;
    // With 48 characters the last position is 47, which leaves the final pair (47 and 48) without
    // its second digit.
    EXPECT_THROW(g.generateEncryptionKey(std::string(48, 'a')), std::invalid_argument);
    std::string bad(64, 'a');
    // Position 30 lies inside the key digits, as the second digit of the pair at 29 and 30, so a
    // non-hex letter there must be refused.
    bad[30] = 'g';
    EXPECT_THROW(g.generateEncryptionKey(bad), std::invalid_argument);
    bad = std::string(64, 'a');
    bad[10] = 'z';  // outside the key digits: not read
    EXPECT_NO_THROW(g.generateEncryptionKey(bad));
}

TEST(GenerateEncryptionKey, TheCoreKeyIsTheBuildConstantsKey) {
    const std::string constant = buildsettings::kCoreDbKeyConstant;
    ASSERT_EQ(constant.size(), 64u);
    // The expected text is cut straight from the constant and put in lower case, because toHex
    // writes lower-case digits while the constant may use either case. The size check above must
    // come first, since substr throws if the text has fewer than 17 characters.
    EXPECT_EQ(hex(EncryptionKeyGenerator().generateEncryptionKey(constant)), [&] {
        std::string digits = constant.substr(17, 32);
        for (char& c : digits) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return digits;
    }());
}

// The rows fix the rule at its edges: 8 to 32 UTF-16 code units, with an upper-case letter, a
// lower-case letter and a digit or symbol. Length is not counted in bytes: "Ab1" with two emoji is
// 11 bytes of UTF-8 but 3 + 2 + 2 = 7 units, hence too short.
TEST(ValidateStrongPassword, Table) {
    struct Case {
        std::string password;
        bool strong;
    };
    const Case cases[] = {
        {"Abcdefg1", true},          // one upper, six lower, one digit: 8
        {"Abcdef1", false},          // 7 characters
        {"abcdefg1", false},         // no upper-case letter
        {"ABCDEFG1", false},         // no lower-case letter
        {"Abcdefgh", false},         // no digit or symbol
        {"Abcdefg_", false},         // "_" is neither
        {"Abcdefg!", true},          // a symbol serves
        {"Abcdefg ", true},          // so does a space
        {".Abcdefg1", false},        // starts with "."
        {"\nAbcdefg1", false},       // starts with a line feed
        {"Abcd\nefg1", false},       // holds a line break
        {"Abcd\refg1", false},
        {"Abcdéfgh", true},          // a letter outside A-Z counts as a symbol
        {"Ab1" + std::string(29, 'x'), true},   // 32
        {"Ab1" + std::string(30, 'x'), false},  // 33
        {"Ab1😀😀", false},          // 7 UTF-16 code units
        {"Ab1😀😀x", true},          // 8
        {"", false},
    };
    const EncryptionKeyGenerator g;
    for (const auto& c : cases) EXPECT_EQ(g.validateStrongPassword(c.password), c.strong) << c.password;
}

class GetEncryptionKey : public ::testing::Test {
protected:
    void SetUp() override { platform::files::setStorageDirectory(store.path()); }
    fs::path existingFile() {
        const fs::path f = store.path() / "user.db";
        platform::files::writeFile(f, "x");
        return f;
    }
    static std::string defaultName(const fs::path& f) {
        return "varnex.runtime.localstore.EncryptedDBSalt::" + fs::absolute(f).lexically_normal().string();
    }
    static std::string fixedSalt() {
        std::string s;
        for (int i = 0; i < 32; ++i) s += static_cast<char>(i);
        return s;
    }
    TempDir store;
};

TEST_F(GetEncryptionKey, ArgumentErrorsCarryTheirMessages) {
    struct Case {
        const char* name;
        std::optional<fs::path> file;
        std::string password;
        std::optional<std::string> saltKey;
        const char* message;
    };
    const fs::path fresh = store.path() / "new.db";
    const fs::path existing = existingFile();
    const Case cases[] = {
        {"no file handle", std::nullopt, "Abcdefg1", std::nullopt, "The dbFile parameter value can't be null."},
        {"weak password", fresh, "abc", std::nullopt,
         "The password must be a strong password. It must be 8-32 characters long. It must contain at least one "
         "uppercase letter, at least one lowercase letter, and at least one number or symbol."},
        {"empty salt name", fresh, "Abcdefg1", "",
         "If a saltELSKey parameter value is specified, it can't be an empty String."},
        {"no salt under the given name", existing, "Abcdefg1", "mine",
         "The dbFile parameter value specifies an existing database, but the specified saltELSKey parameter value "
         "doesn't exist."},
        {"no salt under the default name", existing, "Abcdefg1", std::nullopt,
         "The dbFile parameter value specifies an existing database, but there is no encryption salt value in the "
         "default salt ELS key. Possibly when the database was created a custom salt ELS key was specified."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EncryptionKeyGenerator g;
        try {
            g.getEncryptionKey(c.file, c.password, c.saltKey);
            ADD_FAILURE() << "no error";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_FALSE(platform::files::exists(store.path() / ".keystore")) << "nothing is stored";
    }
}

// Whether the database file exists decides between a new salt and the stored
// one. When that cannot be told (a folder that cannot be searched, a loop of
// links), the call fails and the stored salt stays: the file is never taken
// for a new one. A loop of links stops root as it stops anyone.
TEST_F(GetEncryptionKey, AnExistenceTestThatCannotBeMadeIsAnErrorAndKeepsTheSalt) {
    const fs::path loop = store.path() / "loop";
    fs::create_symlink(loop, loop);
    const fs::path file = loop / "user.db";
    platform::keystore::setItem(defaultName(file), fixedSalt());
    EncryptionKeyGenerator g;
    try {
        g.getEncryptionKey(file, "Abcdefg1");
        ADD_FAILURE() << "a key for a file whose existence is unknown";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("Cannot tell whether the database file"), std::string::npos) << e.what();
    }
    EXPECT_EQ(platform::keystore::getItem(defaultName(file)), fixedSalt());
    EXPECT_TRUE(g.hashedKey.empty());
}

TEST_F(GetEncryptionKey, KnownSaltAndPasswordGiveTheKnownDigest) {
    struct Case {
        const char* name;
        std::string password;
        const char* hashedKey;
    };
    // Digests computed independently from the stretching and word rules.
    const Case cases[] = {
        {"10 characters: three copies and the first two", "Abcdefgh1X",
         "f2252c63979ef0dc46a8fc14b43a113300b8896a19c74e311257dd0981a7e56a"},
        {"8 characters: four copies", "Passw0rd", "45207b2e65f2aadc107547a17ee6565d8bc98bd54658bca831278dc12279b220"},
        {"a character above 127", "Pässw0rd", "fda843f59e71c1d9d50ed84a6877c4518ff5dd344dc0844e3663a63f45a8cd7a"},
        {"a character of two UTF-16 code units", "Abcdef1😀",
         "893a3933a16fc1cd7e28974197206071d5b34eea5d4e55ffbccd13f212e6c5a7"},
    };
    const fs::path file = existingFile();
    platform::keystore::setItem(defaultName(file), fixedSalt());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EncryptionKeyGenerator g;
        const std::string key = g.getEncryptionKey(file, c.password);
        EXPECT_EQ(g.hashedKey, c.hashedKey);
        EXPECT_EQ(key, g.generateEncryptionKey(c.hashedKey));
    }
}

TEST_F(GetEncryptionKey, ANewFileGetsASaltThatLaterOpeningsFind) {
    const fs::path file = store.path() / "user.db";
    EncryptionKeyGenerator first;
    const std::string key = first.getEncryptionKey(file, "Abcdefg1");
    auto salt = platform::keystore::getItem(defaultName(file));
    ASSERT_TRUE(salt.has_value());
    EXPECT_EQ(salt->size(), 32u);
    EXPECT_EQ(first.hashedKey.size(), 64u);

    // From here on the file exists, so the calls below must find the stored salt instead of being
    // treated as the first opening of a new file.
    platform::files::writeFile(file, "the database now exists");
    EncryptionKeyGenerator again;
    EXPECT_EQ(again.getEncryptionKey(file, "Abcdefg1"), key);
    EXPECT_EQ(again.hashedKey, first.hashedKey);
    EXPECT_NE(EncryptionKeyGenerator().getEncryptionKey(file, "Abcdefg2"), key);

    // A custom salt name keeps its own salt; another new file gets another salt.
    EncryptionKeyGenerator custom;
    // other.db is never written, so it counts as new and a salt is created under the given name;
    // for an existing file the same call would be refused.
    custom.getEncryptionKey(store.path() / "other.db", "Abcdefg1", "my-salt");
    EXPECT_TRUE(platform::keystore::getItem("my-salt").has_value());
    EXPECT_NE(platform::keystore::getItem("my-salt"), salt);
}

TEST(KeyStore, EntriesAreOwnerOnlyFilesThatHoldAnyName) {
    TempDir store;
    platform::files::setStorageDirectory(store.path());
    namespace keystore = platform::keystore;
    EXPECT_EQ(keystore::getItem("absent"), std::nullopt);
    const std::string name = "ns.EncryptedDBSalt::/some/path/with/../dots and spaces";
    // The explicit length of 10 keeps the leading zero byte, at which a plain literal would end.
    // The space after \xff ends the escape, since the "b" that follows would otherwise be read as
    // another hex digit.
    const std::string value("\0\x01\xff binary", 10);
    keystore::setItem(name, value);
    EXPECT_EQ(keystore::getItem(name), value);
    // The new value is shorter than the old one, so any bytes left over from the first write would
    // show up.
    keystore::setItem(name, "replaced");
    EXPECT_EQ(keystore::getItem(name), "replaced");

    const fs::path folder = store.path() / ".keystore";
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    const auto entries = platform::files::list(folder);
    // Two writes under one name must leave one file. The check is an ASSERT because entries[0] is
    // read next.
    ASSERT_EQ(entries.size(), 1u) << "one file per entry, no temporary file left";
    ASSERT_EQ(::stat((folder / entries[0]).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(entries[0].find('/'), std::string::npos);

    // A folder someone widened is narrowed again at the next write.
    ::chmod(folder.c_str(), 0755);
    keystore::setItem("second", "v");
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    EXPECT_TRUE(keystore::removeItem(name));
    EXPECT_FALSE(keystore::removeItem(name));
    EXPECT_EQ(keystore::getItem(name), std::nullopt);
}

TEST(SecureRandom, BytesAndUniformNumbers) {
    EXPECT_EQ(platform::crypto::randomBytes(0), "");
    EXPECT_EQ(platform::crypto::randomBytes(32).size(), 32u);
    EXPECT_NE(platform::crypto::randomBytes(16), platform::crypto::randomBytes(16));
    for (int i = 0; i < 1000; ++i) {
        const double r = platform::crypto::uniformRandom();
        ASSERT_GE(r, 0.0);
        ASSERT_LT(r, 1.0);
    }
    // The digest of "abc" is a widely published SHA-256 example, so it checks both the hash and
    // the lower-case hex output.
    EXPECT_EQ(platform::crypto::toHex(platform::crypto::sha256("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
