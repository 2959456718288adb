// A tween: moves one value from a start to an end over a duration on the run
// loop's clock, through an easing curve.
//
// animate(from, to) starts a run: after the delay it steps once per frame
// interval, calling onUpdate with the eased value; the first step comes at the
// end of the delay (the value is then `from`), the last exactly at delay +
// duration (the value is then `to`), after which onComplete is called. A new
// animate() or stop() ends the running one at once without onComplete. The
// same tween may be started again, also from inside onComplete.
//
// Thread: the loop's thread. REQUIRES: the loop outlives the tween. onUpdate
// must not destroy the tween; onComplete may (it is the last thing a run does).
#pragma once

#include <cstdint>
#include <functional>

#include "platform/RunLoop.h"

namespace platform {

// An easing curve maps progress in [0, 1] to [0, 1], with 0 -> 0 and 1 -> 1.
using Ease = double (*)(double);
double easeLinear(double t);
// Cubic ease-out: fast at first, slowing to a stop (1 - (1 - t)^3).
double easeOut(double t);

class Tween {
public:
    static constexpr int64_t DEFAULT_FRAME_MS = 16;

    Tween(RunLoop& loop, int64_t durationMs, Ease ease = easeOut);
    ~Tween();
    Tween(const Tween&) = delete;
    Tween& operator=(const Tween&) = delete;

    void setDelay(int64_t ms) { delayMs_ = ms < 0 ? 0 : ms; }
    void setFrameInterval(int64_t ms) { frameMs_ = ms < 1 ? 1 : ms; }
    int64_t durationMs() const { return durationMs_; }
    int64_t delayMs() const { return delayMs_; }

    void animate(double from, double to);
    void stop();
    bool running() const { return running_; }
    // The value of the last step (from before the first step).
    double value() const { return value_; }
    // The eased value elapsedMs after the end of the delay.
    double valueAt(int64_t elapsedMs) const;

    std::function<void(double value)> onUpdate;
    std::function<void()> onComplete;

private:
    void step();

    RunLoop& loop_;
    int64_t durationMs_;
    Ease ease_;
    int64_t delayMs_ = 0;
    int64_t frameMs_ = DEFAULT_FRAME_MS;
    double from_ = 0;
    double to_ = 0;
    double value_ = 0;
    int64_t startAt_ = 0;
    bool running_ = false;
    RunLoop::Timer timer_;
};

}  // namespace platform
