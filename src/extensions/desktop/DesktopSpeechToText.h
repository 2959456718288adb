// The speech-to-text extension of the desktop build: a real recogniser on
// the native-extension bridge under the extension's id
// ("com.varnex.speechtotextane"), so that ASR and everything above it work
// as they do on a phone.
//
//   extensions::desktop::installSpeechToText();      // PocketSphinx, or
//   extensions::desktop::installSpeechToText({.command = {"whisper-cli", "-l", "{lang}", "{wav}"}});
//   ASR asr;  asr.initASR();
//   extensions::desktop::handAudioFile(asr, "line1.wav");   // or handAudioBuffer, or nothing: the microphone
//   asr.startASR("en", 10000);
//   ... one ASREvent; on "RECOGNIZE_SUCCESS" the candidates are
//   extensions::desktop::getResult(asr)   (ASR itself gives them on Android only)
// (the calls are in extensions/DesktopSpeechCalls.h, which needs only the
// wrappers' library; recognizeOnce() there does the whole attempt).
//
// Native functions (answers are flags unless said otherwise):
//   "ASRIsSupport"   a recogniser is there (the built-in one finds a model, or a command is set)
//   "initASR"        true; the context is ready (a model is loaded on its first attempt)
//   "startASR"       [language, timeout in ms (0: the default, 30 s)]: starts one attempt on the
//                    audio handed in since the last attempt, or on the default microphone when none
//                    was; false when not initialised or while an attempt runs
//   "stopASR"        the microphone stops listening and what it heard is recognised (no effect on
//                    audio handed in); true
//   "cancelASR"      ends the running attempt with "RECOGNIZE_FAILED" "cancelled"; true
//   "destroyASR"     like cancelASR ("destroyed"), forgets the audio and the result; initASR again
//                    before the next start; true
//   "getResult"      the candidates of the last successful attempt, best first (a list; empty
//                    after a failure)
//   "languageSupport" [language] whether the recogniser has a model for the language, without
//                    recording: {"supported", "recognizer" (its name), "reason" (why not: "no speech
//                    model for language th"; "" when supported)}
// Desktop-only functions, beside those:
//   "setAudioFile"   [path of a WAV file] the audio of the next attempt (read when it runs)
//   "setAudioBuffer" [16 kHz mono 16-bit little-endian PCM as JSON binary or base64 text]
//   "setVocabulary"  [list of texts] the words answers are expected to use (an item's script
//                    lines); an empty list is the general vocabulary; kept until changed
//
// Every attempt that "startASR" started ends in exactly one status report:
// "RECOGNIZE_SUCCESS" (level: which recogniser and vocabulary heard it) or
// "RECOGNIZE_FAILED" (level: why, e.g. "no speech model for language th",
// "timed out after 10000 ms", "cancelled", "x.wav is not a WAV file",
// "no microphone: ...", "nothing was recognised"). Input that runs longer
// than the timeout, and silence from a microphone, fail at the timeout.
//
// Thread: the event thread, like every context. Recognition runs on a worker
// thread of the context, one attempt at a time, and its outcome is posted
// to the run loop that was current at "startASR" (REQUIRES: that loop
// outlives the attempt; while an attempt runs the loop counts as busy, so
// run() does not return and the manual clock does not jump).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "extensions/ASR.h"
#include "extensions/DesktopSpeechCalls.h"
#include "extensions/desktop/PocketSphinxRecognizer.h"
#include "extensions/desktop/SpeechRecognizer.h"

namespace extensions::desktop {

struct SpeechSettings {
    // An external recogniser (program and arguments, see CommandRecognizer);
    // empty: the built-in PocketSphinx recogniser.
    std::vector<std::string> command;
    // Settings of the built-in recogniser.
    PocketSphinxRecognizer::Settings pocketsphinx;
    // The capture device used when no audio is handed in; empty: no microphone.
    std::string microphone = "default";
    // Timeout of an attempt started with timeout 0.
    int defaultTimeoutMs = 30000;
};

// Makes a recogniser; each context of the extension gets its own.
using RecognizerFactory = std::function<std::unique_ptr<SpeechRecognizer>()>;

// Installs the extension on the bridge under ASR::EXTENSION_ID (replacing an
// earlier one, e.g. the simulated stand-in). Contexts made before stay as
// they are.
void installSpeechToText(SpeechSettings settings = {});
// The same with a recogniser of the caller's (tests, other engines).
void installSpeechToText(SpeechSettings settings, RecognizerFactory factory);

}  // namespace extensions::desktop
