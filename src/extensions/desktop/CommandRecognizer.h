// An external recogniser: any program that reads a WAV file and prints its
// candidates on standard output, one a line, best first.
//
// The command is a program and its arguments, run directly (never through a
// shell, so nothing in a path or a language tag is interpreted). In each
// argument "{wav}" becomes the WAV file's path and "{lang}" the attempt's
// language tag; without "{wav}" anywhere the path is added as the last
// argument. The language is also in the environment as IVRA_ASR_LANGUAGE and
// the item's words, one a line, in a file named by IVRA_ASR_VOCABULARY (empty
// when there are none). The WAV file is the one handed in when the audio came
// from a file, otherwise a 16 kHz mono 16-bit file written for the attempt and
// removed after it.
//
// Exit status 0 with at least one non-empty line is a success (lines trimmed,
// repeats dropped). Another status is a failure whose text is the last line
// the program wrote to standard error; no line at all is "nothing was
// recognised". A program that runs past the attempt's end is killed (with its
// process group), and one that prints more than 1 MB fails.
#pragma once

#include <string>
#include <vector>

#include "extensions/desktop/SpeechRecognizer.h"

namespace extensions::desktop {

class CommandRecognizer : public SpeechRecognizer {
public:
    explicit CommandRecognizer(std::vector<std::string> command);

    std::string name() const override;
    bool supports(const std::string&) const override { return !command_.empty(); }
    RecognitionOutcome recognize(AudioSource& source, const RecognitionRequest& request) override;

    // Splits a setting into words at spaces; "..." or '...' keep spaces
    // inside a word, a backslash takes the next character as it is.
    static std::vector<std::string> splitCommandLine(const std::string& text);

private:
    std::vector<std::string> command_;
};

}  // namespace extensions::desktop
