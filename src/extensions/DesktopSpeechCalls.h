// The calls of the desktop speech-to-text extension beside the standard ones
// (extensions/desktop/DesktopSpeechToText.h describes the extension), made
// through an ASR object's context over the bridge, so that a caller needs
// only the wrappers: the learner layer and the front ends hand in the audio
// and the item's words, and read the candidates themselves, since ASR gives
// them on Android only.
//
// Each call answers false (or no candidates) when asr has no context or the
// context does not know the call (a phone's extension, the simulated one).
//
// Thread: the event thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "extensions/ASR.h"

namespace extensions::desktop {

// The audio of the next attempt: a WAV file (read when the attempt runs), or
// 16 kHz mono 16-bit samples.
bool handAudioFile(ASR& asr, const std::filesystem::path& wav);
bool handAudioBuffer(ASR& asr, const std::vector<int16_t>& samples);
// The texts the answers are expected to use (an item's script lines); an
// empty list is the general vocabulary. Kept until changed.
bool setVocabulary(ASR& asr, const std::vector<std::string>& texts);
// The candidates of the last successful attempt, best first.
std::vector<std::string> getResult(ASR& asr);

// Whether the recogniser can hear a language, asked without recording.
struct LanguageSupport {
    bool told = false;       // the extension answered (false: no context, or it does not know the call)
    bool supported = false;
    std::string recognizer;  // its name ("pocketsphinx", "command whisper-cli")
    std::string reason;      // why not ("no speech model for language th")
};
LanguageSupport languageSupport(ASR& asr, const std::string& language);

// What one attempt heard.
struct Heard {
    bool ok = false;                      // "RECOGNIZE_SUCCESS"
    std::vector<std::string> candidates;  // best first (from "getResult" where ASR gives none)
    std::string level;                    // the level text: which recogniser heard it, or why it failed
};

struct SpeechInput {
    std::filesystem::path wav;       // a WAV file, or
    std::vector<int16_t> samples;    // 16 kHz mono samples; neither: the microphone
    std::string language = "en";
    int timeoutMs = 30000;
    std::vector<std::string> vocabulary;  // the item's lines; empty: the general vocabulary
};

// One whole attempt on asr (initASR is called when needed): hands the input
// in, starts, and calls done exactly once with the outcome, from the run loop
// (at once when the attempt cannot start: no extension, or one already
// running). The listener it adds is removed before done is called. REQUIRES:
// asr outlives the attempt.
void recognizeOnce(ASR& asr, const SpeechInput& input, std::function<void(const Heard&)> done);

}  // namespace extensions::desktop
