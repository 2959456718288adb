// Checks of command-line values, so that a wrong one is named in the
// learner's words ("ID: expected a whole number, got \"hello\"") rather than
// by the parser's.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace ivracli {

// A whole number from min to 2147483647.
inline CLI::Validator wholeNumber(long long min = 1) {
    return CLI::Validator(
        [min](std::string& text) -> std::string {
            size_t used = 0;
            long long v = 0;
            try {
                v = std::stoll(text, &used);
            } catch (const std::exception&) {
                used = 0;
            }
            if (used == 0 || used != text.size() || v < min || v > 2147483647LL)
                return std::string(min == 1 ? "expected a positive whole number" : "expected a whole number from " + std::to_string(min)) +
                       ", got \"" + text + "\"";
            return {};
        },
        "NUMBER");
}

}  // namespace ivracli
