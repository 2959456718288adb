// Small text helpers of ivra-server: ASCII lower case (names and e-mail
// addresses are compared without case) and trimming of blanks.
#pragma once

#include <cctype>
#include <string>

namespace ivraserver::strings {

inline std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Without the spaces, tabs and line ends around it.
inline std::string trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

}  // namespace ivraserver::strings
