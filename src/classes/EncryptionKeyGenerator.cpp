/*
 * Derives 16-byte database keys, either straight from a hexadecimal text or from a password and a
 * salt held in the platform's key store. For a password, the path runs from the strength check
 * through stretching and mixing with the salt to a SHA-256 digest, whose middle digits become the
 * key. The same password and salt give the same key, so a change to any step, even the byte order,
 * locks existing databases. The digest of the latest successful derivation stays behind in
 * hashedKey.
 */
#include "classes/EncryptionKeyGenerator.h"

#include <cstdint>
#include <stdexcept>
#include <vector>

#include <unicode/utf8.h>

#include "platform/Crypto.h"
#include "platform/KeyStore.h"

namespace corelib {

namespace {

// Default storage names begin with this prefix; salts stored under another one would no longer be
// found.
static_assert(EncryptionKeyGenerator::SALT_NAME_PREFIX.size() == 43);

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The UTF-16 code units of a UTF-8 text (a malformed sequence is U+FFFD).
std::u16string utf16(std::string_view text) {
    std::u16string out;
    // Enough for any input, since no UTF-8 sequence gives more code units than it has bytes.
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) c = 0xFFFD;
        if (c > 0xFFFF) {
            // 0xD7C0 is 0xD800 less 0x40, which takes off the 0x10000 offset in the same addition.
            // U+1F600 gives 0xD7C0 + 0x7D = 0xD83D and 0xDC00 | 0x200 = 0xDE00.
            out += static_cast<char16_t>(0xD7C0 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 | (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

bool isLineBreak(char16_t c) { return c == u'\n' || c == u'\r' || c == 0x2028 || c == 0x2029; }

uint32_t bigEndianWord(std::string_view bytes, size_t at) {
    uint32_t w = 0;
    // Without the cast, a byte from 0x80 up could be sign-extended and overwrite the higher bits.
    // The caller guarantees four bytes from at.
    for (size_t i = 0; i < 4; ++i) w = (w << 8) | static_cast<unsigned char>(bytes[at + i]);
    return w;
}

void appendBigEndian(std::string& out, uint32_t w) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((w >> shift) & 0xff);
}

// Eight words, each the integer nearest to r x 4294967295 for a secure uniform r in [0, 1).
std::string makeSalt() {
    std::string salt;
    for (int i = 0; i < 8; ++i) {
        const double r = platform::crypto::uniformRandom();
        // Adding 0.5 before the cut rounds to nearest: r = 0.5 gives 2147483648. As r stays below
        // 1, the result never exceeds 4294967295 and fits the word.
        appendBigEndian(salt, static_cast<uint32_t>(r * 4294967295.0 + 0.5));
    }
    return salt;
}

}  // namespace

std::string EncryptionKeyGenerator::generateEncryptionKey(std::string_view hash) const {
    // The last pass of the loop, i = 30, reads positions 47 and 48, so 49 characters are the least
    // that can be indexed.
    if (hash.size() < 49) throw std::invalid_argument("The key text must hold at least 49 hexadecimal digits.");
    std::string key;
    key.reserve(16);
    for (size_t i = 0; i <= 30; i += 2) {
        const int high = hexDigit(hash[17 + i]);
        const int low = hexDigit(hash[18 + i]);
        if (high < 0 || low < 0) throw std::invalid_argument("The key text holds a character that is not a hexadecimal digit.");
        key += static_cast<char>(high * 16 + low);
    }
    return key;
}

bool EncryptionKeyGenerator::validateStrongPassword(std::string_view password) const {
    const std::u16string p = utf16(password);
    // A character beyond U+FFFF counts as two here.
    if (p.size() < 8 || p.size() > 32) return false;
    if (p.front() == u'.' || p.front() == u'\n') return false;
    bool upper = false, lower = false, digitOrSymbol = false;
    for (char16_t c : p) {
        if (isLineBreak(c)) return false;
        const bool isUpper = c >= u'A' && c <= u'Z';
        const bool isLower = c >= u'a' && c <= u'z';
        upper |= isUpper;
        lower |= isLower;
        // "Passw0rd" passes through its 0, but "Passw_rd" fails, as the underscore counts for
        // nothing. A letter outside ASCII, such as é, counts as a symbol.
        digitOrSymbol |= !isUpper && !isLower && c != u'_';
    }
    return upper && lower && digitOrSymbol;
}

std::string EncryptionKeyGenerator::getEncryptionKey(const std::optional<std::filesystem::path>& dbFile,
                                                     std::string_view password,
                                                     const std::optional<std::string>& saltELSKey) {
    if (!dbFile) throw std::invalid_argument(ERROR_NULL_DB_FILE);
    if (!validateStrongPassword(password)) throw std::invalid_argument(ERROR_WEAK_PASSWORD);
    if (saltELSKey && saltELSKey->empty()) throw std::invalid_argument(ERROR_EMPTY_SALT_KEY);

    // The default name depends on the file's location, so a database that was moved no longer
    // finds its salt under it.
    const std::string storageName =
        saltELSKey ? *saltELSKey
                   : std::string(SALT_NAME_PREFIX) + std::filesystem::absolute(*dbFile).lexically_normal().string();

    // n whole copies and the first (32 mod length) characters: exactly 32.
    const std::u16string p = utf16(password);
    // A 10-character password is added three times and then its first 2 characters; one of 32 is
    // added once, followed by nothing. The strength check has ruled out an empty password, with
    // which the loop would never end.
    std::u16string stretched;
    while (stretched.size() + p.size() <= 32) stretched += p;
    stretched += p.substr(0, 32 - stretched.size());

    std::string salt;
    std::error_code ec;
    const bool exists = std::filesystem::exists(*dbFile, ec);
    // A test that cannot be made is no answer: taking the file for a new one
    // would replace its salt, and its database could never be opened again.
    if (ec) throw std::runtime_error("Cannot tell whether the database file " + dbFile->string() + " exists: " + ec.message());
    if (!exists) {
        // Until the file exists, each call stores a new salt and so gives a different key; the
        // database must be created with the key of the latest call.
        salt = makeSalt();
        platform::keystore::setItem(storageName, salt);
    } else {
        std::optional<std::string> stored = platform::keystore::getItem(storageName);
        if (!stored) throw std::invalid_argument(saltELSKey ? ERROR_NO_SALT_FOR_KEY : ERROR_NO_DEFAULT_SALT);
        // The mixing below reads exactly 32 bytes of salt.
        if (stored->size() != 32) throw std::runtime_error("The stored encryption salt is damaged.");
        salt = std::move(*stored);
    }

    std::string combined;
    combined.reserve(32);
    for (size_t k = 0; k < 32; k += 4) {
        // A code unit can be wider than 8 bits and then carries into its neighbour, so the sum is
        // made in 64 bits and cut to 32. "Abcd" gives 0x41626364; a leading U+0141 contributes
        // 0x141000000, of which 0x41000000 remains. Joining with | instead of + would change such
        // keys.
        const uint64_t w = (static_cast<uint64_t>(stretched[k]) << 24) + (static_cast<uint64_t>(stretched[k + 1]) << 16) +
                           (static_cast<uint64_t>(stretched[k + 2]) << 8) + static_cast<uint64_t>(stretched[k + 3]);
        appendBigEndian(combined, static_cast<uint32_t>(w % 4294967296ULL) ^ bigEndianWord(salt, k));
    }
    hashedKey = platform::crypto::toHex(platform::crypto::sha256(combined));
    return generateEncryptionKey(hashedKey);
}

}  // namespace corelib
