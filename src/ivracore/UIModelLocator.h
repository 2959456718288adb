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

#include "ivracore/MobileAppUI.h"
#include "ivracore/models/Observable.h"

namespace ivracore {

class UIModelLocator : public Observable {
public:
    static UIModelLocator& instance();

    std::string theme = MobileAppUI::THEME_DEFAULT;

    bool backgroundVisible() const { return backgroundVisible_; }
    void setBackgroundVisible(bool visible) { change("backgroundVisible", backgroundVisible_, visible); }

private:
    UIModelLocator() = default;
    bool backgroundVisible_ = true;
};

}  // namespace ivracore
