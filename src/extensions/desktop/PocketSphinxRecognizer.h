// The built-in desktop recogniser: CMU PocketSphinx (Debian's
// libpocketsphinx3, API 5prealpha) with the models Debian ships.
//
// A language is recognised only when a model is installed for it: the
// primary subtag of the language tag picks the model ("en", "en-US" and
// "en-GB" all use the US English model of pocketsphinx-en-us). Another
// language fails with "no speech model for language X" (never a wrong
// language). More models can be named in the settings.
//
// Vocabulary: with Narrowed and a non-empty word list, the attempt is first
// decoded with a grammar that allows any sequence of the listed words (those
// the model's dictionary knows); when that hears nothing, the general
// language model decodes the same audio (the fallback). With General the
// word list is ignored. Candidates are the decoder's N-best list, best first,
// without repeats.
//
// Thread: one recognize() at a time (the extension's worker thread). The
// decoder of a language is loaded on its first use and kept.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "extensions/desktop/SpeechRecognizer.h"

namespace extensions::desktop {

class PocketSphinxRecognizer : public SpeechRecognizer {
public:
    enum class Vocabulary { General, Narrowed };

    struct Model {
        std::filesystem::path acoustic;    // the acoustic model folder (-hmm)
        std::filesystem::path language;    // the n-gram language model (-lm)
        std::filesystem::path dictionary;  // the pronouncing dictionary (-dict)
    };

    struct Settings {
        // Models by primary language subtag; "en" defaults to Debian's
        // pocketsphinx-en-us files under /usr/share/pocketsphinx/model/en-us.
        std::map<std::string, Model> models = defaultModels();
        Vocabulary vocabulary = Vocabulary::Narrowed;
        // Most candidates given.
        int maxCandidates = 5;
    };

    static std::map<std::string, Model> defaultModels();

    PocketSphinxRecognizer();
    explicit PocketSphinxRecognizer(Settings settings);
    ~PocketSphinxRecognizer() override;

    std::string name() const override { return "pocketsphinx"; }
    // A model is named for the language and its files exist.
    bool supports(const std::string& language) const override;
    bool available() const override;
    RecognitionOutcome recognize(AudioSource& source, const RecognitionRequest& request) override;

    const Settings& settings() const { return settings_; }

private:
    struct Decoder;
    Decoder* decoderFor(const std::string& language, std::string& error);

    Settings settings_;
    std::map<std::string, std::unique_ptr<Decoder>> decoders_;
};

}  // namespace extensions::desktop
