// The sliding transition between screens of the navigator.
//
// Installed as the navigator's transition function. For two screens it puts
// the old one at x = 0 and the new one a navigator width beside it, then,
// 150 ms later, slides the new one to x = 0 over 0.2 s with an ease-out curve
// while the old one keeps one width beside it on the side the new one comes
// from: direction "LEFT" brings the new screen in from the right, "RIGHT"
// from the left. When either screen is missing, the present one is placed at
// x = 0 and the change completes at once. A transition requested while
// another runs abandons the running one: its animation stops and its
// completion function is dropped without being called.
//
// Thread: the event thread, on the run loop current at construction.
// REQUIRES: the navigator and that loop outlive this object.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ScreenNavigator.h"
#include "platform/Tween.h"

namespace ivracore {

class ScreenTransitions {
public:
    static constexpr const char* LEFT = "LEFT";
    static constexpr const char* RIGHT = "RIGHT";
    static constexpr int64_t START_DELAY_MS = 150;
    static constexpr int64_t DURATION_MS = 200;

    explicit ScreenTransitions(platform::ScreenNavigator& navigator);
    ~ScreenTransitions();
    ScreenTransitions(const ScreenTransitions&) = delete;
    ScreenTransitions& operator=(const ScreenTransitions&) = delete;

    const std::string& direction() const { return direction_; }
    // Accepts only "LEFT" and "RIGHT"; any other text is ignored.
    void setDirection(const std::string& value);

    // The transition function (also what the navigator calls).
    void transition(platform::Screen* oldScreen, platform::Screen* newScreen,
                    platform::ScreenNavigator::Completion onComplete);
    bool running() const { return tween_.running(); }

private:
    void abandon();

    platform::ScreenNavigator& navigator_;
    std::string direction_ = LEFT;
    platform::Tween tween_;
    // State of the running transition.
    platform::Screen* savedOld_ = nullptr;
    platform::Screen* savedNew_ = nullptr;
    double side_ = 1;  // +1: the new screen comes from the right, -1: from the left
    platform::ScreenNavigator::Completion savedCompletion_;
};

}  // namespace ivracore
