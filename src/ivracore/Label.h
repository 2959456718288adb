// The label control: its text is set in English and shown in the current
// language of the application's LanguageManager.
//
// Thread: the event thread.
#pragma once

#include <string>

namespace ivracore {

class Label {
public:
    // Shows text translated through LanguageManager::instance().
    void setText(const std::string& text);
    // The text shown.
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

}  // namespace ivracore
