// The tween on the manual clock: step instants, eased values, stopping and
// starting again.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "platform/RunLoop.h"
#include "platform/Tween.h"

namespace {

TEST(Tween, EaseOutCurve) {
    // The points lie on 1 - (1 - t)^3: for 0.25 that is 1 - 0.421875 = 0.578125.
    const std::pair<double, double> points[] = {{0, 0}, {0.5, 0.875}, {0.25, 0.578125}, {1, 1}};
    for (const auto& [t, eased] : points) EXPECT_DOUBLE_EQ(platform::easeOut(t), eased) << t;
}

TEST(Tween, StepsFromTheEndOfTheDelayToExactlyTheEnd) {
    platform::RunLoop loop(platform::RunLoop::ClockKind::Manual);
    platform::Tween tween(loop, 100, platform::easeLinear);
    tween.setDelay(30);
    tween.setFrameInterval(40);
    std::vector<std::pair<int64_t, double>> steps;
    std::vector<int64_t> completed;
    tween.onUpdate = [&](double v) { steps.emplace_back(loop.now(), v); };
    tween.onComplete = [&] { completed.push_back(loop.now()); };
    tween.animate(10, 20);
    EXPECT_TRUE(tween.running());
    loop.run();
    // The first step comes when the delay of 30 ends, then one every 40. The next would fall at
    // 150, past the end at 30 + 100, so the last step is moved to 130 and gives exactly 20. At 70
    // the value is 10 + 10 * 40 / 100 = 14.
    EXPECT_EQ(steps, (std::vector<std::pair<int64_t, double>>{{30, 10}, {70, 14}, {110, 18}, {130, 20}}));
    EXPECT_EQ(completed, std::vector<int64_t>{130});
    EXPECT_FALSE(tween.running());
}

TEST(Tween, StopAndRestartDropTheRunningAnimation) {
    platform::RunLoop loop(platform::RunLoop::ClockKind::Manual);
    platform::Tween tween(loop, 50);
    int completions = 0;
    tween.onComplete = [&] {
        if (++completions == 1) tween.animate(0, 1);  // again, from inside its own end
    };
    tween.animate(0, 1);
    tween.animate(5, 6);  // the first run ends here without completing
    loop.run();
    EXPECT_EQ(completions, 2);
    EXPECT_EQ(tween.value(), 1);
    // Two full runs of 50 each; the run that was replaced at time 0 adds nothing.
    EXPECT_EQ(loop.now(), 100);

    tween.animate(0, 1);
    tween.stop();
    loop.run();
    // Stopping is not completing, so the count stays at 2.
    EXPECT_EQ(completions, 2);
}

}  // namespace
