/*
 * Turns audio from a source into ranked word candidates, using one kept PocketSphinx decoder per
 * primary language. recognize() gets its decoder from decoderFor(), which loads it on first use,
 * and then reduces the request's texts to words the dictionary knows and builds a second search
 * from them beside the general one. The audio passes through the chosen search in chunks until the
 * source ends or stop() turns true, and the hypotheses are stripped of markers and repeats.
 * decoders_ and each decoder's narrowedKey live on between calls and change without a lock of
 * their own, so calls to recognize() must not overlap.
 */
#include "extensions/desktop/PocketSphinxRecognizer.h"

#include <sphinxbase/err.h>
#include <pocketsphinx.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <cctype>
#include <chrono>
#include <mutex>
#include <set>
#include <sstream>

namespace extensions::desktop {

namespace {

constexpr const char* kNarrowSearch = "narrowed";
// This is also the interval at which decoding asks stop(), so a larger chunk makes cancelling
// slower.
constexpr size_t kChunk = kSampleRate / 10;  // 0.1 s

// Loading a model or a grammar touches the library's shared state (seen as
// crashes when decoders of several threads load at once): one at a time in
// the process. Decoding itself runs in parallel.
std::mutex& loadMutex() {
    // Constructed on the first call and shared by every recogniser object in the process. It is
    // not recursive, so a caller that holds it must not take it again.
    static std::mutex mutex;
    return mutex;
}

// The decoder's own log goes nowhere (once per process).
void quietLog() {
    static std::once_flag once;
    std::call_once(once, [] { err_set_logfp(nullptr); });
}

// A hypothesis without fillers and markers ("<s>", "[NOISE]", "++UH++").
std::string cleanHypothesis(const char* hyp) {
    if (!hyp) return {};
    std::istringstream in(hyp);
    std::string word, out;
    while (in >> word) {
        if (word.empty() || word[0] == '<' || word[0] == '[' || word[0] == '+') continue;
        // An alternative pronunciation carries its number in parentheses, so "the(2)" becomes
        // "the" and compares equal to the plain word.
        if (auto paren = word.find('('); paren != std::string::npos && paren > 0) word.erase(paren);
        if (!out.empty()) out += ' ';
        out += word;
    }
    return out;
}

// An ARPA text of a bigram model of lines (absolute discounting, D = 0.5,
// backing off to add-one unigrams).
std::string arpaOf(const std::vector<std::vector<std::string>>& lines) {
    std::map<std::string, double> unigrams;
    // Outer key: the word before; inner key: the word that follows it. Pairs are counted within a
    // line only, so the end of one line never predicts the start of the next.
    std::map<std::string, std::map<std::string, double>> bigrams;
    double total = 0;
    for (const auto& line : lines) {
        std::vector<std::string> w = {"<s>"};
        w.insert(w.end(), line.begin(), line.end());
        w.push_back("</s>");
        for (size_t i = 0; i < w.size(); ++i) {
            unigrams[w[i]] += 1;
            total += 1;
            if (i > 0) bigrams[w[i - 1]][w[i]] += 1;
        }
    }
    // For the single line "a b" the two markers make four tokens, so total and V are both 4 and
    // uni("a") is (1 + 1) / (4 + 4) = 0.25.
    const double V = static_cast<double>(unigrams.size()), D = 0.5;
    // The [] lookup must not insert, because the loop below walks this same map; it is only asked
    // for words counted above.
    auto uni = [&](const std::string& w) { return (unigrams[w] + 1) / (total + V); };
    std::ostringstream out;
    size_t nBigrams = 0;
    for (const auto& [w, next] : bigrams) nBigrams += next.size();
    out << "\\data\\\nngram 1=" << unigrams.size() << "\nngram 2=" << nBigrams << "\n\n\\1-grams:\n";
    for (const auto& [w, count] : unigrams) {
        // -99 is the ARPA convention for the logarithm of zero: the start marker serves as context
        // and is not itself predicted.
        const double p = w == "<s>" ? -99 : std::log10(uni(w));
        double backoff = 0;
        if (auto it = bigrams.find(w); it != bigrams.end()) {
            double seen = 0, after = 0;
            for (const auto& [n, c] : it->second) {
                seen += uni(n);
                after += c;
            }
            // Each distinct successor gives up D of its count, and that share goes to words not
            // seen after w. In "a b", "a" has one successor with unigram probability 0.25, so left
            // is 0.5 and the backoff is log10(0.5 / 0.75), about -0.18. The floor of 1e-9 keeps
            // the divisor above zero. A word without successors keeps backoff 0.
            const double left = D * static_cast<double>(it->second.size()) / after;
            backoff = std::log10(left / std::max(1e-9, 1 - seen));
        }
        out << p << " " << w << " " << backoff << "\n";
    }
    out << "\n\\2-grams:\n";
    for (const auto& [w, next] : bigrams) {
        double after = 0;
        for (const auto& [n, c] : next) after += c;
        // A listed pair has a count of at least 1, so c - D stays positive. A sole successor seen
        // once gets log10(0.5 / 1), about -0.30.
        for (const auto& [n, c] : next) out << std::log10((c - D) / after) << " " << w << " " << n << "\n";
    }
    out << "\n\\end\\\n";
    return out.str();
}

// Makes the narrowed search a mix of the lines' bigram model (weight
// itemWeight) and the general model. REQUIRES: loadMutex() held.
bool setMixedModel(ps_decoder_t* ps, const std::string& generalSearch, const std::vector<std::vector<std::string>>& lines,
                   double itemWeight) {
    // A borrowed pointer: the decoder keeps ownership, so it is not freed here, unlike item and
    // mixed below.
    ngram_model_t* general = ps_get_lm(ps, generalSearch.c_str());
    if (!general) return false;
    // A writable array, because mkstemp puts the name it chose in place of the X characters.
    char path[] = "/tmp/ivra-asr-lm-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) return false;
    const std::string text = arpaOf(lines);
    // A short write counts as a failure, so a truncated model is never parsed. The file is removed
    // in either case, since the model is in memory once read.
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    ngram_model_t* item = written ? ngram_model_read(ps_get_config(ps), path, NGRAM_ARPA, ps_get_logmath(ps))
                                  : nullptr;
    ::unlink(path);
    if (!item) return false;
    // The set holds references of its own to both models; the search to the set.
    ngram_model_t* models[2] = {general, item};
    char generalName[] = "general", itemName[] = "item";
    char* names[2] = {generalName, itemName};
    const float32 weights[2] = {static_cast<float32>(1 - itemWeight), static_cast<float32>(itemWeight)};
    ngram_model_t* mixed = ngram_model_set_init(ps_get_config(ps), models, names, weights, 2);
    // Gives up this function's own reference before the result is tested, so the item model is
    // released on the failure path too.
    ngram_model_free(item);
    if (!mixed) return false;
    // Installing under the fixed name replaces the search that an earlier word list left there.
    const bool ok = ps_set_lm(ps, kNarrowSearch, mixed) == 0;
    ngram_model_free(mixed);
    return ok;
}

}  // namespace

std::string primaryLanguage(const std::string& tag) {
    std::string out;
    for (char ch : tag) {
        if (ch == '-' || ch == '_') break;
        // The cast to unsigned char is required: std::tolower is undefined for negative values,
        // which a non-ASCII char can have.
        out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(ch))));
    }
    return out;
}

