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
        const int length = std::snprintf(nullptr, 0, "%.0f", number);
        std::string digits(static_cast<size_t>(length) + 1, '\0');
        std::snprintf(digits.data(), digits.size(), "%.0f", number);
        digits.resize(static_cast<size_t>(length));
        text = std::move(digits);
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
