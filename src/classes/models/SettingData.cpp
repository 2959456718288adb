#include "classes/models/SettingData.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace corelib {

bool SettingData::decimalText(double number, std::string& text) {
    if (!std::isfinite(number)) return false;
    if (std::trunc(number) == number) {
        // Every digit of the whole number, never an exponent; "-0" for minus
        // zero. The largest double has 309 digits.
        char digits[320];
        const auto [last, failed] = std::to_chars(digits, digits + sizeof digits, number, std::chars_format::fixed, 0);
        if (failed != std::errc()) return false;
        text.assign(digits, last);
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
