// The wall clock: the present moment as milliseconds since 1970-01-01 00:00
// UTC, with the fraction of a millisecond.
//
// Whatever needs the calendar time of "now" reads it here: token expiry,
// guest names, fetch times, the time of a sign-in, the milliseconds that a
// parsed date keeps from the present moment. A test (or a demo) fixes it at a
// chosen instant and moves it on by hand, so such code is checked exactly.
//
// It is not the run loop's clock: RunLoop::now() measures delays (and is a
// manual clock in tests); the wall clock follows the calendar and may jump
// when the system's time is set.
//
// Thread: the event thread. set(), advance() and reset() belong to tests and
// to a program's start-up.
#pragma once

#include <optional>

namespace platform {

class WallClock {
public:
    // Milliseconds since the epoch: the system's real-time clock (to the
    // microsecond), or the fixed instant while the clock is fixed.
    static double nowMs();

    // Fixes the clock at ms until reset() or the next set().
    static void set(double ms);
    // Moves the clock on by ms (negative: back). A clock that is not fixed
    // becomes fixed at its present reading plus ms.
    static void advance(double ms);
    // Back to the system's clock.
    static void reset();
    static bool isFixed();

    // Fixes the clock for the lifetime of the object and then restores what
    // was there before (a fixed instant or the system's clock).
    class Fixed {
    public:
        explicit Fixed(double ms);
        ~Fixed();
        Fixed(const Fixed&) = delete;
        Fixed& operator=(const Fixed&) = delete;

    private:
        std::optional<double> previous_;
    };
};

}  // namespace platform
