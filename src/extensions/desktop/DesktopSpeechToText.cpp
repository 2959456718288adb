/*
 * Runs recognition attempts for a context that is driven by named calls on the event thread. The
 * calls store audio and vocabulary; start() moves them into a detached worker, marks the run loop
 * busy and arms a backup timer. The worker opens the audio source, runs the recogniser and posts
 * the outcome back to the loop. Worker outcome, timer, cancel and destroy all meet in conclude(),
 * where the first one wins and the busy mark is released. Shared and Attempt are held by shared
 * pointers, so a worker can finish even after its context is gone.
 */
#include "extensions/desktop/DesktopSpeechToText.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "extensions/desktop/AlsaMicrophone.h"
#include "extensions/desktop/CommandRecognizer.h"
#include "platform/Extensions.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"

namespace extensions::desktop {

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr const char* SUCCESS = "RECOGNIZE_SUCCESS";
constexpr const char* FAILED = "RECOGNIZE_FAILED";
// How long after its timeout an attempt whose recogniser does not answer is
// failed by the context itself.
constexpr int kGraceMs = 2000;

// Why a language cannot be recognised.
std::string noModelFor(const std::string& language) {
    return "no speech model for language " + (language.empty() ? std::string("(none)") : language);
}

// Collects 6 bits a character and emits a byte once 8 are there: "TWE=" gives 0x4D after the
// second character and 0x61 after the third, and the 2 bits left over are dropped. Padding and
// line ends are skipped wherever they stand; another foreign character gives nullopt.
std::optional<std::vector<uint8_t>> fromBase64(const std::string& text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<uint8_t> out;
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        if (c == '=' || c == '\n' || c == '\r') continue;
        const auto at = alphabet.find(c);
        if (at == std::string::npos) return std::nullopt;
        bits = bits << 6 | static_cast<uint32_t>(at);
        if ((count += 6) >= 8) {
            count -= 8;
            out.push_back(static_cast<uint8_t>(bits >> count & 0xFF));
        }
    }
    return out;
}

// What a context shares with its worker threads.
struct Shared {
    std::mutex recognizerMutex;  // one recognition at a time
    std::unique_ptr<SpeechRecognizer> recognizer;
    std::mutex countMutex;
    std::condition_variable idle;
    // Workers not yet finished, including those whose attempt was already concluded; guarded by
    // countMutex.
    int running = 0;
};

// One run of startASR, owned jointly by the context, the timer, the worker and the stop test. The
// deadline and timeoutMs are set before the worker starts and not changed after; stop is atomic
// because the two threads share it.
struct Attempt {
    std::atomic<bool> stop{false};
    Clock::time_point deadline;
    int timeoutMs = 0;
    bool concluded = false;  // event thread only
    // Held while finish() is called and while live is cleared, so the worker cannot destroy the
    // source in the middle of that call.
    std::mutex liveMutex;
    AudioSource* live = nullptr;  // the source being read, for stopASR

    bool over() const { return stop || Clock::now() > deadline; }
};

