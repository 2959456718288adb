/*
 * Formats numbers and status codes as short texts for the learner, with the words passed through
 * Session::tr and the digits left as they are. The functions keep no state; speed() builds on
 * size(), and time() depends on the zone of the process.
 */
#include "Show.h"

#include <cstdio>
#include <ctime>

#include "Session.h"

namespace ivracli::show {

std::string size(int64_t bytes) {
    char buf[32];
    // Units step at 1024: 1023 gives "1023 B" and 1536 gives "1.5 KB". MB is the largest unit, so
    // 5 * 1024 MB reads "5120.0 MB".
    if (bytes < 1024)
        std::snprintf(buf, sizeof buf, "%lld B", static_cast<long long>(bytes));
    else if (bytes < 1024 * 1024)
        std::snprintf(buf, sizeof buf, "%.1f KB", static_cast<double>(bytes) / 1024.0);
    else
        std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return buf;
}

std::string time(double unixSeconds) {
    // The cast drops the fraction of a second.
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[48];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M %z", &tm);
    return buf;
}

std::string count(int64_t n, const std::string& one, const std::string& many) {
    // Just 1 takes the singular, so zero reads "0 files".
    return std::to_string(n) + " " + Session::tr(n == 1 ? one : many);
}

std::string contentStatus(int mc_status) {
    switch (mc_status) {
    case 1: return Session::tr("Downloaded");
    case 2: return Session::tr("Update pending");
    // 0 and any unknown status count as not downloaded.
    default: return Session::tr("Not downloaded");
    }
}

std::string speed(double bytesPerSecond) { return size(static_cast<int64_t>(bytesPerSecond)) + "/s"; }

std::string duration(int64_t seconds) {
    char buf[32];
    // From one hour on, minutes are padded too: 3723 gives "1:02:03", while 65 gives "1:05".
    if (seconds >= 3600)
        std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                      static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    else
        std::snprintf(buf, sizeof buf, "%lld:%02lld", static_cast<long long>(seconds / 60),
                      static_cast<long long>(seconds % 60));
    return buf;
}

std::string sentence(const std::string& english, const std::vector<std::string>& values) {
    std::string text = Session::tr(english);
    for (size_t i = 0; i < values.size(); ++i) {
        const std::string mark = "{" + std::to_string(i) + "}";
        // Replaces each occurrence of the mark and resumes behind the inserted value, so a value
        // that contains its own mark cannot loop for ever.
        for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + values[i].size()))
            text.replace(at, mark.size(), values[i]);
    }
    return text;
}

}  // namespace ivracli::show
