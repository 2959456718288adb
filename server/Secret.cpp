/*
 * Supplies random bytes, hex texts, SHA-256 digests and a text comparison on top of OpenSSL. The
 * random helpers all draw from randomBytes, and a failure of OpenSSL there or in the digest
 * becomes an exception, so no caller goes on with an unfilled buffer.
 */
#include "Secret.h"

#include <stdexcept>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace ivraserver {

void Secret::randomBytes(unsigned char* out, size_t n) {
    if (RAND_bytes(out, static_cast<int>(n)) != 1) throw std::runtime_error("no random bytes available");
}

// Gives 2 * n characters, since each byte becomes two digits.
std::string Secret::randomHex(size_t n) {
    std::string bytes(n, '\0');
    randomBytes(reinterpret_cast<unsigned char*>(bytes.data()), n);
    return hex(reinterpret_cast<const unsigned char*>(bytes.data()), n);
}

// The bound must not be 0, because it is used as a divisor.
uint32_t Secret::randomBelow(uint32_t bound) {
    // Rejects the top values that would make the remainder uneven.
    const uint32_t limit = UINT32_MAX - UINT32_MAX % bound;
    for (;;) {
        unsigned char b[4];
        randomBytes(b, sizeof b);
        const uint32_t r = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
        // For a bound of 10 the limit is 4294967290, so each remainder has equally many values
        // below it.
        if (r < limit) return r % bound;
    }
}

std::string Secret::hex(const unsigned char* data, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

std::string Secret::sha256Hex(const std::string& text) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), out, &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 digest failed");
    return hex(out, length);
}

bool Secret::sameText(const std::string& a, const std::string& b) {
    // The sizes are compared first, because CRYPTO_memcmp reads a.size() bytes from both texts.
    // Its running time does not depend on where they differ.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace ivraserver
