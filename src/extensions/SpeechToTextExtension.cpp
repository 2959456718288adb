/*
 * Builds the context and its recogniser together on first use, and keeps the class-level
 * dispatcher as a separate static that does not create the instance.
 */
#include "extensions/SpeechToTextExtension.h"

namespace extensions {

// context_ must stay declared before asr_, which is built from it.
SpeechToTextExtension::SpeechToTextExtension()
    : context_(platform::extensions::createContext(EXTENSION_ID)), asr_(std::make_unique<ASR>(context_)) {}

SpeechToTextExtension& SpeechToTextExtension::instance() {
    static SpeechToTextExtension extension;
    return extension;
}

platform::EventDispatcher& SpeechToTextExtension::classDispatcher() {
    static platform::EventDispatcher dispatcher;
    return dispatcher;
}

bool SpeechToTextExtension::isSupport() const { return manufacturerContains("Android"); }

}  // namespace extensions
