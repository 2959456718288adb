// Random secrets and digests of ivra-server: the salts of password digests,
// verification codes, access and refresh tokens, and the SHA-256 digests
// under which tokens are kept. Everything comes from OpenSSL's random source;
// a failing source throws instead of giving a weak secret.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ivraserver {

struct Secret {
    // Fills out with n random bytes. Throws std::runtime_error when the
    // random source fails.
    static void randomBytes(unsigned char* out, size_t n);
    // n random bytes as 2n lower-case hex digits.
    static std::string randomHex(size_t n);
    // A uniformly random number from 0 to bound - 1. REQUIRES: bound > 0.
    static uint32_t randomBelow(uint32_t bound);
    // Lower-case hex digits of bytes.
    static std::string hex(const unsigned char* data, size_t n);
    // SHA-256 digest of a text, in hex.
    static std::string sha256Hex(const std::string& text);
    // Compares two texts in a time that does not depend on where they differ.
    static bool sameText(const std::string& a, const std::string& b);
};

}  // namespace ivraserver
