// The application database key of this build (a build setting), as the 16
// raw bytes that InitializeManager expects as its key.
#pragma once

#include <string>
#include <string_view>

namespace ivracore {

std::string appDatabaseKey();
// Bytes of a text of hex digits (two per byte); throws std::invalid_argument
// for an odd length or a non-hex digit.
std::string bytesFromHex(std::string_view hex);

}  // namespace ivracore
