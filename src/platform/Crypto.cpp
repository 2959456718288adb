// Secure randomness and SHA-256 on OpenSSL.
#include "platform/Crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdint>
#include <stdexcept>

namespace platform::crypto {

std::string randomBytes(std::size_t n) {
    std::string out(n, '\0');
    // RAND_bytes signals success only with 1, so its other results, 0 and -1, both throw; a
    // request for no bytes skips the generator.
    if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
        throw std::runtime_error("the secure random generator failed");
    return out;
}

double uniformRandom() {
    const std::string bytes = randomBytes(8);
    uint64_t bits = 0;
    // The first byte ends up highest. Reading as unsigned char keeps bytes from 0x80 up from
    // sign-extending over the bits already gathered.
    for (unsigned char b : bytes) bits = (bits << 8) | b;
    // The top 53 bits as a fraction of 2^53: every value below 1 is reachable, 1 is not.
    return static_cast<double>(bits >> 11) * (1.0 / 9007199254740992.0);
}

std::string sha256(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1 || length != 32)
        throw std::runtime_error("SHA-256 failed");
    return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string toHex(std::string_view bytes) {
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // The unsigned type keeps both table indexes within 0 to 15: byte 0xA7 splits into 10 and 7
    // and gives "a7".
    for (unsigned char b : bytes) {
        out += hex[b >> 4];
        out += hex[b & 0x0f];
    }
    return out;
}

}  // namespace platform::crypto