// Has to be owned by a shared_ptr, because start() takes a weak pointer to itself. Timer and
// worker hold only that weak pointer, so a running attempt does not keep the context alive.
class DesktopSpeechContext : public platform::ExtensionContext,
                             public std::enable_shared_from_this<DesktopSpeechContext> {
public:
    DesktopSpeechContext(SpeechSettings settings, std::unique_ptr<SpeechRecognizer> recognizer)
        : settings_(std::move(settings)), shared_(std::make_shared<Shared>()) {
        shared_->recognizer = std::move(recognizer);
    }

    // Ends a running attempt without a report: the timer is cleared and the busy mark given back
    // here because conclude() can no longer be reached through the weak pointer.
    ~DesktopSpeechContext() override {
        if (attempt_) {
            attempt_->stop = true;
            attempt_->concluded = true;
            loop_->setIoTimeout(-1, {}, this);
            loop_->releaseBusy();
        }
        // The worker notices the stop within a fraction of a second.
        std::unique_lock<std::mutex> lock(shared_->countMutex);
        // A worker posts to the loop before it lowers running, so once the count is 0 no worker of
        // this context will use the loop again. The wait is bounded in case a recogniser is slow
        // to notice the stop.
        shared_->idle.wait_for(lock, std::chrono::seconds(5), [&] { return shared_->running == 0; });
    }

    json call(const std::string& function, const json& args) override {
        if (disposed()) return nullptr;
        // A missing argument reads as JSON null, which the type tests below treat like one of the
        // wrong type.
        auto arg = [&](size_t i) { return args.is_array() && args.size() > i ? args[i] : json(); };
        if (function == "ASRIsSupport") return shared_->recognizer->available();
        if (function == "languageSupport") {
            const std::string language = arg(0).is_string() ? arg(0).get<std::string>() : std::string();
            const SpeechRecognizer& r = *shared_->recognizer;
            const bool supported = r.supports(language);
            return json{{"supported", supported},
                        {"recognizer", r.name()},
                        {"reason", supported ? std::string() : noModelFor(language)}};
        }
        if (function == "initASR") return initialised_ = true;
        if (function == "startASR") return start(arg(0), arg(1));
        if (function == "stopASR") {
            // Does not conclude the attempt: the source is told to end, and the outcome then
            // arrives by the usual way through the worker.
            if (attempt_) {
                std::lock_guard<std::mutex> lock(attempt_->liveMutex);
                if (attempt_->live) attempt_->live->finish();
            }
            return true;
        }
        if (function == "cancelASR") {
            // The worker may still be busy after this; its late outcome is dropped in conclude().
            if (attempt_) conclude(attempt_, RecognitionOutcome::failure("cancelled"));
            return true;
        }
        if (function == "destroyASR") {
            if (attempt_) conclude(attempt_, RecognitionOutcome::failure("destroyed"));
            // start() refuses from here until the next initASR. The vocabulary is kept.
            initialised_ = false;
            file_.reset();
            buffer_.reset();
            result_.clear();
            return true;
        }
        if (function == "getResult") return result_;
        if (function == "setAudioFile") {
            if (!arg(0).is_string()) return false;
            buffer_.reset();
            // Only the path is stored; a file that cannot be read fails the attempt, not this
            // call.
            file_ = std::filesystem::path(arg(0).get<std::string>());
            return true;
        }
        if (function == "setAudioBuffer") return setBuffer(arg(0));
        if (function == "setVocabulary") {
            const json list = arg(0);
            if (!list.is_array()) return false;
            vocabulary_.clear();
            for (const auto& t : list)
                if (t.is_string()) vocabulary_.push_back(t.get<std::string>());
            return true;
        }
        return nullptr;
    }

private:
    bool setBuffer(const json& value) {
        std::vector<uint8_t> bytes;
        if (value.is_binary()) {
            bytes = value.get_binary();
        } else if (value.is_string()) {
            auto decoded = fromBase64(value.get<std::string>());
            if (!decoded) return false;
            bytes = std::move(*decoded);
        } else {
            return false;
        }
        // Bytes pair up low byte first: 0x34 0x12 becomes 0x1234, and 0xFF 0xFF becomes -1. An odd
        // last byte is dropped.
        std::vector<int16_t> samples(bytes.size() / 2);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
        // Reached only once the bytes are decoded, so a refused buffer leaves the earlier audio in
        // place.
        file_.reset();
        buffer_ = std::move(samples);
        return true;
    }

    bool start(const json& language, const json& timeout) {
        if (!initialised_ || attempt_ || !platform::RunLoop::hasCurrent()) return false;
        auto attempt = std::make_shared<Attempt>();
        // A missing timeout or one below 1 takes the default; fractions are cut, so 1500.7 gives
        // 1500. The cap of 86400000 ms, one day, keeps the cast and the added grace time within
        // int.
        attempt->timeoutMs = timeout.is_number() && timeout.get<double>() >= 1 ? static_cast<int>(std::min(timeout.get<double>(), 86400000.0))
                                                                             : settings_.defaultTimeoutMs;
        attempt->deadline = Clock::now() + std::chrono::milliseconds(attempt->timeoutMs);
        RecognitionRequest request;
        request.language = language.is_string() ? language.get<std::string>() : std::string();
        request.vocabulary = vocabulary_;
        request.stop = [attempt] { return attempt->over(); };

        attempt_ = attempt;
        loop_ = &platform::RunLoop::current();
        // Balanced by one releaseBusy(), in conclude() or in the destructor.
        loop_->addBusy();
        std::weak_ptr<DesktopSpeechContext> weak = weak_from_this();
        // A backup for a recogniser that does not return: with a timeout of 10000 ms it fires at
        // 12000 ms, while a worker that answers reports the timeout itself.
        loop_->setIoTimeout(
            attempt->timeoutMs + kGraceMs,
            [weak, attempt] {
                if (auto self = weak.lock())
                    self->conclude(attempt, RecognitionOutcome::failure(timedOut(*attempt)));
            },
            this);

        {
            // Counted before the thread exists; if the worker did it, the destructor could see 0
            // and leave too early.
            std::lock_guard<std::mutex> lock(shared_->countMutex);
            ++shared_->running;
        }
        // The exchange empties both audio slots, so an attempt started without new audio uses the
        // microphone. The worker function is static and gets what it needs as arguments, since it
        // may outlive the context.
        std::thread(work, shared_, attempt, std::move(request), std::exchange(file_, std::nullopt),
                    std::exchange(buffer_, std::nullopt), settings_.microphone, loop_, weak)
            .detach();
        return true;
    }

    static std::string timedOut(const Attempt& attempt) {
        return "timed out after " + std::to_string(attempt.timeoutMs) + " ms";
    }

    // The worker thread of one attempt.
    static void work(std::shared_ptr<Shared> shared, std::shared_ptr<Attempt> attempt, RecognitionRequest request,
                     std::optional<std::filesystem::path> file, std::optional<std::vector<int16_t>> buffer,
                     std::string microphone, platform::RunLoop* loop, std::weak_ptr<DesktopSpeechContext> weak) {
        RecognitionOutcome outcome;
        try {
            // A cancelled attempt may still be inside the recogniser, and the next one waits here
            // with its deadline already running. That is why over() is asked again after the lock.
            std::lock_guard<std::mutex> one(shared->recognizerMutex);
            // Checked before a source is opened, so an unsupported language never starts a
            // recording.
            if (!shared->recognizer->supports(request.language)) {
                outcome = RecognitionOutcome::failure(noModelFor(request.language));
            } else if (!attempt->over()) {
                std::unique_ptr<AudioSource> source;
                if (file) source = std::make_unique<WavFileSource>(*file);
                else if (buffer) source = std::make_unique<BufferSource>(std::move(*buffer));
                else if (microphone.empty()) throw std::runtime_error("no microphone: none is set and no audio was handed in");
                else source = AlsaMicrophone::open(microphone);
                {
                    std::lock_guard<std::mutex> lock(attempt->liveMutex);
                    attempt->live = source.get();
                }
                try {
                    outcome = shared->recognizer->recognize(*source, request);
                } catch (...) {
                    // live must be cleared before the exception leaves this block, because
                    // unwinding destroys the source it points to.
                    std::lock_guard<std::mutex> lock(attempt->liveMutex);
                    attempt->live = nullptr;
                    throw;
                }
                std::lock_guard<std::mutex> lock(attempt->liveMutex);
                attempt->live = nullptr;
            }
        } catch (const std::exception& e) {
            outcome = RecognitionOutcome::failure(e.what());
        } catch (...) {
            outcome = RecognitionOutcome::failure("the recogniser failed");
        }
        // Past the deadline the timeout text replaces whatever came back, even a success or a
        // plain "stopped". If stop is set the attempt was already ended elsewhere and the outcome
        // will be dropped.
        if (Clock::now() > attempt->deadline && !attempt->stop) outcome = RecognitionOutcome::failure(timedOut(*attempt));
        // Posted rather than called, so that the context's state is touched on the event thread
        // only.
        loop->post([weak, attempt, outcome = std::move(outcome)] {
            if (auto self = weak.lock()) self->conclude(attempt, outcome);
        });
        std::lock_guard<std::mutex> lock(shared->countMutex);
        --shared->running;
        shared->idle.notify_all();
    }

    // The one outcome of an attempt (later ones of the same attempt are dropped).
    void conclude(const std::shared_ptr<Attempt>& attempt, const RecognitionOutcome& outcome) {
        // Comparing identity drops stragglers: if A was cancelled and B started, A's outcome
        // arrives while attempt_ is B and is ignored.
        if (attempt != attempt_ || attempt->concluded) return;
        attempt->concluded = true;
        attempt->stop = true;
        // The parameter may be a reference to attempt_ itself, as in cancelASR, so it must not be
        // used after this reset. Clearing it before the report lets whoever reacts to the report
        // start the next attempt.
        attempt_.reset();
        loop_->setIoTimeout(-1, {}, this);
        loop_->releaseBusy();
        if (outcome.ok) {
            // Stored before the report, so getResult already gives the new candidates to its
            // receiver.
            result_ = outcome.candidates;
            report(SUCCESS, outcome.text);
        } else {
            result_.clear();
            platform::log("[ASR desktop] " + outcome.text);
            report(FAILED, outcome.text);
        }
    }

    SpeechSettings settings_;
    std::shared_ptr<Shared> shared_;
    bool initialised_ = false;
    // Audio for the next attempt; at most one of file_ and buffer_ is set, since each setter
    // clears the other.
    std::optional<std::filesystem::path> file_;
    std::optional<std::vector<int16_t>> buffer_;
    std::vector<std::string> vocabulary_;
    std::vector<std::string> result_;
    // Null when no attempt runs, which is what start() tests.
    std::shared_ptr<Attempt> attempt_;
    // The loop current at the last start(); null until then, and used only after an attempt was
    // started.
    platform::RunLoop* loop_ = nullptr;
};

std::unique_ptr<SpeechRecognizer> defaultRecognizer(const SpeechSettings& settings) {
    if (!settings.command.empty()) return std::make_unique<CommandRecognizer>(settings.command);
    return std::make_unique<PocketSphinxRecognizer>(settings.pocketsphinx);
}

}  // namespace

void installSpeechToText(SpeechSettings settings) {
    installSpeechToText(std::move(settings), nullptr);
}

void installSpeechToText(SpeechSettings settings, RecognizerFactory factory) {
    // The maker keeps its own copies of the settings and the factory and builds a new recogniser
    // for each context, so contexts do not wait on each other's recogniserMutex.
    platform::extensions::install(ASR::EXTENSION_ID, [settings, factory](const std::string&) {
        return std::make_shared<DesktopSpeechContext>(settings, factory ? factory() : defaultRecognizer(settings));
    });
}

}  // namespace extensions::desktop
