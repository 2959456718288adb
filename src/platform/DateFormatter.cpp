// The date formatter on the C library's local time (TZ).
#include "platform/DateFormatter.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace platform {

namespace {

// The width is a minimum: 7 at width 2 gives "07", but 2024 at width 2 stays "2024", so a caller
// that wants fewer digits must reduce the value first.
std::string digits(long long value, size_t width) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%0*lld", static_cast<int>(width), value);
    return buffer;
}

}  // namespace

std::string DateFormatter::format(double millisecondsSince1970) const {
    if (!std::isfinite(millisecondsSince1970)) return {};
    // Rounding down rather than towards zero keeps times before 1970 in the right second: -1 ms
    // becomes second -1, not 0.
    const double seconds = std::floor(millisecondsSince1970 / 1000.0);
    // time_t holds whole seconds; far beyond any calendar the C library keeps.
    if (seconds < -6.7e15 || seconds > 6.7e15) return {};
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    // localtime_r need not read TZ by itself, so a changed zone could otherwise go unnoticed.
    tzset();
    if (!localtime_r(&t, &tm)) return {};

    std::string out;
    const std::string& p = formatString_;
    for (size_t i = 0; i < p.size();) {
        const char c = p[i];
        size_t run = 1;
        while (i + run < p.size() && p[i + run] == c) ++run;
        const long long year = static_cast<long long>(tm.tm_year) + 1900;
        switch (c) {
            case 'Y':
                if (run < 4) {
                    long long modulus = 1;
                    for (size_t k = 0; k < run; ++k) modulus *= 10;
                    // Adding the modulus keeps the result non-negative for years below zero: for
                    // YY, 2024 gives 24 and -1 gives 99.
                    out += digits(((year % modulus) + modulus) % modulus, run);
                } else {
                    out += digits(year, run);
                }
                break;
            case 'M': out += digits(tm.tm_mon + 1, run); break;
            case 'D': out += digits(tm.tm_mday, run); break;
            case 'H': out += digits(tm.tm_hour == 0 ? 24 : tm.tm_hour, run); break;
            case 'J': out += digits(tm.tm_hour, run); break;
            case 'N': out += digits(tm.tm_min, run); break;
            case 'S': out += digits(tm.tm_sec, run); break;
            default: out.append(run, c); break;
        }
        // run is at least 1, so the loop moves on.
        i += run;
    }
    return out;
}

}  // namespace platform
