/*
 * Owns the named screens and routes both showing and clearing through change(), which records the
 * new active screen before the transition runs. Hiding the others waits for the completion, so the
 * old and new screens can be visible together meanwhile.
 */
#include "platform/ScreenNavigator.h"

namespace platform {

ScreenNavigator::ScreenNavigator(double width) : width_(width) {}

Screen& ScreenNavigator::addScreen(const std::string& id) {
    auto& slot = screens_[id];
    if (!slot) slot = std::make_unique<Screen>(id);
    return *slot;
}

Screen* ScreenNavigator::screen(const std::string& id) {
    auto it = screens_.find(id);
    return it == screens_.end() ? nullptr : it->second.get();
}

Screen* ScreenNavigator::showScreen(const std::string& id) {
    Screen* next = screen(id);
    if (next) change(next);
    return next;
}

void ScreenNavigator::clearScreen() { change(nullptr); }

void ScreenNavigator::change(Screen* next) {
    Screen* previous = active_;
    active_ = next;
    if (next) next->visible = true;
    transitionActive_ = true;
    const auto generation = ++generation_;
    std::weak_ptr<int> alive = alive_;
    // May run after the navigator is gone, so alive is tested before any member is read. If change
    // 2 has begun, change 1's completion finds 1 != 2 and returns.
    Completion done = [this, alive, generation] {
        if (alive.expired() || generation != generation_) return;
        transitionActive_ = false;
        for (auto& [id, s] : screens_)
            if (s.get() != active_) s->visible = false;
    };
    if (transition_) {
        transition_(previous, next, std::move(done));
    } else {
        if (next) next->x = 0;
        done();
    }
}

}  // namespace platform
