// Keys of encrypted databases: the 16-byte key of the core database from the
// build constant, and keys derived from a user's password with a stored salt.
//
// generateEncryptionKey reads the hexadecimal digits at positions 17 to 48
// (counted from 0) of its input in pairs, one byte each, in order; the other
// digits and the letter case do not matter. It throws std::invalid_argument
// when the input is shorter than 49 characters or those positions hold
// anything but hexadecimal digits (no key is made from a malformed text).
//
// getEncryptionKey stretches a strong password to 32 characters, combines it
// with a 32-byte salt kept in the platform's key store (made from secure
// randomness when the database file does not exist yet, read back when it
// does), and gives generateEncryptionKey of the SHA-256 of the result, whose
// 64 hexadecimal digits it keeps in hashedKey. Its argument errors are
// std::invalid_argument with the messages below (the constants); a salt that
// cannot be stored or read, and a database file of which it cannot be told
// whether it exists (a folder that cannot be searched), throw
// std::runtime_error, and nothing is stored. Neither the password,
// the salt nor the key is ever logged.
//
// Characters of a password are counted and coded as UTF-16 code units.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corelib {

class EncryptionKeyGenerator {
public:
    // The key store's name space of database-encryption salts (43 characters);
    // the default storage name of a salt is this followed by the database
    // file's absolute path.
    static constexpr std::string_view SALT_NAME_PREFIX = "varnex.runtime.localstore.EncryptedDBSalt::";

    static constexpr const char* ERROR_NULL_DB_FILE = "The dbFile parameter value can't be null.";
    static constexpr const char* ERROR_WEAK_PASSWORD =
        "The password must be a strong password. It must be 8-32 characters long. It must contain at least one "
        "uppercase letter, at least one lowercase letter, and at least one number or symbol.";
    static constexpr const char* ERROR_EMPTY_SALT_KEY =
        "If a saltELSKey parameter value is specified, it can't be an empty String.";
    static constexpr const char* ERROR_NO_SALT_FOR_KEY =
        "The dbFile parameter value specifies an existing database, but the specified saltELSKey parameter value "
        "doesn't exist.";
    static constexpr const char* ERROR_NO_DEFAULT_SALT =
        "The dbFile parameter value specifies an existing database, but there is no encryption salt value in the "
        "default salt ELS key. Possibly when the database was created a custom salt ELS key was specified.";

    // 16 bytes from the digits 17 to 48 of hash.
    std::string generateEncryptionKey(std::string_view hash) const;

    // 16 bytes for the database file dbFile (none stands for a missing file
    // handle) protected by password. saltELSKey, when given, names the salt's
    // entry in the key store instead of the default name.
    std::string getEncryptionKey(const std::optional<std::filesystem::path>& dbFile, std::string_view password,
                                 const std::optional<std::string>& saltELSKey = std::nullopt);

    // 8 to 32 characters without a line break, not starting with "." or a
    // line feed, with an upper-case letter A-Z, a lower-case letter a-z, and a
    // digit or a character that is neither an ASCII letter, a digit nor "_".
    bool validateStrongPassword(std::string_view password) const;

    // The digest of the last getEncryptionKey, 64 hexadecimal digits.
    std::string hashedKey;
};

}  // namespace corelib
