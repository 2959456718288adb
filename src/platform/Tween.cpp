/*
 * Runs one value along an easing curve by chaining single-shot timers: animate() sets the first,
 * and step() computes the value from the clock, reports it and sets the next. Because each value
 * comes from elapsed time, a late step skips ahead and does not stretch the run.
 */
#include "platform/Tween.h"

#include <algorithm>

namespace platform {

double easeLinear(double t) { return t; }

double easeOut(double t) {
    const double inv = 1.0 - t;
    return 1.0 - inv * inv * inv;
}

Tween::Tween(RunLoop& loop, int64_t durationMs, Ease ease)
    : loop_(loop), durationMs_(durationMs < 0 ? 0 : durationMs), ease_(ease ? ease : easeLinear) {}

Tween::~Tween() = default;

void Tween::animate(double from, double to) {
    stop();
    from_ = from;
    to_ = to;
    value_ = from;
    running_ = true;
    startAt_ = loop_.now() + delayMs_;
    timer_ = loop_.setTimeout(delayMs_, [this] { step(); });
}

void Tween::stop() {
    running_ = false;
    timer_.cancel();
}

double Tween::valueAt(int64_t elapsedMs) const {
    const double progress =
        durationMs_ == 0 ? 1.0 : std::clamp(static_cast<double>(elapsedMs) / static_cast<double>(durationMs_), 0.0, 1.0);
    // Returns the end value itself, free of rounding from the curve.
    if (progress >= 1.0) return to_;
    return from_ + (to_ - from_) * ease_(progress);
}

void Tween::step() {
    const int64_t now = loop_.now();
    const int64_t endAt = startAt_ + durationMs_;
    value_ = valueAt(now - startAt_);
    if (onUpdate) onUpdate(value_);
    if (!running_) return;  // stopped or restarted from onUpdate
    if (now >= endAt) {
        running_ = false;
        if (onComplete) {
            auto done = onComplete;  // the tween may be destroyed or restarted by it
            done();
        }
        return;
    }
    // The minimum makes the final wait shorter: a 40 ms run with 16 ms frames is timed for 0, 16,
    // 32 and 40.
    timer_ = loop_.setTimeout(std::min(now + frameMs_, endAt) - now, [this] { step(); });
}

}  // namespace platform
