// The button control: its label is set in English and shown in the current
// language of the application's LanguageManager.
//
// Thread: the event thread.
#pragma once

#include <functional>
#include <string>

namespace ivracore {

class Button {
public:
    // Shows text translated through LanguageManager::instance().
    void setLabel(const std::string& text);
    // The text shown.
    const std::string& label() const { return label_; }

    // Called by trigger() (a tap).
    std::function<void()> onTriggered;
    void trigger() const {
        if (onTriggered) onTriggered();
    }

private:
    std::string label_;
};

}  // namespace ivracore