struct PocketSphinxRecognizer::Decoder {
    ps_decoder_t* ps = nullptr;
    std::string generalSearch;  // the search of the n-gram model, active after loading
    std::string narrowedKey;    // the word list the narrowed search was built from
    ~Decoder() {
        std::lock_guard<std::mutex> lock(loadMutex());
        if (ps) ps_free(ps);
    }
};

std::map<std::string, PocketSphinxRecognizer::Model> PocketSphinxRecognizer::defaultModels() {
    const std::filesystem::path root = "/usr/share/pocketsphinx/model/en-us";
    return {{"en", {root / "en-us", root / "en-us.lm.bin", root / "cmudict-en-us.dict"}}};
}

PocketSphinxRecognizer::PocketSphinxRecognizer() : PocketSphinxRecognizer(Settings{}) {}

PocketSphinxRecognizer::PocketSphinxRecognizer(Settings settings) : settings_(std::move(settings)) {}

// Defined here, where Decoder is a complete type; the unique_ptr members in decoders_ cannot be
// destroyed from the header, which only declares it.
PocketSphinxRecognizer::~PocketSphinxRecognizer() = default;

bool PocketSphinxRecognizer::supports(const std::string& language) const {
    auto it = settings_.models.find(primaryLanguage(language));
    if (it == settings_.models.end()) return false;
    // With an error code the file checks answer false for a missing or unreadable path instead of
    // throwing.
    std::error_code ec;
    return std::filesystem::is_directory(it->second.acoustic, ec) && std::filesystem::is_regular_file(it->second.language, ec) &&
           std::filesystem::is_regular_file(it->second.dictionary, ec);
}

