/*
 * Turns a duration in seconds into hour and minute text, cutting off fractions instead of
 * rounding.
 */
#include "classes/models/Course.h"

#include <cmath>
#include <cstdio>

namespace corelib {

namespace {

std::string twoDigits(double whole) {
    if (!(whole > 0)) whole = 0;  // negative parts (and NaN) show as 0
    // A finite double can have 309 digits before the point, so the buffer is far larger than two
    // digits need.
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, "%02.0f", whole);
    return buffer;
}

}  // namespace

std::string Course::hoursAndMinutes(double seconds) {
    if (!std::isfinite(seconds)) seconds = 0;
    const double hours = std::trunc(seconds / 3600.0);
    // Truncation keeps the minutes below 60: 3599 seconds give "00:59".
    const double minutes = std::trunc((seconds - hours * 3600.0) / 60.0);
    return twoDigits(hours) + ":" + twoDigits(minutes);
}

}  // namespace corelib
