// The speech recogniser: a thin wrapper over the speech-to-text extension.
//
// Operations are passed on to the native functions of the same names. The
// first status report of each recognition attempt becomes one ASREvent
// ("RECOGNIZE_SUCCESS" with the candidates, or "RECOGNIZE_FAILED"); later
// reports of the same attempt are ignored. startASR, stopASR and cancelASR
// begin a new attempt (a report after them is delivered); destroyASR ends the
// current one (nothing is delivered until the next start, stop or cancel).
//
// isSupport and initASR create the extension context when there is none;
// the other operations answer false without a context. An error raised by a
// native call reaches the caller unchanged.
//
// Thread: the event thread only. Status reports arrive through the run loop.
#pragma once

#include <string>

#include "extensions/CoreExtension.h"

namespace extensions {

class ASR : public CoreExtension {
public:
    // Id of the speech-to-text extension on the native-extension bridge.
    static constexpr const char* EXTENSION_ID = "com.varnex.speechtotextane";

    explicit ASR(Context context = nullptr);
    ~ASR() override;

    // On a device whose maker description contains "Android": the answer of
    // "ASRIsSupport" (the context is created if needed). Elsewhere false.
    bool isSupport();
    // Creates the context if needed, subscribes to its status reports and
    // returns the answer of "initASR"; false when no context can be had.
    bool initASR();
    // Starts a new attempt; language and timeout are passed on unchanged.
    bool startASR(const std::string& language, int timeout = 0);
    bool stopASR();
    bool cancelASR();
    bool destroyASR();

    // Replacing the context drops the status subscription of the old one;
    // initASR subscribes to the new one.
    void setContext(Context context) override;

    // True once the current attempt has produced its notification or is over.
    bool reported() const { return reported_; }

private:
    bool ensureContext();
    bool callFlag(const char* function, const nlohmann::json& args = nlohmann::json::array());
    void subscribe();
    void unsubscribe();
    void onStatus(const platform::StatusEvent& report);

    bool reported_ = false;
    platform::ExtensionContext* subscribedTo_ = nullptr;
    ListenerId statusListener_ = 0;
};

}  // namespace extensions
