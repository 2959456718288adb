// recognize: the candidates a recogniser hears in a WAV file (for content
// authors, and to check a setup).
#include "SpeechCommands.h"

#include <CLI/CLI.hpp>

#include <cstdlib>

#include "Session.h"
#include "Terminal.h"
#include "Tools.h"
#include "extensions/desktop/CommandRecognizer.h"
#include "extensions/desktop/DesktopSpeechToText.h"
#include "learner/Speech.h"
#include "platform/Files.h"

namespace ivracli {

// The first call decides the recogniser for the whole process; a different argument in a later
// call has no effect.
void installSpeechRecognizer(const std::string& recognizer) {
    static bool installed = false;
    if (installed) return;
    installed = true;
    std::string command = recognizer;
    // The variable is read just when the flag is empty, so the flag wins. The null test matters
    // because a std::string cannot be assigned from a null pointer.
    if (command.empty())
        if (const char* env = std::getenv("IVRA_RECOGNIZER")) command = env;
    extensions::desktop::SpeechSettings settings;
    settings.command = extensions::desktop::CommandRecognizer::splitCommandLine(command);
    extensions::desktop::installSpeechToText(settings);
}

namespace {

// CLI11 leaves a variable untouched when its option is absent, so these initialisers are the
// defaults. The help texts repeat them and need the same change.
struct RecognizeOptions {
    std::string file;
    std::string language = "en";
    std::string recognizer;
    int timeoutSeconds = 30;
};

void runRecognize(Session& session, const RecognizeOptions& o) {
    // Tested before the recogniser is installed, so a wrong path or a folder ends as a usage
    // error, not as a failed recognition.
    if (!platform::files::exists(o.file) || platform::files::isDirectory(o.file))
        throw CliError(EXIT_USAGE, "Cannot read the recording " + o.file + ".");
    installSpeechRecognizer(o.recognizer);
    learner::SpeechOptions speech;
    speech.wav = o.file;
    speech.language = o.language;
    // The option's upper limit of 3600 gives 3,600,000 ms, which fits an int.
    speech.timeout_ms = o.timeoutSeconds * 1000;
    // The lambda may capture locals by reference because wait() gives back the finished result
    // before this function goes on; take() then throws if the recognition failed.
    auto heard = session.take(session.wait<learner::Recognition>(
        [&](learner::Done<learner::Recognition> done) { learner::recognizeSpeech(session.learner(), speech, done); }));
    if (session.json) return session.printJson(toJson(heard));
    auto& out = session.out();
    for (const auto& c : heard.candidates) out << Terminal::visible(c) << "\n";
    // The recogniser's name goes to standard error, so that piped standard output holds one
    // candidate a line and nothing else.
    std::cerr << Terminal::instance().dim(Session::tr("Recognised by") + " " + Terminal::visible(heard.recognizer)) << "\n";
}

}  // namespace

Tool::Run declareRecognize(CLI::App& recognize, Session& session) {
    // Parsing fills the options after this function has returned, so the returned closure shares
    // their ownership. The session is held by reference and must outlive it.
    auto ro = std::make_shared<RecognizeOptions>();
    recognize.add_option("FILE", ro->file, "A WAV file of speech")->required();
    recognize.add_option("--lang", ro->language, "Language of the speech (default en)");
    recognize.add_option("--recognizer", ro->recognizer,
                         "A recogniser command instead of the built-in one (or IVRA_RECOGNIZER)");
    recognize.add_option("--timeout-seconds", ro->timeoutSeconds, "Longest time for the recognition (default 30)")
        ->check(CLI::Range(1, 3600));
    return [&session, ro] { runRecognize(session, *ro); };
}

}  // namespace ivracli
