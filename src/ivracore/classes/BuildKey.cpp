/*
 * Turns hex text into raw bytes and applies this to the database key held as hex in the build
 * settings.
 */
#include "ivracore/classes/BuildKey.h"

#include <stdexcept>

#include "BuildSettings.h"

namespace ivracore {

std::string bytesFromHex(std::string_view hex) {
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        throw std::invalid_argument("not a hex digit");
    };
    if (hex.size() % 2) throw std::invalid_argument("odd number of hex digits");
    std::string out;
    out.reserve(hex.size() / 2);
    // High digit first: "4f" gives 4 * 16 + 15 = 79 as one byte; empty text gives an empty string.
    for (size_t i = 0; i < hex.size(); i += 2) out.push_back(static_cast<char>(digit(hex[i]) * 16 + digit(hex[i + 1])));
    return out;
}

std::string appDatabaseKey() { return bytesFromHex(buildsettings::kAppDbKeyHex); }

}  // namespace ivracore
