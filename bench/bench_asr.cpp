// Speech recognition of the desktop speech-to-text extension's built-in
// recogniser (PocketSphinx with Debian's US English model), measured on a
// corpus made when the benchmark runs: every line of the sample catalogue's
// subtitle scripts (as the script gives its answer: tags removed, the first
// alternative), spoken by espeak-ng in two voices at two speeds.
//
// Figures, each for the general vocabulary (the baseline) and for the two
// ways of narrowing it to the line's item (its words as a grammar with the
// general model as fallback, and its lines' bigram model mixed with the
// general model, the extension's default):
//   - word error rate of the best candidate against the line's words
//     (substitutions + deletions + insertions over the reference words, the
//     whole corpus together), and of the best of the N-best candidates;
//   - real-time factor: recognition CPU time of the decoding thread over the
//     length of the audio (so one core's cost, though utterances are decoded
//     on several threads at once to keep the run short).
// And, for both narrowed vocabularies, lines of another item (words the
// vocabulary lacks, against the general vocabulary on the same utterances):
// what a learner who says something else gets.
//
// espeak-ng's voice is synthetic, and the acoustic model was trained on
// people: the error rates are far above what the recogniser does on human
// speech and are not tuned to this corpus (the mixed model's weight, one
// half, is the only value tried). The figures move by about 0.02 between runs:
// a decoder carries its cepstral mean from one utterance to the next, and the
// threads take the utterances in a different order each time.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "extensions/desktop/AudioSource.h"
#include "extensions/desktop/PocketSphinxRecognizer.h"
#include "support/Ratio.h"
#include "support/TempDir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace desktop = extensions::desktop;
using Vocabulary = desktop::PocketSphinxRecognizer::Vocabulary;

const fs::path kSample = fs::path(IVRA_SOURCE_DIR) / "server" / "sample";
const char* const kVoices[] = {"en-us", "en-gb"};
const int kSpeeds[] = {140, 180};

struct Line {
    int item;
    std::string text;  // as spoken
};

struct Utterance {
    const Line* line;
    fs::path wav;
    double seconds = 0;
};

// Texts of a SubRip file's lines, as the script gives its answers.
std::vector<std::string> scriptLines(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream all;
    all << in.rdbuf();
    static const std::regex time(R"(\d\d:\d\d:\d\d,\d\d\d\s*-->)");
    static const std::regex tag(R"(<(del|u|i|b)>(.*?)</\1>)", std::regex::icase);
    std::vector<std::string> out;
    std::istringstream rows(all.str());
    std::string row, text;
    bool inText = false;
    auto flush = [&] {
        if (!text.empty()) out.push_back(text);
        text.clear();
        inText = false;
    };
    while (std::getline(rows, row)) {
        if (!row.empty() && row.back() == '\r') row.pop_back();
        if (row.empty()) {
            flush();
        } else if (std::regex_search(row, time)) {
            inText = true;
        } else if (inText) {
            std::string spoken;
            auto begin = std::sregex_iterator(row.begin(), row.end(), tag);
            size_t at = 0;
            for (auto it = begin; it != std::sregex_iterator(); ++it) {
                spoken += row.substr(at, static_cast<size_t>(it->position()) - at);
                const std::string inner = (*it)[2];
                spoken += inner.substr(0, inner.find('|'));
                at = static_cast<size_t>(it->position() + it->length());
            }
            spoken += row.substr(at);
            text += (text.empty() ? "" : " ") + spoken;
        }
    }
    flush();
    return out;
}

// Words for scoring, as the recogniser's dictionary spells them.
std::vector<std::string> words(const std::string& text) { return desktop::PocketSphinxRecognizer::wordsOf(text); }

size_t editDistance(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[b.size()];
}

