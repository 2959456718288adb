// The sliding screen transition on the manual clock: positions at chosen
// instants, the direction rules, missing screens and abandoned transitions.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ivracore/ScreenTransitions.h"
#include "platform/RunLoop.h"
#include "platform/ScreenNavigator.h"
#include "platform/Tween.h"

using ivracore::ScreenTransitions;

namespace {

// Drives ScreenTransitions and ScreenNavigator on a RunLoop whose clock is manual, so positions
// can be checked at exact milliseconds. A transition call places both screens at once and the
// movement follows from timers, so a test schedules its probes first and then calls loop.run() to
// play everything through. With a width of 320 the two screens stay 320 apart, and a screen that
// has left the view rests at 320 or -320. The fixture's loop, navigator, transitions and screens
// are shared state within a test, so positions, direction and clock carry over from one step to
// the next.
constexpr double kWidth = 320;

class ScreenTransition : public ::testing::Test {
protected:
    // Runs what at the instant t on the loop's clock (before timers set later for t).
    void at(int64_t t, std::function<void()> what) { loop.setTimeoutDetached(t - loop.now(), std::move(what)); }

    struct Snapshot {
        double oldX, newX;
    };

    // Members are built in the order declared, so navigator has to stand before transitions, which
    // is constructed from it.
    platform::RunLoop loop{platform::RunLoop::ClockKind::Manual};
    platform::ScreenNavigator navigator{kWidth};
    ScreenTransitions transitions{navigator};
    platform::Screen a{"a"}, b{"b"}, c{"c"};
};

TEST_F(ScreenTransition, DirectionAcceptsOnlyLeftAndRight) {
    EXPECT_EQ(transitions.direction(), "LEFT");
    // Each value is applied on top of what the previous one left, so the order matters. RIGHT
    // comes first to move away from the initial LEFT; the rejected values after it must then keep
    // RIGHT, and "Right" after LEFT must keep LEFT.
    const std::pair<const char*, const char*> cases[] = {
        {"RIGHT", "RIGHT"}, {"left", "RIGHT"}, {"UP", "RIGHT"}, {"", "RIGHT"}, {"LEFT", "LEFT"}, {"Right", "LEFT"},
    };
    for (const auto& [value, expected] : cases) {
        transitions.setDirection(value);
        EXPECT_EQ(transitions.direction(), expected) << "after '" << value << "'";
    }
}

TEST_F(ScreenTransition, NewScreenSlidesInAfter150MsOver200MsEasingOut) {
    // side: where the new screen comes from (+1 right for "LEFT", -1 left for "RIGHT").
    for (const auto& [direction, side] : {std::pair{"LEFT", 1.0}, std::pair{"RIGHT", -1.0}}) {
        SCOPED_TRACE(direction);
        transitions.setDirection(direction);
        // A position that no transition uses, so the checks right after the call prove that both
        // screens were placed before the loop ran.
        a.x = b.x = 55;
        // The second direction starts where the first one stopped the clock, so instants are
        // counted from t0 and not from zero.
        const int64_t t0 = loop.now();
        std::vector<int64_t> completedAt;
        transitions.transition(&a, &b, [&] { completedAt.push_back(loop.now()); });
        EXPECT_EQ(a.x, 0);
        EXPECT_EQ(b.x, side * kWidth);

        std::vector<Snapshot> seen;
        // The probes are only scheduled here; they read the screens during loop.run(). Capturing
        // seen by reference is fine because it outlives that run.
        for (int64_t t : {149, 231, 300, 349}) at(t0 + t, [&] { seen.push_back({a.x, b.x}); });
        loop.run();

        // Steps come every 16 ms from the start at 150 ms: the instants above
        // see the steps at 150 (progress 0), 230 (0.4), 294 (0.72) and 342 (0.96).
        const double progress[] = {0, 0.4, 0.72, 0.96};
        ASSERT_EQ(seen.size(), 4u);
        for (size_t i = 0; i < seen.size(); ++i) {
            // What remains of the way is one minus the eased progress. For LEFT at progress 0 the
            // new screen is still at 320 and the old one at 0; at progress 1 they would be at 0
            // and -320.
            const double expectedNew = side * kWidth * (1 - platform::easeOut(progress[i]));
            EXPECT_NEAR(seen[i].newX, expectedNew, 1e-9) << "sample " << i;
            EXPECT_NEAR(seen[i].oldX, expectedNew - side * kWidth, 1e-9) << "sample " << i;
        }
        // The end is 150 ms of delay plus 200 ms of sliding, exactly at 350 although the 16 ms
        // steps would fall on 342 and 358. Comparing the whole vector also proves that the
        // callback ran once.
        EXPECT_EQ(completedAt, std::vector<int64_t>{t0 + 350});
        EXPECT_EQ(b.x, 0);
        EXPECT_EQ(a.x, -side * kWidth);
        EXPECT_FALSE(transitions.running());
    }
}

TEST_F(ScreenTransition, MissingScreenPlacesThePresentOneAndCompletesAtOnce) {
    struct Case {
        platform::Screen* oldScreen;
        platform::Screen* newScreen;
    };
    for (const Case& k : {Case{nullptr, &b}, Case{&a, nullptr}, Case{nullptr, nullptr}}) {
        a.x = b.x = 99;
        int completions = 0;
        transitions.transition(k.oldScreen, k.newScreen, [&] { ++completions; });
        // The loop is never run here, so the callback must have been called inside transition()
        // itself, even when both screens are null.
        EXPECT_EQ(completions, 1);
        for (platform::Screen* s : {k.oldScreen, k.newScreen}) {
            if (s) {
                EXPECT_EQ(s->x, 0) << s->id;
            }
        }
    }
    EXPECT_FALSE(transitions.running());
}

TEST_F(ScreenTransition, NewTransitionAbandonsTheRunningOne) {
    std::vector<std::string> completed;
    transitions.transition(&a, &b, [&] { completed.push_back("a->b"); });
    double bAtAbandon = 0;
    // At 200 ms the first slide is 50 ms in, its latest step having been at 198 ms (progress
    // 0.24), so both of its screens are between their end positions.
    at(200, [&] {
        bAtAbandon = b.x;
        transitions.setDirection("RIGHT");
        transitions.transition(&b, &c, [&] { completed.push_back("b->c at " + std::to_string(loop.now())); });
    });
    loop.run();
    // The second transition gets its full 350 ms from 200, which gives 550. The callback of the
    // abandoned one is never called.
    EXPECT_EQ(completed, std::vector<std::string>{"b->c at 550"});
    EXPECT_EQ(c.x, 0);
    EXPECT_EQ(b.x, kWidth);  // moved only by the new transition
    EXPECT_GT(bAtAbandon, 0);
    EXPECT_LT(a.x, 0);       // left where the abandoned one put it
    EXPECT_GT(a.x, -kWidth);
}

TEST_F(ScreenTransition, NavigatorHidesTheOldScreenWhenTheTransitionEnds) {
    navigator.addScreen("home");
    navigator.addScreen("course");
    // An unknown name gives null and leaves no current screen behind, which is why showing home
    // next still counts as having no old screen.
    ASSERT_EQ(navigator.showScreen("nowhere"), nullptr);
    platform::Screen* home = navigator.showScreen("home");  // no old screen: at once
    EXPECT_FALSE(navigator.transitionActive());
    EXPECT_EQ(home->x, 0);

    platform::Screen* course = navigator.showScreen("course");
    EXPECT_TRUE(navigator.transitionActive());
    // Both screens have to stay visible during the slide; the old one is hidden only at the end.
    EXPECT_TRUE(home->visible);
    EXPECT_TRUE(course->visible);
    loop.run();
    EXPECT_FALSE(navigator.transitionActive());
    EXPECT_FALSE(home->visible);
    EXPECT_TRUE(course->visible);
    EXPECT_EQ(navigator.activeScreen(), course);
    EXPECT_EQ(course->x, 0);

    navigator.showScreen("home");
    // Home is the incoming screen of the first transition and becomes the outgoing one of the
    // second, 100 ms into its slide. It must end up hidden even though its own arrival never
    // finished.
    at(loop.now() + 250, [&] { navigator.showScreen("course"); });  // abandons home's transition
    loop.run();
    EXPECT_EQ(navigator.activeScreen(), course);
    EXPECT_FALSE(home->visible);
    EXPECT_FALSE(navigator.transitionActive());
}

}  // namespace
