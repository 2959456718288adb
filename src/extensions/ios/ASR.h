// The reduced speech recogniser of iOS devices.
//
// It only tells whether recognition is available: true when the device maker
// description contains "iOS", an extension context exists and the native
// "ASRIsSupport" answers true. It never creates a context itself. An error
// raised by the native call reaches the caller unchanged.
//
// Thread: the event thread only.
#pragma once

#include "extensions/CoreExtension.h"

namespace extensions::ios {

class ASR : public CoreExtension {
public:
    explicit ASR(Context context = nullptr) : CoreExtension(std::move(context)) {}

    bool isSupport() {
        if (!manufacturerContains("iOS") || !context_) return false;
        return answerFlag(context_->call("ASRIsSupport", nlohmann::json::array()));
    }
};

}  // namespace extensions::ios