bool run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct Score {
    size_t words = 0, errors = 0, oracleErrors = 0, failures = 0, utterances = 0;
    double audio = 0, cpu = 0;
    void add(const Score& o) {
        words += o.words;
        errors += o.errors;
        oracleErrors += o.oracleErrors;
        failures += o.failures;
        utterances += o.utterances;
        audio += o.audio;
        cpu += o.cpu;
    }
    double wer() const { return words ? static_cast<double>(errors) / static_cast<double>(words) : 0; }
    double oracle() const { return words ? static_cast<double>(oracleErrors) / static_cast<double>(words) : 0; }
    double rtf() const { return audio > 0 ? cpu / audio : 0; }
};

// Decodes each utterance; reference(u) is the text it is scored against and
// vocabulary(u) the words given to the recogniser.
template <class Reference, class Words>
Score measure(const std::vector<Utterance>& corpus, Vocabulary mode, Reference reference, Words vocabulary) {
    const unsigned threads = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
    std::atomic<size_t> next{0};
    std::mutex mutex;
    Score total;
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            desktop::PocketSphinxRecognizer::Settings settings;
            settings.vocabulary = mode;
            desktop::PocketSphinxRecognizer recognizer(settings);
            Score mine;
            for (size_t i; (i = next++) < corpus.size();) {
                const Utterance& u = corpus[i];
                desktop::WavFileSource source(u.wav);
                desktop::RecognitionRequest request;
                request.language = "en";
                request.vocabulary = vocabulary(u);
                const double started = threadCpuSeconds();
                const auto outcome = recognizer.recognize(source, request);
                const double cpu = threadCpuSeconds() - started;
                if (i >= threads) {  // the first utterance of a thread also loads the model
                    mine.cpu += cpu;
                    mine.audio += u.seconds;
                }
                const auto ref = words(reference(u));
                mine.words += ref.size();
                ++mine.utterances;
                if (!outcome.ok || outcome.candidates.empty()) {
                    ++mine.failures;
                    mine.errors += ref.size();
                    mine.oracleErrors += ref.size();
                    continue;
                }
                mine.errors += editDistance(ref, words(outcome.candidates[0]));
                size_t best = SIZE_MAX;
                for (const auto& c : outcome.candidates) best = std::min(best, editDistance(ref, words(c)));
                mine.oracleErrors += best;
            }
            std::lock_guard<std::mutex> lock(mutex);
            total.add(mine);
        });
    for (auto& t : pool) t.join();
    return total;
}

void show(const char* what, const Score& s) {
    std::printf("%-40s WER %.3f (best of N-best %.3f), real-time factor %.3f, %zu of %zu without a result\n", what,
                s.wer(), s.oracle(), s.rtf(), s.failures, s.utterances);
}

}  // namespace

