// The wall clock: the system's time to the microsecond, or an instant a test
// fixes, moves on and gives back.
#include "platform/WallClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

namespace {

using platform::WallClock;

double systemMs() {
    using namespace std::chrono;
    return static_cast<double>(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count()) / 1000.0;
}

TEST(WallClock, ReadsTheSystemClockWithTheFractionOfAMillisecond) {
    // The fixed instant is shared by the whole process, so a test that needs the system clock
    // first clears what may be left.
    WallClock::reset();
    ASSERT_FALSE(WallClock::isFixed());
    const double before = systemMs();
    const double now = WallClock::nowMs();
    const double after = systemMs();
    // The two system readings bracket the clock's own, so no tolerance is needed.
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
    // Microsecond resolution: across many readings, not every one is a whole millisecond.
    bool sawFraction = false;
    for (int i = 0; i < 1000 && !sawFraction; ++i) sawFraction = std::floor(WallClock::nowMs()) != WallClock::nowMs();
    EXPECT_TRUE(sawFraction);
}

TEST(WallClock, AFixedInstantStaysUntilMovedOrReset) {
    // The fractions used here are sums of powers of two, which a double holds exactly, so plain
    // equality works: .25 + .5 = .75, and taking .75 off leaves a whole number.
    WallClock::set(1394003289456.25);
    EXPECT_TRUE(WallClock::isFixed());
    EXPECT_EQ(WallClock::nowMs(), 1394003289456.25);
    EXPECT_EQ(WallClock::nowMs(), 1394003289456.25);
    WallClock::advance(2000.5);
    EXPECT_EQ(WallClock::nowMs(), 1394003291456.75);
    WallClock::advance(-0.75);
    EXPECT_EQ(WallClock::nowMs(), 1394003291456.0);
    WallClock::reset();
    EXPECT_FALSE(WallClock::isFixed());
    EXPECT_NEAR(WallClock::nowMs(), systemMs(), 60000);
}

TEST(WallClock, AdvancingTheSystemClockFixesItFromItsReading) {
    WallClock::reset();
    const double before = systemMs();
    WallClock::advance(3600000);
    EXPECT_TRUE(WallClock::isFixed());
    EXPECT_GE(WallClock::nowMs(), before + 3600000);
    // The clock was read between before and this later reading, so an hour added to each gives the
    // bounds.
    EXPECT_LE(WallClock::nowMs(), systemMs() + 3600000);
    WallClock::reset();
}

TEST(WallClock, ScopedInstantsNestAndRestoreWhatWasThere) {
    WallClock::reset();
    {
        WallClock::Fixed outer(1000);
        {
            WallClock::Fixed inner(2000);
            EXPECT_EQ(WallClock::nowMs(), 2000);
        }
        // The inner object gives back the outer instant when it goes, not the system clock.
        EXPECT_EQ(WallClock::nowMs(), 1000);
    }
    // The outer one found no fixed instant, so it leaves none.
    EXPECT_FALSE(WallClock::isFixed());
}

}  // namespace
