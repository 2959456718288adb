#include "classes/models/SettingData.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

namespace corelib {

bool SettingData::decimalText(double number, std::string& text) {
    if (!std::isfinite(number)) return false;
    if (std::trunc(number) == number) {
        // Every digit of the whole number, never an exponent; "-0" for minus zero.
        // A finite double has at most 309 digits before the point.
        char digits[400];
        const int length = std::snprintf(digits, sizeof digits, "%.0f", number);
        if (length < 0 || static_cast<size_t>(length) >= sizeof digits) return false;
        text.assign(digits, static_cast<size_t>(length));
        return true;
    }
    // The shortest text that reads back as the same number.
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, number);
    if (ec != std::errc()) return false;
    text.assign(buffer, end);
    return true;
}

}  // namespace corelib
