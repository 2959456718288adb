// The process-wide presentation state: the current theme and whether the
// screens show their background.
//
// `theme` is a plain field read at each use (StickerIcon picks its pictures
// from it at every request). `backgroundVisible` is observable: setting it to
// a new value tells the property listeners "backgroundVisible".
//
// Thread: the event thread.
#pragma once

#include <string>

#include "theme/MobileAppUI.h"
#include "common/Observable.h"

namespace theme {

class UIModelLocator : public common::Observable {
public:
    static UIModelLocator& instance();

    std::string theme = MobileAppUI::THEME_DEFAULT;

    bool backgroundVisible() const { return backgroundVisible_; }
    void setBackgroundVisible(bool visible) { change("backgroundVisible", backgroundVisible_, visible); }

private:
    UIModelLocator() = default;
    bool backgroundVisible_ = true;
};

}  // namespace theme
