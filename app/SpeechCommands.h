// The recogniser of `ivra`'s speaking commands (recognize, practice
// --speak): the desktop speech-to-text extension, installed on the bridge
// before the first recognition. Its recogniser is PocketSphinx, or the
// command of --recognizer or IVRA_RECOGNIZER (a program and its arguments,
// "{wav}" and "{lang}" replaced; README "Plugging in another recogniser").
#pragma once

#include <string>

namespace ivracli {

// Installs the extension once per process (later calls do nothing).
// recognizer: the flag's value ("" when not given).
void installSpeechRecognizer(const std::string& recognizer);

}  // namespace ivracli
