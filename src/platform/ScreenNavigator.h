// A minimal screen navigator: named screens with a horizontal position, one
// active at a time, and a replaceable transition function that moves the
// screens when the active one changes.
//
// showScreen() makes a screen active and visible and calls the transition
// with the previous active screen (null when there was none) and the new one
// (null for clearScreen()). The transition positions the screens, over time or
// at once, and calls its completion function when done; the navigator then
// hides every screen but the active one. A transition may abandon its
// completion function (when a newer transition replaces it): a completion of
// a superseded transition does nothing. Without a transition function the
// new screen is placed at x = 0 and the change completes at once.
//
// Thread: the event thread. The navigator owns its screens; pointers to them
// stay valid for the navigator's life.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace platform {

struct Screen {
    explicit Screen(std::string screenId) : id(std::move(screenId)) {}
    std::string id;
    double x = 0;
    bool visible = false;
};

class ScreenNavigator {
public:
    using Completion = std::function<void()>;
    using Transition = std::function<void(Screen* oldScreen, Screen* newScreen, Completion onComplete)>;

    explicit ScreenNavigator(double width = 0);
    ScreenNavigator(const ScreenNavigator&) = delete;
    ScreenNavigator& operator=(const ScreenNavigator&) = delete;

    double width() const { return width_; }
    void setWidth(double width) { width_ = width; }

    void setTransition(Transition transition) { transition_ = std::move(transition); }

    // Adds a screen (or returns the existing one of that id).
    Screen& addScreen(const std::string& id);
    Screen* screen(const std::string& id);

    // Makes the screen active through the transition; null (and nothing
    // changes) when there is no screen of that id.
    Screen* showScreen(const std::string& id);
    // Leaves no screen active, through the transition.
    void clearScreen();

    Screen* activeScreen() const { return active_; }
    bool transitionActive() const { return transitionActive_; }

private:
    void change(Screen* next);

    double width_;
    Transition transition_;
    std::map<std::string, std::unique_ptr<Screen>> screens_;
    Screen* active_ = nullptr;
    bool transitionActive_ = false;
    unsigned long long generation_ = 0;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace platform
