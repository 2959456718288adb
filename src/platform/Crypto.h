// Secure randomness and the SHA-256 digest.
//
// randomBytes and uniformRandom draw from the operating system's secure
// generator (desktop: OpenSSL's RAND_bytes, seeded by the kernel); they are
// meant for identifiers, salts and anything an attacker must not predict.
// Both throw std::runtime_error when the generator cannot deliver; they never
// fall back to a weaker source.
//
// Thread: any.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::crypto {

// n random bytes.
std::string randomBytes(std::size_t n);
// A uniform random number r with 0 <= r < 1 (53 random bits).
double uniformRandom();
// The 32-byte SHA-256 digest of bytes.
std::string sha256(std::string_view bytes);
// bytes as lower-case hexadecimal digits, two per byte.
std::string toHex(std::string_view bytes);

}  // namespace platform::crypto