std::vector<std::string> PocketSphinxRecognizer::wordsOf(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // Bytes from 0x80 up belong to multi-byte characters and stay in the word, so accented
        // letters do not split it. "It's 5 o'clock!" gives "it's", "5" and "o'clock".
        if (std::isalnum(c) || c == '\'' || c >= 0x80) {
            word.push_back(static_cast<char>(std::tolower(c)));
        } else if (!word.empty()) {
            words.push_back(word);
            word.clear();
        }
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

bool PocketSphinxRecognizer::available() const {
    for (const auto& [language, model] : settings_.models)
        if (supports(language)) return true;
    return false;
}

PocketSphinxRecognizer::Decoder* PocketSphinxRecognizer::decoderFor(const std::string& language, std::string& error) {
    // Decoders are stored by primary subtag, so "en-US" and "en_GB" share one. A language refused
    // below is not remembered, and its files are looked for again on the next request.
    const std::string key = primaryLanguage(language);
    if (auto it = decoders_.find(key); it != decoders_.end()) return it->second.get();
    if (!supports(language)) {
        error = "no speech model for language " + (language.empty() ? std::string("(none)") : language);
        return nullptr;
    }
    quietLog();
    std::lock_guard<std::mutex> lock(loadMutex());
    const Model& m = settings_.models.at(key);
    cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", m.acoustic.c_str(), "-lm", m.language.c_str(),
                                   "-dict", m.dictionary.c_str(), "-logfn", "/dev/null", nullptr);
    if (!config) {
        error = "the speech model for " + key + " has bad settings";
        return nullptr;
    }
    auto decoder = std::make_unique<Decoder>();
    decoder->ps = ps_init(config);
    // The decoder holds its own reference to the configuration, so this one is released whether or
    // not loading worked.
    cmd_ln_free_r(config);
    if (!decoder->ps) {
        error = "the speech model for " + key + " cannot be loaded (" + m.acoustic.string() + ")";
        return nullptr;
    }
    // The n-gram search that loading made ("_default" in this library;
    // ps_get_search would tell too, but leaks its iterator).
    decoder->generalSearch = ps_get_lm(decoder->ps, "_default") ? "_default" : "";
    if (decoder->generalSearch.empty()) {
        error = "the speech model for " + key + " has no language model";
        return nullptr;
    }
    // The map owns the decoder; the returned pointer stays valid as long as its entry does.
    return (decoders_[key] = std::move(decoder)).get();
}