int main() {
    // The lines of every script, by item; each distinct text once per item.
    std::map<int, std::vector<std::string>> scripts;  // item -> every line of its scripts
    std::vector<Line> lines;
    std::set<std::pair<int, std::string>> seen;
    for (const fs::path& root : {kSample / "media", kSample / "revision2" / "media"}) {
        if (!fs::is_directory(root)) continue;
        std::vector<fs::path> files;
        for (const auto& e : fs::recursive_directory_iterator(root))
            if (e.path().extension() == ".srt") files.push_back(e.path());
        std::sort(files.begin(), files.end());
        for (const auto& f : files) {
            const int item = std::atoi(f.parent_path().filename().c_str());
            for (const auto& text : scriptLines(f)) {
                scripts[item].push_back(text);
                if (seen.insert({item, text}).second) lines.push_back({item, text});
            }
        }
    }
    if (lines.empty()) {
        std::fprintf(stderr, "bench_asr: no subtitle scripts under %s\n", kSample.c_str());
        return 1;
    }
    // The words of an item: every line of its scripts, every alternative too.
    std::map<int, std::vector<std::string>> itemWords;
    for (const auto& [item, texts] : scripts) itemWords[item] = texts;
    for (const fs::path& root : {kSample / "media"}) {
        for (const auto& e : fs::recursive_directory_iterator(root)) {
            if (e.path().extension() != ".srt") continue;
            std::ifstream in(e.path());
            std::stringstream all;
            all << in.rdbuf();
            static const std::regex tags("</?(del|u|i|b)>", std::regex::icase);
            std::string text = std::regex_replace(std::regex_replace(all.str(), tags, ""), std::regex("[|]"), " ");
            itemWords[std::atoi(e.path().parent_path().filename().c_str())].push_back(text);
        }
    }

    testing_support::TempDir dir;
    std::vector<Utterance> corpus;
    const auto made = std::chrono::steady_clock::now();
    for (size_t i = 0; i < lines.size(); ++i)
        for (const char* voice : kVoices)
            for (int speed : kSpeeds) {
                Utterance u{&lines[i], dir / (std::to_string(i) + "_" + voice + "_" + std::to_string(speed) + ".wav")};
                if (!run({"espeak-ng", "-v", voice, "-s", std::to_string(speed), "-w", u.wav.string(), lines[i].text})) {
                    std::fprintf(stderr, "bench_asr: espeak-ng is needed to make the corpus (apt-get install espeak-ng)\n");
                    return 1;
                }
                u.seconds = desktop::WavFileSource(u.wav).seconds();
                corpus.push_back(u);
            }
    double audio = 0;
    for (const auto& u : corpus) audio += u.seconds;
    std::printf("corpus: %zu script lines x %zu voices x %zu speeds = %zu utterances, %.0f s of audio (made in %.1f s)\n",
                lines.size(), std::size(kVoices), std::size(kSpeeds), corpus.size(), audio,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - made).count());

    auto own = [](const Utterance& u) { return u.line->text; };
    auto none = [](const Utterance&) { return std::vector<std::string>{}; };
    auto itemOf = [&](const Utterance& u) { return itemWords[u.line->item]; };
    // Another item's words: the next item (round the list) of the line's.
    auto otherItem = [&](const Utterance& u) {
        auto it = itemWords.upper_bound(u.line->item);
        return (it == itemWords.end() ? itemWords.begin() : it)->second;
    };

    const Score general = measure(corpus, Vocabulary::General, own, none);
    show("general vocabulary", general);
    const Score narrowed = measure(corpus, Vocabulary::Narrowed, own, itemOf);
    show("narrowed to the item's words", narrowed);
    const Score mixed = measure(corpus, Vocabulary::Mixed, own, itemOf);
    show("item's lines mixed with the general model", mixed);
    std::vector<Utterance> firstVoice;
    for (const auto& u : corpus)
        if (u.wav.filename().string().find(std::string("_") + kVoices[0] + "_" + std::to_string(kSpeeds[0])) !=
            std::string::npos)
            firstVoice.push_back(u);
    show("general, one voice and speed", measure(firstVoice, Vocabulary::General, own, none));
    show("narrowed to another item's words", measure(firstVoice, Vocabulary::Narrowed, own, otherItem));
    show("mixed with another item's lines", measure(firstVoice, Vocabulary::Mixed, own, otherItem));

    // The default of the extension, against the general vocabulary as the baseline.
    const Vocabulary byDefault = desktop::PocketSphinxRecognizer::Settings{}.vocabulary;
    const Score& chosen = byDefault == Vocabulary::Mixed ? mixed : byDefault == Vocabulary::Narrowed ? narrowed : general;
    benchsupport::printRatio("asr_word_error_rate", chosen.wer(), "<=", 0.25);
    benchsupport::printRatio("asr_word_error_rate_general_vocabulary", general.wer(), "<=", 0.60);
    benchsupport::printRatio("asr_word_error_rate_vs_general_vocabulary", chosen.wer() / general.wer(), "<=", 0.50);
    benchsupport::printRatio("asr_realtime_factor", chosen.rtf(), "<=", 0.50);
    return 0;
}
