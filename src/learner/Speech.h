// Speaking: a spoken answer recognised by the speech-to-text extension
// (on the desktop, the real one of extensions/desktop/, which the front end
// installs), and the answer it gives to an exercise.
//
// recognizeSpeech runs one recognition attempt through the process's shared
// recogniser (SpeechToTextExtension::instance().asr()), as the app does on a
// phone, and reads the candidates from the extension itself, since ASR gives
// them on Android only (extensions/DesktopSpeechCalls.h). The item's lines
// narrow what the recogniser expects (vocabularyOf).
//
// The answer rule (spokenAnswer): of the candidates, best first, the one
// whose score against the exercise is highest counts (the first on a tie);
// its text is stored as the line's input, like a typed answer.
//
// Thread: the event thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "learner/Learner.h"
#include "learner/Practice.h"

namespace learner {

struct SpeechOptions {
    std::filesystem::path wav;       // a WAV file, or
    std::vector<int16_t> samples;    // 16 kHz mono samples; neither: the microphone
    std::string language = "en";     // the language tag of the speech
    int timeout_ms = 30000;
    std::vector<std::string> vocabulary;  // the texts the answer is expected to use (empty: any)
};

struct Recognition {
    std::vector<std::string> candidates;  // best first
    std::string recognizer;               // which recogniser heard it (the status report's level)
};
nlohmann::json toJson(const Recognition& r);

// Recognises one spoken answer; reads and writes nothing of the store.
// Failures: Failed with the recogniser's reason as the cause ("no speech
// model for language th", "timed out after 30000 ms", "nothing was
// recognised", "x.wav is not a WAV file", "no microphone: ..."), NotConfigured
// when there is no speech-to-text extension.
void recognizeSpeech(Learner& learner, const SpeechOptions& options, Done<Recognition> done);

struct SpeechSupport {
    std::string language;
    bool available = false;   // a recogniser is installed for the language
    std::string recognizer;   // which one ("pocketsphinx", "command whisper-cli"; "" when none)
    std::string reason;       // why not, when not ("no speech model for language th")
};
nlohmann::json toJson(const SpeechSupport& s);

// Whether a spoken answer in the language can be recognised here, asked
// without recording (reads nothing of the store, never waits): not when
// there is no speech-to-text extension, when the extension cannot tell
// (another kind of extension), or when its recogniser has no model for
// the language, each with its reason.
Result<SpeechSupport> speechAvailable(Learner& learner, const std::string& language);

// The texts of a practice script that its answers use: every line without
// tags and every alternative.
std::vector<std::string> vocabularyOf(const PracticeScript& script);

struct SpokenAnswer {
    std::string text;    // the candidate that counts ("" when there is none)
    AnswerScore score;
};
SpokenAnswer spokenAnswer(const Exercise& exercise, const std::vector<std::string>& candidates);

}  // namespace learner