RecognitionOutcome PocketSphinxRecognizer::recognize(AudioSource& source, const RecognitionRequest& request) {
    std::string error;
    Decoder* d = decoderFor(request.language, error);
    if (!d) return RecognitionOutcome::failure(error);
    ps_decoder_t* ps = d->ps;

    // The narrowed search: any sequence of the known words of the list, or
    // the lines' own bigram model mixed with the general one.
    bool narrowed = false;
    bool fallback = false;  // the general model decodes again when the narrowed search hears nothing
    if (settings_.vocabulary != Vocabulary::General && !request.vocabulary.empty()) {
        std::vector<std::vector<std::string>> lines;
        std::set<std::string> known;
        for (const auto& text : request.vocabulary) {
            std::vector<std::string> line;
            for (const auto& w : wordsOf(text))
                if (char* phones = ps_lookup_word(ps, w.c_str())) {
                    ckd_free(phones);
                    known.insert(w);
                    line.push_back(w);
                }
            if (!line.empty()) lines.push_back(std::move(line));
        }
        // The key keeps line breaks because they change the bigrams: "a b" on one line and "a",
        // "b" on two give different models and so different keys.
        std::string key = settings_.vocabulary == Vocabulary::Narrowed ? "grammar:" : "model:";
        for (const auto& line : lines) {
            for (const auto& w : line) key += w + " ";
            key += "\n";
        }
        if (!known.empty()) {
            if (key != d->narrowedKey) {
                // Cleared before building, so a failed build leaves it empty: this request then
                // uses the general search and the next one tries again.
                d->narrowedKey.clear();
                std::lock_guard<std::mutex> lock(loadMutex());
                if (settings_.vocabulary == Vocabulary::Narrowed) {
                    // The set supplies each word once, in sorted order; "dog" and "cat" end the
                    // grammar with "<word> = cat | dog;".
                    std::string grammar = "#JSGF V1.0;\ngrammar narrowed;\npublic <utterance> = <word>+;\n<word> = ";
                    bool first = true;
                    for (const auto& w : known) {
                        grammar += (first ? "" : " | ") + w;
                        first = false;
                    }
                    grammar += ";\n";
                    if (ps_set_jsgf_string(ps, kNarrowSearch, grammar.c_str()) == 0) d->narrowedKey = key;
                } else if (setMixedModel(ps, d->generalSearch, lines, settings_.itemWeight)) {
                    d->narrowedKey = key;
                }
            }
            narrowed = !d->narrowedKey.empty();
            fallback = narrowed && settings_.vocabulary == Vocabulary::Narrowed;
        }
    }

    // The audio is kept only when a second search may need it.
    std::vector<int16_t> kept;
    // Runs one whole utterance through the named search, reading either the source or the audio
    // kept from an earlier run. An empty result means that nothing was heard or that stop() turned
    // true, so callers ask stop() again to tell these apart.
    auto decode = [&](const char* search, bool fromSource) -> std::vector<std::string> {
        if (ps_set_search(ps, search) < 0) throw std::runtime_error(std::string("the decoder has no search ") + search);
        if (ps_start_utt(ps) < 0) throw std::runtime_error("the decoder cannot start");
        int16_t chunk[kChunk];
        size_t offset = 0;
        for (;;) {
            if (request.stop()) {
                // The decoder is reused by later requests, so the utterance must be closed even
                // when its result is dropped; another cannot start while one is open.
                ps_end_utt(ps);
                return {};
            }
            size_t n = 0;
            if (fromSource) {
                n = source.read(chunk, kChunk);
                // An empty read ends the loop only when the source has ended; otherwise the loop
                // goes round again, asking stop() first.
                if (n == 0 && source.ended()) break;
                if (fallback) kept.insert(kept.end(), chunk, chunk + n);
                if (n) ps_process_raw(ps, chunk, n, FALSE, FALSE);
            } else {
                if (offset >= kept.size()) break;
                n = std::min(kChunk, kept.size() - offset);
                ps_process_raw(ps, kept.data() + offset, n, FALSE, FALSE);
                offset += n;
            }
        }
        ps_end_utt(ps);
        std::vector<std::string> candidates;
        int32 score = 0;
        const std::string best = cleanHypothesis(ps_get_hyp(ps, &score));
        if (!best.empty()) candidates.push_back(best);
        int looked = 0;
        ps_nbest_t* nbest = ps_nbest(ps);
        // Different raw hypotheses can be equal once cleaned, so the number examined is limited as
        // well as the number kept; otherwise a long run of repeats could go on unchecked.
        while (nbest && static_cast<int>(candidates.size()) < settings_.maxCandidates && looked < 50) {
            ++looked;
            const std::string hyp = cleanHypothesis(ps_nbest_hyp(nbest, &score));
            if (!hyp.empty() && std::find(candidates.begin(), candidates.end(), hyp) == candidates.end())
                candidates.push_back(hyp);
            nbest = ps_nbest_next(nbest);
        }
        // Stepping past the last hypothesis frees the iterator and returns null, so only a loop
        // that ended early leaves one to free.
        if (nbest) ps_nbest_free(nbest);
        return candidates;
    };

    const std::string model = primaryLanguage(request.language);
    if (narrowed) {
        auto candidates = decode(kNarrowSearch, true);
        if (request.stop()) return RecognitionOutcome::failure("stopped");
        if (!candidates.empty())
            return RecognitionOutcome::success(std::move(candidates), "pocketsphinx " + model + ", the item's words");
        if (!fallback) return RecognitionOutcome::failure("nothing was recognised");
        // The first pass has used up the source, so the general search reads the kept samples.
        auto general = decode(d->generalSearch.c_str(), false);
        if (request.stop()) return RecognitionOutcome::failure("stopped");
        if (!general.empty()) return RecognitionOutcome::success(std::move(general), "pocketsphinx " + model + ", general words");
        return RecognitionOutcome::failure("nothing was recognised");
    }
    auto candidates = decode(d->generalSearch.c_str(), true);
    if (request.stop()) return RecognitionOutcome::failure("stopped");
    if (candidates.empty()) return RecognitionOutcome::failure("nothing was recognised");
    return RecognitionOutcome::success(std::move(candidates), "pocketsphinx " + model + ", general words");
}

}  // namespace extensions::desktop
