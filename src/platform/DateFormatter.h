// The date formatter: a point in time as text in the local time zone, after
// a pattern of letters.
//
// A point in time is milliseconds since 1970-01-01 00:00 UTC (a fraction is
// dropped towards the past). The local time zone is the one the environment
// names (TZ), read again at every call. In the pattern, a run of one of these
// letters stands for a field, as many digits as the run is long at the least
// (a shorter run of Y keeps the last digits of the year):
//   Y year, M month (1-12), D day of the month, H hour of the day counted
//   from 1 to 24 (the hour after midnight is 24), J hour counted from 0 to 23,
//   N minute, S second.
// Every other character stands for itself. For example, 5 March 2024 00:07:09
// local time in "YYYY/MM/DD HH:NN:SS" is "2024/03/05 24:07:09".
//
// A time that is not finite or that the calendar of the system cannot hold
// gives the empty text.
//
// Thread: any; the object has no state but its pattern.
#pragma once

#include <string>

namespace platform {

class DateFormatter {
public:
    explicit DateFormatter(std::string formatString) : formatString_(std::move(formatString)) {}

    const std::string& formatString() const { return formatString_; }
    std::string format(double millisecondsSince1970) const;

private:
    std::string formatString_;
};

}  // namespace platform
