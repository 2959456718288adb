// The shared entry point of the speech-to-text extension.
//
// One instance per process, created on first use of instance(): creating it
// creates the extension context once (absent on a device without the
// extension) and the ASR recogniser over that context. The instance and the
// class (classDispatcher()) are notification sources for class- and
// instance-level subscribers; nothing is sent through either today.
//
// Thread: the event thread only.
#pragma once

#include <memory>

#include "extensions/ASR.h"
#include "platform/EventDispatcher.h"

namespace extensions {

class SpeechToTextExtension : public platform::EventDispatcher {
public:
    static constexpr const char* VERSION = "1.4.2";
    static constexpr const char* EXTENSION_ID = ASR::EXTENSION_ID;

    static SpeechToTextExtension& instance();
    // The class-level notification source.
    static platform::EventDispatcher& classDispatcher();

    // True when the device maker description contains "Android".
    bool isSupport() const;
    ASR& asr() { return *asr_; }
    // The context created with the instance (nullptr without the extension).
    const CoreExtension::Context& context() const { return context_; }

private:
    SpeechToTextExtension();

    CoreExtension::Context context_;
    std::unique_ptr<ASR> asr_;
};

}  // namespace extensions
