/*
 * Drives both screens from one tween: its value is the new screen's x, and the old screen's x is
 * derived from it. The saved screen pointers are not owned and are cleared on completion or
 * abandonment.
 */
#include "ivracore/ScreenTransitions.h"

#include <utility>

namespace ivracore {

ScreenTransitions::ScreenTransitions(platform::ScreenNavigator& navigator)
    : navigator_(navigator), tween_(platform::RunLoop::current(), DURATION_MS, platform::easeOut) {
    tween_.setDelay(START_DELAY_MS);
    tween_.onUpdate = [this](double x) {
        if (savedNew_) savedNew_->x = x;
        if (savedOld_) savedOld_->x = x - side_ * navigator_.width();
    };
    tween_.onComplete = [this] {
        // State is cleared before done() runs, so a completion that starts another transition does
        // not have its new state wiped.
        auto done = std::exchange(savedCompletion_, nullptr);
        savedOld_ = nullptr;
        savedNew_ = nullptr;
        if (done) done();
    };
    navigator_.setTransition([this](platform::Screen* oldScreen, platform::Screen* newScreen,
                                    platform::ScreenNavigator::Completion onComplete) {
        transition(oldScreen, newScreen, std::move(onComplete));
    });
}

// The installed function captures this, so it must be removed here.
ScreenTransitions::~ScreenTransitions() { navigator_.setTransition(nullptr); }

void ScreenTransitions::setDirection(const std::string& value) {
    if (value == LEFT || value == RIGHT) direction_ = value;
}

void ScreenTransitions::abandon() {
    tween_.stop();
    savedOld_ = nullptr;
    savedNew_ = nullptr;
    savedCompletion_ = nullptr;
}

void ScreenTransitions::transition(platform::Screen* oldScreen, platform::Screen* newScreen,
                                   platform::ScreenNavigator::Completion onComplete) {
    abandon();
    if (!oldScreen || !newScreen) {
        if (platform::Screen* present = oldScreen ? oldScreen : newScreen) present->x = 0;
        if (onComplete) onComplete();
        return;
    }
    // At width 400, LEFT moves the new screen from 400 to 0 and the old from 0 to -400; RIGHT
    // moves them from -400 to 0 and from 0 to 400.
    side_ = direction_ == LEFT ? 1.0 : -1.0;
    const double width = navigator_.width();
    oldScreen->x = 0;
    newScreen->x = side_ * width;
    savedOld_ = oldScreen;
    savedNew_ = newScreen;
    savedCompletion_ = std::move(onComplete);
    tween_.animate(side_ * width, 0);
}

}  // namespace ivracore
