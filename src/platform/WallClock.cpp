// The wall clock on std::chrono::system_clock, with a fixed instant for tests.
#include "platform/WallClock.h"

#include <chrono>

namespace platform {

namespace {

// The single state behind all the static methods; empty means the system's clock is read.
std::optional<double>& fixedInstant() {
    static std::optional<double> instant;
    return instant;
}

double systemMs() {
    using namespace std::chrono;
    // Counting microseconds first keeps the fraction: 1234567 us becomes 1234.567 ms.
    const auto us = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    return static_cast<double>(us) / 1000.0;
}

}  // namespace

double WallClock::nowMs() {
    const auto& fixed = fixedInstant();
    return fixed ? *fixed : systemMs();
}

void WallClock::set(double ms) { fixedInstant() = ms; }

void WallClock::advance(double ms) { fixedInstant() = nowMs() + ms; }

void WallClock::reset() { fixedInstant().reset(); }

bool WallClock::isFixed() { return fixedInstant().has_value(); }

// previous_ is initialised before set() overwrites the instant, so nested objects restore
// correctly when destroyed in reverse order.
WallClock::Fixed::Fixed(double ms) : previous_(fixedInstant()) { set(ms); }

WallClock::Fixed::~Fixed() { fixedInstant() = previous_; }

}  // namespace platform
