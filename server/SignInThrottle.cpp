/*
 * Keeps two maps of failure counts, one by name digest and one by address, both guarded by mutex_.
 * A caller asks wait first, checks the password only when it gives 0, and then reports failed or
 * succeeded, since wait itself records nothing. The later end of the two counts decides the wait.
 */
#include "SignInThrottle.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "Secret.h"

namespace ivraserver {

std::string SignInThrottle::nameKey(const std::string& name) {
    std::string key;
    for (unsigned char c : name)
        if (!std::isspace(c) || !key.empty()) key += static_cast<char>(std::tolower(c));
    while (!key.empty() && std::isspace(static_cast<unsigned char>(key.back()))) key.pop_back();
    return Secret::sha256Hex(key);
}

double SignInThrottle::until(const Counts& counts, const std::string& key, double now) const {
    auto it = counts.find(key);
    if (it == counts.end() || now - it->second.last > SignInLimits::FORGET_AFTER) return 0;
    return it->second.until;
}

int64_t SignInThrottle::wait(const std::string& name, const std::string& address, double now) {
    std::lock_guard<std::mutex> lock(mutex_);
    const double later = std::max(until(names_, nameKey(name), now), until(addresses_, address, now));
    return later > now ? static_cast<int64_t>(std::ceil(later - now)) : 0;
}

void SignInThrottle::count(Counts& counts, const std::string& key, int free, double now) {
    Count& c = counts[key];
    if (now - c.last > SignInLimits::FORGET_AFTER) c = Count{};
    ++c.failures;
    c.last = now;
    if (c.failures > free) {
        // With free = 3, the 4th failure gives over = 0 and a 1 s wait, the 5th 2 s and the 6th 4
        // s. max_delay caps the wait, and 30 bounds the exponent.
        const int over = std::min(c.failures - free - 1, 30);
        c.until = now + std::min<double>(limits_.max_delay, std::ldexp(1.0, over));
    }
    if (counts.size() <= MAX_ENTRIES) return;
    // Too many names: forget the counts whose last failure is oldest.
    auto oldest = std::min_element(counts.begin(), counts.end(),
                                   [](const auto& a, const auto& b) { return a.second.last < b.second.last; });
    // One call adds at most one entry, so erasing one is enough to get back to the limit.
    counts.erase(oldest);
}

void SignInThrottle::failed(const std::string& name, const std::string& address, double now) {
    std::lock_guard<std::mutex> lock(mutex_);
    count(names_, nameKey(name), limits_.free_failures, now);
    count(addresses_, address, limits_.address_failures, now);
}

void SignInThrottle::succeeded(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    names_.erase(nameKey(name));
}

}  // namespace ivraserver
