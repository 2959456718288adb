// A recogniser behind the desktop speech-to-text extension.
//
// The extension runs one recognition at a time on a worker thread of its own
// and calls recognize() there; an implementation keeps whatever it loaded
// (models, decoders) between calls and is never called from two threads at
// once. It must watch the attempt's stop(): once stop() is true (the attempt
// was cancelled or ran out of time) it returns within a few hundred
// milliseconds; what it returns then is ignored.
//
// Two implementations: PocketSphinxRecognizer (built in, Debian's CMU
// PocketSphinx with its US English model) and CommandRecognizer (any program
// that reads a WAV file and prints its candidates, one a line).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "extensions/desktop/AudioSource.h"

namespace extensions::desktop {

// What one attempt asks for.
struct RecognitionRequest {
    // The language tag given to "startASR" ("en", "en-US", "th", ...).
    std::string language;
    // Words the answer is expected to use (the item's script); empty for the
    // general vocabulary. How a recogniser uses them is its own choice.
    std::vector<std::string> vocabulary;
    // True once the attempt must end (cancelled, destroyed or out of time).
    std::function<bool()> stop = [] { return false; };
};

// The outcome. ok with candidates (best first, as the recogniser orders
// them); otherwise a failure whose text says why ("no speech model for
// language th", "nothing was recognised", ...).
struct RecognitionOutcome {
    bool ok = false;
    std::vector<std::string> candidates;
    std::string text;

    static RecognitionOutcome success(std::vector<std::string> candidates, std::string text) {
        return {true, std::move(candidates), std::move(text)};
    }
    static RecognitionOutcome failure(std::string text) { return {false, {}, std::move(text)}; }
};

class SpeechRecognizer {
public:
    virtual ~SpeechRecognizer() = default;
    // A short name for messages ("pocketsphinx", "command whisper-cli").
    virtual std::string name() const = 0;
    // Whether a language can be recognised at all (has a model).
    virtual bool supports(const std::string& language) const = 0;
    // Whether any language can be (the answer of "ASRIsSupport").
    virtual bool available() const { return true; }
    // name(), supports() and available() read only what the recogniser was
    // made with: the extension calls them on the event thread, also while
    // recognize() runs on the worker.
    // Recognises the audio of source. Exceptions are failures of the attempt.
    virtual RecognitionOutcome recognize(AudioSource& source, const RecognitionRequest& request) = 0;
};

// The primary subtag of a language tag, lower case: "en-US" and "en_us" give "en".
std::string primaryLanguage(const std::string& tag);

}  // namespace extensions::desktop
