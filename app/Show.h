// Small pieces of the command files: sizes, times, counts and statuses as the
// learner reads them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ivracli::show {

// Byte counts as "12.3 KB".
std::string size(int64_t bytes);
// A moment (seconds since 1970) in local time with its zone, the one form
// of every command: "2027-01-02 13:06 +07" (TZ decides the zone).
std::string time(double unixSeconds);
// "1 file", "3 files" (the English noun's plural, translated as a whole).
std::string count(int64_t n, const std::string& one, const std::string& many);
// "Not downloaded", "Downloaded", "Update pending" in the UI language.
std::string contentStatus(int mc_status);
// Bytes per second as "1.2 MB/s", seconds as "1:05" (or "1:02:03").
std::string speed(double bytesPerSecond);
std::string duration(int64_t seconds);
// A text for the UI language with {0}, {1}, ... put in after translation, so
// that a translation may order them as its language does.
std::string sentence(const std::string& english, const std::vector<std::string>& values);

}  // namespace ivracli::show
