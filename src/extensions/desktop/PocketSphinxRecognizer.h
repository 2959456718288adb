// The built-in desktop recogniser: CMU PocketSphinx (Debian's
// libpocketsphinx3, API 5prealpha) with the models Debian ships.
//
// A language is recognised only when a model is installed for it: the
// primary subtag of the language tag picks the model ("en", "en-US" and
// "en-GB" all use the US English model of pocketsphinx-en-us). Another
// language fails with "no speech model for language X" (never a wrong
// language). More models can be named in the settings.
//
// Vocabulary: the request's texts (an item's script lines) narrow what is
// expected. By default (Mixed) a bigram model of those lines, built when they
// change, is mixed half and half with the general language model, so the
// item's phrases are favoured and any other word can still be heard. Narrowed
// is a grammar that allows only the listed words (those the dictionary knows),
// in any order, with the general model decoding the same audio again when it
// hears nothing. General ignores the texts. Candidates are the decoder's N-best
// list, best first, without repeats.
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
    // General: the model's own n-gram language model. Narrowed: a grammar
    // that allows only the listed words, in any order, with the general
    // model as fallback when it hears nothing. Mixed: a bigram model of the
    // listed lines mixed with the general model (itemWeight of the item's).
    enum class Vocabulary { General, Narrowed, Mixed };

    struct Model {
        std::filesystem::path acoustic;    // the acoustic model folder (-hmm)
        std::filesystem::path language;    // the n-gram language model (-lm)
        std::filesystem::path dictionary;  // the pronouncing dictionary (-dict)
    };

    struct Settings {
        // Models by primary language subtag; "en" defaults to Debian's
        // pocketsphinx-en-us files under /usr/share/pocketsphinx/model/en-us.
        std::map<std::string, Model> models = defaultModels();
        // Mixed by default: on the benchmark's corpus it has a third of the
        // general model's word error rate; the grammar has more (bench_asr).
        Vocabulary vocabulary = Vocabulary::Mixed;
        double itemWeight = 0.5;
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

    // Words of a text as the dictionary spells them: lower case, split at
    // anything but a letter, a digit, an apostrophe or a non-ASCII byte (so
    // "twenty-five" is two words).
    static std::vector<std::string> wordsOf(const std::string& text);

private:
    struct Decoder;
    Decoder* decoderFor(const std::string& language, std::string& error);

    Settings settings_;
    std::map<std::string, std::unique_ptr<Decoder>> decoders_;
};

}  // namespace extensions::desktop
