// The desktop speech-to-text extension behind ASR: every attempt ends in
// exactly one outcome (success, a failure with its reason, the timeout, a
// cancel), the built-in recogniser refuses a language it has no model for,
// damaged audio fails cleanly, an external recogniser command is run and
// stopped as its contract says, and WAV files of every common layout are read
// as 16 kHz mono. Recognition quality is measured in bench/bench_asr, not here.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "extensions/ASR.h"
#include "extensions/ASREvent.h"
#include "extensions/desktop/AudioSource.h"
#include "extensions/desktop/CommandRecognizer.h"
#include "extensions/desktop/DesktopSpeechToText.h"
#include "platform/Device.h"
#include "platform/RunLoop.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
namespace desktop = extensions::desktop;
using extensions::ASR;
using extensions::ASREvent;
using Strings = std::vector<std::string>;

// The tests of the built-in recogniser need this recording of real speech. The fake only counts
// the samples, so plain numbers are enough for it.
const fs::path kSpokenLine = fs::path(IVRA_TEST_DATA_DIR) / "speech" / "please_turn_on_the_meter.wav";

void writeFile(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

// A RIFF WAVE file of any layout: frames given as one value per channel in [-1, 1].
std::string wav(int format, int bits, int channels, int rate, const std::vector<std::vector<double>>& frames) {
    // The samples are built first because both the data chunk and the RIFF header state sizes that
    // depend on them. The channels of a frame are appended one after another, which is the
    // interleaving WAV uses.
    std::string data;
    for (const auto& frame : frames)
        for (double v : frame) {
            if (format == 3 && bits == 32) {
                // Copies the float's bytes as they lie in memory, which gives the little-endian
                // order of WAV on a little-endian host.
                float f = static_cast<float>(v);
                data.append(reinterpret_cast<const char*>(&f), 4);
            } else if (bits == 8) {
                // 8-bit WAV samples are unsigned with silence at 128, unlike the wider ones: 0.5
                // becomes 64 + 128 = 192, and -1 becomes 1.
                data.push_back(static_cast<char>(static_cast<int>(std::lround(v * 127)) + 128));
            } else {
                // Wider samples are signed and scaled to the largest positive value: 0.5 at 16
                // bits is 16383.5, rounded to 16384 (0x4000), and stored low byte first as 00 40.
                // The 64-bit type leaves room for 32-bit samples.
                const int64_t x = std::llround(v * (std::pow(2.0, bits - 1) - 1));
                for (int b = 0; b < bits / 8; ++b) data.push_back(static_cast<char>(x >> (8 * b) & 0xFF));
            }
        }
    auto u32 = [](uint32_t v) { return std::string{char(v & 0xFF), char(v >> 8 & 0xFF), char(v >> 16 & 0xFF), char(v >> 24)}; };
    auto u16 = [](uint16_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; };
    // Bytes per frame over all channels: 24-bit stereo gives 2 * 24 / 8 = 6. The byte rate in the
    // fmt chunk is this times the sample rate.
    const int block = channels * bits / 8;
    std::string fmt = u16(static_cast<uint16_t>(format)) + u16(static_cast<uint16_t>(channels)) + u32(rate) +
                      u32(rate * block) + u16(static_cast<uint16_t>(block)) + u16(static_cast<uint16_t>(bits));
    // A 12-byte LIST chunk stands before fmt, so a reader has to walk the chunks instead of
    // trusting fixed offsets. It moves the format tag to byte 32, the data size to byte 52 and the
    // first sample to byte 56. Tests below patch or cut the file at these offsets, so a change of
    // layout here must be carried over to them.
    std::string body = "WAVE" + std::string("LIST") + u32(4) + "INFO" + "fmt " + u32(16) + fmt + "data" +
                       u32(static_cast<uint32_t>(data.size())) + data;
    return "RIFF" + u32(static_cast<uint32_t>(body.size())) + body;
}

std::vector<int16_t> readAll(desktop::AudioSource& source) {
    std::vector<int16_t> out;
    // An odd chunk size that does not divide the usual lengths (16000 samples take 20 full reads
    // and a short one), so partial reads at the end are exercised too.
    int16_t chunk[777];
    while (!source.ended()) {
        const size_t n = source.read(chunk, 777);
        out.insert(out.end(), chunk, chunk + n);
        // A read that gives nothing ends the loop even if the source does not report its end, so a
        // stalled source cannot hang the test.
        if (n == 0) break;
    }
    return out;
}

// A recogniser of the test's: answers what it is told, or waits for the
// attempt's stop, and records the requests it saw.
class FakeRecognizer : public desktop::SpeechRecognizer {
public:
    // The state shared by a test and the recognisers made for it. It outlives each recogniser, so
    // a test can set the behaviour beforehand and look at the requests afterwards. Entry i of
    // requests and entry i of samples belong to the same call.
    struct Script {
        std::mutex mutex;
        std::vector<desktop::RecognitionRequest> requests;
        std::vector<size_t> samples;
        bool waitForStop = false;
        desktop::RecognitionOutcome answer = desktop::RecognitionOutcome::success({"one", "two"}, "fake");
    };
    explicit FakeRecognizer(std::shared_ptr<Script> s) : script(std::move(s)) {}
    std::string name() const override { return "fake"; }
    // Refuses the single language "xx", so that tests can reach the path for a missing model
    // without the real recogniser.
    bool supports(const std::string& language) const override { return language != "xx"; }
    desktop::RecognitionOutcome recognize(desktop::AudioSource& source,
                                          const desktop::RecognitionRequest& request) override {
        // The audio is drained before the lock is taken, and even when the call will only wait for
        // its stop, so the sample count is recorded for every call.
        const size_t n = readAll(source).size();
        bool wait = false;
        {
            // The lock covers only the recording and the choice of the answer. The flag is copied
            // out so that the wait below runs unlocked: the cancel test takes the same mutex while
            // this call is waiting and would otherwise block for good.
            std::lock_guard<std::mutex> lock(script->mutex);
            script->requests.push_back(request);
            script->samples.push_back(n);
            wait = script->waitForStop;
            if (!wait) return script->answer;
        }
        while (!request.stop()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // This text should not reach a listener: the tests that stop an attempt expect "cancelled"
        // or "timed out after ..." as the reason.
        return desktop::RecognitionOutcome::failure("stopped");
    }
    std::shared_ptr<Script> script;
};

class DesktopSpeech : public ::testing::Test {
public:
    void SetUp() override {
        // The manufacturer is global to the process, so the old value is kept for TearDown. The
        // desktop name matters to the tests: off Android, ASR leaves the event's candidate list
        // empty and they have to be fetched with getResult.
        previousMaker_ = platform::device::manufacturer();
        platform::device::setManufacturer("Linux desktop");
        // Both kinds of outcome go into one list in order of arrival, so its size is the number of
        // outcomes so far, and a doubled or contradictory outcome shows up as an extra entry.
        for (const char* type : {ASREvent::RESULT, ASREvent::FAILED})
            listener_ = asr.on<ASREvent>(type, [this](const ASREvent& e) { events.push_back(e); });
    }
    void TearDown() override {
        // The extension is registered outside the fixture and would still be there for the next
        // test.
        platform::extensions::uninstall(ASR::EXTENSION_ID);
        platform::device::setManufacturer(previousMaker_);
    }

    void useFake(desktop::SpeechSettings settings = {}) {
        // The factory captures the shared script, not the fixture, so each recogniser it makes
        // reports to the same place. The extension has to be installed before initASR, which needs
        // it to succeed.
        desktop::installSpeechToText(std::move(settings),
                                     [s = fake] { return std::make_unique<FakeRecognizer>(s); });
        ASSERT_TRUE(asr.initASR());
    }
    // A fresh context on a newly installed extension.
    void reinstall() {
        // Only takes the old extension down. The caller follows with useFake or useBuiltIn to
        // install a new one, or stays without one to see what happens when nobody answers.
        // Clearing the events lets each case count from zero.
        platform::extensions::uninstall(ASR::EXTENSION_ID);
        asr.setContext(nullptr);
        events.clear();
    }
    void useBuiltIn(desktop::SpeechSettings settings = {}) {
        // Without a factory the settings decide what recognises: the test of external commands
        // comes through here too, with settings.command filled in.
        desktop::installSpeechToText(std::move(settings));
        ASSERT_TRUE(asr.initASR());
    }
    // Runs the loop until the attempt has its outcome (and a little after,
    // so that a second outcome would be seen too).
    void awaitOutcome(int64_t limitMs = 60000) {
        // Counts from the events present now, so call this right after startASR and before running
        // the loop in any other way. An outcome already delivered would not be noticed, and the
        // wait would last to its limit. Reaching the limit is not reported here; the caller's
        // check of the event count catches it.
        const size_t before = events.size();
        loop.runUntil([&] { return events.size() > before; }, limitMs);
        loop.runUntil([] { return false; }, 50);
    }

    // Declared before asr and events, so it is constructed first and destroyed after them.
    platform::RunLoop loop{platform::RunLoop::ClockKind::Manual};
    std::shared_ptr<FakeRecognizer::Script> fake = std::make_shared<FakeRecognizer::Script>();
    ASR asr;
    std::vector<ASREvent> events;
    testing_support::TempDir dir;

private:
    std::string previousMaker_;
    platform::EventDispatcher::ListenerId listener_ = 0;
};

TEST_F(DesktopSpeech, SuccessGivesTheCandidatesThroughGetResultInTheRecognisersOrder) {
    useFake();
    ASSERT_TRUE(desktop::handAudioBuffer(asr, std::vector<int16_t>(16000, 100)));
    ASSERT_TRUE(desktop::setVocabulary(asr, {"Please turn on the meter."}));
    ASSERT_TRUE(asr.startASR("en-US", 5000));
    // The refusal must also leave the running attempt alone: the single event and the single
    // recorded request checked below both belong to the first start.
    EXPECT_FALSE(asr.startASR("en-US", 5000)) << "one attempt at a time";
    awaitOutcome();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, ASREvent::RESULT);
    EXPECT_EQ(events[0].data, "fake");
    EXPECT_TRUE(events[0].resultList.empty()) << "ASR gives candidates on Android only";
    EXPECT_EQ(desktop::getResult(asr), (Strings{"one", "two"}));
    std::lock_guard<std::mutex> lock(fake->mutex);
    ASSERT_EQ(fake->requests.size(), 1u);
    EXPECT_EQ(fake->requests[0].language, "en-US");
    EXPECT_EQ(fake->requests[0].vocabulary, (Strings{"Please turn on the meter."}));
    EXPECT_EQ(fake->samples[0], 16000u);
}

TEST_F(DesktopSpeech, TellsWhetherALanguageHasAModelWithoutRecording) {
    useFake();
    const desktop::LanguageSupport en = desktop::languageSupport(asr, "en-US");
    EXPECT_TRUE(en.told);
    EXPECT_TRUE(en.supported);
    EXPECT_EQ(en.recognizer, "fake");
    EXPECT_EQ(en.reason, "");
    const desktop::LanguageSupport xx = desktop::languageSupport(asr, "xx");
    EXPECT_TRUE(xx.told);
    EXPECT_FALSE(xx.supported);
    EXPECT_EQ(xx.reason, "no speech model for language xx");
    {
        // The fake records a request only when it is asked to recognise, so an empty list shows
        // that the question was answered from supports() alone.
        std::lock_guard<std::mutex> lock(fake->mutex);
        EXPECT_TRUE(fake->requests.empty()) << "nothing was recognised";
    }
    reinstall();  // no extension: nobody answers
    EXPECT_FALSE(desktop::languageSupport(asr, "en").told);

    useBuiltIn();  // Debian's US English model, no Thai one
    EXPECT_TRUE(desktop::languageSupport(asr, "en-GB").supported);
    const desktop::LanguageSupport th = desktop::languageSupport(asr, "th");
    EXPECT_FALSE(th.supported);
    EXPECT_EQ(th.recognizer, "pocketsphinx");
    EXPECT_EQ(th.reason, "no speech model for language th");
}

TEST_F(DesktopSpeech, RecognizeOnceRunsOneAttemptAndGivesItsCandidates) {
    useFake();
    std::vector<desktop::Heard> heard;
    desktop::SpeechInput input;
    input.samples = std::vector<int16_t>(320, 7);
    input.vocabulary = {"a line"};
    desktop::recognizeOnce(asr, input, [&](const desktop::Heard& h) { heard.push_back(h); });
    loop.runUntil([&] { return !heard.empty(); });
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_TRUE(heard[0].ok);
    EXPECT_EQ(heard[0].candidates, (Strings{"one", "two"}));
    EXPECT_EQ(heard[0].level, "fake");
    // A second one while the first runs cannot start: told at once.
    fake->waitForStop = true;
    // The fake now waits for its stop, so only this short timeout can end the attempt.
    input.timeoutMs = 300;
    desktop::recognizeOnce(asr, input, [&](const desktop::Heard& h) { heard.push_back(h); });
    desktop::recognizeOnce(asr, input, [&](const desktop::Heard& h) { heard.push_back(h); });
    // Checked before the loop runs again: the refused call has already called back from inside
    // recognizeOnce, while the attempt before it is still waiting. The order is therefore heard[1]
    // for the refusal and heard[2] for the timeout of the earlier attempt.
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_FALSE(heard[1].ok);
    loop.runUntil([&] { return heard.size() > 2; });
    loop.runUntil([] { return false; }, 50);
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_EQ(heard[2].level, "timed out after 300 ms");
    std::lock_guard<std::mutex> lock(fake->mutex);
    // Index 0 is the first, successful attempt; the one that timed out was recorded after it.
    EXPECT_EQ(fake->requests.at(0).vocabulary, (Strings{"a line"}));
    EXPECT_EQ(fake->samples.at(0), 320u);
}

TEST_F(DesktopSpeech, EachAttemptEndsInExactlyOneOutcome) {
    // One way for an attempt to end: prepare sets up the fake and the audio, then the attempt is
    // started with the language and timeout given here.
    struct Case {
        const char* what;
        std::function<void(DesktopSpeech&)> prepare;
        std::string language;
        int timeoutMs;
        std::string type;
        std::string level;  // the start of the level text
    };
    const fs::path garbage = dir / "garbage.wav", header = dir / "header.wav", mp3 = dir / "adpcm.wav";
    writeFile(garbage, std::string(3000, 'x'));
    // Keeps 30 of the 56 header bytes. The RIFF and WAVE marks survive and the cut falls inside
    // the size field of the fmt chunk, so this fails for another reason than the garbage file
    // does.
    writeFile(header, wav(1, 16, 1, 16000, {}).substr(0, 30));
    std::string adpcm = wav(1, 16, 1, 16000, {{0.1}, {0.2}});
    adpcm[32] = 2;  // format tag 2 (ADPCM): the fmt chunk follows the LIST chunk
    writeFile(mp3, adpcm);
    const std::vector<Case> cases = {
        {"recognised", [](DesktopSpeech& t) { desktop::handAudioBuffer(t.asr, std::vector<int16_t>(800, 1)); }, "en", 5000,
         ASREvent::RESULT, "fake"},
        {"the recogniser fails",
         [](DesktopSpeech& t) {
             t.fake->answer = desktop::RecognitionOutcome::failure("nothing was recognised");
             desktop::handAudioBuffer(t.asr, std::vector<int16_t>(800, 1));
         },
         "en", 5000, ASREvent::FAILED, "nothing was recognised"},
        {"no model for the language", [](DesktopSpeech& t) { desktop::handAudioBuffer(t.asr, {1, 2, 3}); }, "xx", 5000,
         ASREvent::FAILED, "no speech model for language xx"},
        {"a missing file", [&](DesktopSpeech& t) { desktop::handAudioFile(t.asr, t.dir / "none.wav"); }, "en", 5000,
         ASREvent::FAILED, "cannot open "},
        {"not a WAV file", [&](DesktopSpeech& t) { desktop::handAudioFile(t.asr, garbage); }, "en", 5000, ASREvent::FAILED,
         "garbage.wav is not a WAV file"},
        {"a header cut short", [&](DesktopSpeech& t) { desktop::handAudioFile(t.asr, header); }, "en", 5000,
         ASREvent::FAILED, "header.wav has"},
        {"compressed audio", [&](DesktopSpeech& t) { desktop::handAudioFile(t.asr, mp3); }, "en", 5000, ASREvent::FAILED,
         "adpcm.wav holds audio of format 2"},
        {"the timeout",
         [](DesktopSpeech& t) {
             t.fake->waitForStop = true;
             desktop::handAudioBuffer(t.asr, {1});
         },
         "en", 200, ASREvent::FAILED, "timed out after 200 ms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The fake's script is shared by all the cases, so what the previous case changed is reset
        // before prepare runs.
        fake->answer = desktop::RecognitionOutcome::success({"one", "two"}, "fake");
        fake->waitForStop = false;
        reinstall();
        useFake();
        c.prepare(*this);
        const auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(asr.startASR(c.language, c.timeoutMs));
        awaitOutcome();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].type, c.type);
        // rfind with position 0 matches only at the start, so this is a prefix test. It allows for
        // texts with a varying part, such as the path after "cannot open ".
        EXPECT_EQ(events[0].data.rfind(c.level, 0), 0u) << events[0].data;
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
        // A failed attempt must not leave candidates to be fetched.
        if (c.type == ASREvent::FAILED) {
            EXPECT_TRUE(desktop::getResult(asr).empty());
        }
        // The recogniser is free again: the next attempt runs.
        fake->waitForStop = false;
        fake->answer = desktop::RecognitionOutcome::success({"again"}, "fake");
        // Runs on the same installation, without reinstall, so anything left over from the first
        // outcome would show. The language is "en" because the case for "xx" would be refused
        // again.
        desktop::handAudioBuffer(asr, {1});
        ASSERT_TRUE(asr.startASR("en", 5000));
        awaitOutcome();
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[1].type, ASREvent::RESULT);
    }
}

TEST_F(DesktopSpeech, CancelEndsTheAttemptAtOnceAndDestroyDeliversNothing) {
    useFake();
    fake->waitForStop = true;
    desktop::handAudioBuffer(asr, {1, 2});
    ASSERT_TRUE(asr.startASR("en", 60000));
    // Waits until the recogniser has really been called, so the cancel meets a running recognition
    // and not one still to begin. With a timeout of 60 seconds, the timeout cannot be what ends
    // it.
    loop.runUntil([&] {
        std::lock_guard<std::mutex> lock(fake->mutex);
        return !fake->requests.empty();
    });
    EXPECT_TRUE(asr.cancelASR());
    awaitOutcome();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, ASREvent::FAILED);
    EXPECT_EQ(events[0].data, "cancelled");

    // Destroyed while listening: the extension ends the attempt, ASR tells nobody.
    desktop::handAudioBuffer(asr, {1, 2});
    ASSERT_TRUE(asr.startASR("en", 60000));
    EXPECT_TRUE(asr.destroyASR());
    // Gives a late outcome 200 ms to turn up. The count must stay at the one event from the cancel
    // above.
    loop.runUntil([] { return false; }, 200);
    EXPECT_EQ(events.size(), 1u);
    EXPECT_FALSE(asr.startASR("en", 1000)) << "initASR comes first after destroyASR";
    fake->waitForStop = false;
    ASSERT_TRUE(asr.initASR());
    desktop::handAudioBuffer(asr, {1});
    ASSERT_TRUE(asr.startASR("en", 5000));
    awaitOutcome();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].type, ASREvent::RESULT);
}

TEST_F(DesktopSpeech, WithoutAudioTheMicrophoneIsUsedAndItsAbsenceIsAFailure) {
    desktop::SpeechSettings settings;
    settings.microphone = "";
    useFake(settings);
    ASSERT_TRUE(asr.startASR("en", 5000));
    awaitOutcome();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, ASREvent::FAILED);
    // The fake would have answered with success, so this failure comes from opening the microphone
    // and not from recognition.
    EXPECT_EQ(events[0].data.rfind("no microphone", 0), 0u) << events[0].data;

    // A device that does not exist (or no ALSA at all) fails the same way.
    reinstall();
    settings.microphone = "ivra-test-no-such-device";
    useFake(settings);
    ASSERT_TRUE(asr.startASR("en", 5000));
    awaitOutcome();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, ASREvent::FAILED);
    // Looks for the word anywhere in the text, since the wording depends on whether the system has
    // ALSA at all.
    EXPECT_NE(events[0].data.find("microphone"), std::string::npos) << events[0].data;
}

TEST_F(DesktopSpeech, BuiltInRecogniserHearsSpeechAndRefusesALanguageWithoutAModel) {
    useBuiltIn();
    EXPECT_EQ(asr.context()->call("ASRIsSupport", nlohmann::json::array()), true);
    desktop::handAudioFile(asr, kSpokenLine);
    ASSERT_TRUE(asr.startASR("en-US", 30000));
    awaitOutcome();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, ASREvent::RESULT) << events[0].data;
    EXPECT_FALSE(desktop::getResult(asr).empty());

    // With the item's lines as the expected words (their model is built and mixed in).
    ASSERT_TRUE(desktop::setVocabulary(asr, {"Please turn on the <u>meter</u>.", "The traffic is terrible today."}));
    desktop::handAudioFile(asr, kSpokenLine);
    ASSERT_TRUE(asr.startASR("en", 30000));
    awaitOutcome();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].type, ASREvent::RESULT) << events[1].data;
    // The level text tells that the expected words were in use, which the candidates alone would
    // not show.
    EXPECT_EQ(events[1].data, "pocketsphinx en, the item's words");
    // The vocabulary stays set between attempts, so it is emptied here for the ones that follow.
    // Erasing the event of this attempt lets the next outcome be events[1] again.
    ASSERT_TRUE(desktop::setVocabulary(asr, {}));
    events.erase(events.begin() + 1);

    // Thai: no model, so no English guess either.
    desktop::handAudioFile(asr, kSpokenLine);
    ASSERT_TRUE(asr.startASR("th-TH", 30000));
    awaitOutcome();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].type, ASREvent::FAILED);
    EXPECT_EQ(events[1].data, "no speech model for language th-TH");
    EXPECT_TRUE(desktop::getResult(asr).empty());

    // Silence is heard as nothing; ten minutes of noise run into the timeout.
    desktop::handAudioBuffer(asr, std::vector<int16_t>(16000, 0));
    // One second of zeros: the language has a model and the audio is valid, so only the lack of
    // speech can make this fail.
    ASSERT_TRUE(asr.startASR("en", 30000));
    awaitOutcome();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2].type, ASREvent::FAILED);
    EXPECT_EQ(events[2].data, "nothing was recognised");
    const fs::path hour = dir / "long.wav";
    {
        std::ofstream out(hour, std::ios::binary);
        std::string head = wav(1, 16, 1, 16000, {});
        // 16000 samples of 2 bytes for 600 seconds make 19200000 bytes. The header is built for no
        // frames, and its data size is then overwritten, so the long file never has to be held in
        // memory.
        const uint32_t bytes = 16000u * 2 * 600;
        // The size field is at byte 40 in a plain 44-byte header; the 12 bytes of the LIST chunk
        // move it to 52.
        for (int i = 0; i < 4; ++i) head[40 + 12 + i] = static_cast<char>(bytes >> (8 * i) & 0xFF);  // data size
        out << head;
        std::string second(32000, '\0');
        // Only the low byte of each 16-bit sample is set, so the samples lie between 0 and 250: a
        // quiet noise that is the same in every run. The sample at i = 2, for example, is 15838 %
        // 251 = 25.
        for (size_t i = 0; i < second.size(); i += 2) second[i] = static_cast<char>(i * 7919 % 251);  // noise
        for (int s = 0; s < 600; ++s) out << second;
    }
    const auto started = std::chrono::steady_clock::now();
    desktop::handAudioFile(asr, hour);
    ASSERT_TRUE(asr.startASR("en", 500));
    awaitOutcome();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[3].type, ASREvent::FAILED);
    EXPECT_EQ(events[3].data, "timed out after 500 ms");
    // The margin above 500 ms is for slow machines. It is still far less than the ten minutes of
    // audio, so the recogniser must have been stopped on the way.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
}

// An executable shell script in the test's folder.
fs::path script(const fs::path& dir, const std::string& name, const std::string& body) {
    // The shebang line and the execute bit let the file be started directly as a program, with no
    // shell named in the command.
    const fs::path p = dir / name;
    writeFile(p, "#!/bin/sh\n" + body);
    ::chmod(p.c_str(), 0755);
    return p;
}

TEST_F(DesktopSpeech, ExternalCommandIsRunWithoutAShellAndItsOutputIsTheCandidates) {
    struct Case {
        const char* what;
        std::string body;
        std::vector<std::string> extraArgs;
        std::string type;
        std::string level;
        Strings candidates;
        int timeoutMs = 10000;
    };
    // The first script prints its first guess with spaces around it, an empty line, "second", and
    // the first guess again. Two expected candidates mean that lines are trimmed, and that empty
    // and repeated ones are dropped. In the failing case only the last line of the error output
    // becomes the reason, so "loading" does not appear.
    const std::vector<Case> cases = {
        {"candidates one a line", "echo '  first guess '\necho\necho second\necho first guess\n", {}, ASREvent::RESULT,
         "command ", {"first guess", "second"}},
        {"placeholders", "echo \"lang=$2\"\ncase \"$1\" in *.wav) echo wav-given ;; esac\necho \"env=$IVRA_ASR_LANGUAGE\"\n",
         {"{wav}", "{lang}"}, ASREvent::RESULT, "command ", {"lang=en-GB; rm -rf /", "wav-given", "env=en-GB; rm -rf /"}},
        {"a failing program", "echo 'loading' >&2\necho 'no model for this language' >&2\nexit 3\n", {}, ASREvent::FAILED,
         "the recogniser command failed (exit 3): no model for this language", {}},
        {"no output", "exit 0\n", {}, ASREvent::FAILED, "nothing was recognised", {}},
        {"a program that hangs", "sleep 30\necho late\n", {}, ASREvent::FAILED, "timed out after 400 ms", {}, 400},
        {"endless output", "while :; do echo aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa; done\n", {},
         ASREvent::FAILED, "the recogniser command printed more than 1 MB", {}},
    };
    // Temporary files go to the test's folder, so that none is left unseen.
    const char* previous = std::getenv("TMPDIR");
    // Copied because the setenv below may invalidate the pointer from getenv. Afterwards the
    // pointer serves only to tell whether the variable was set.
    const std::string previousTmp = previous ? previous : "";
    fs::create_directories(dir / "tmp");
    ::setenv("TMPDIR", (dir / "tmp").c_str(), 1);
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reinstall();
        desktop::SpeechSettings settings;
        settings.command = {script(dir.path(), "rec" + std::to_string(++n) + ".sh", c.body).string()};
        // Extra arguments follow the script path, so {wav} arrives as $1 and {lang} as $2.
        settings.command.insert(settings.command.end(), c.extraArgs.begin(), c.extraArgs.end());
        useBuiltIn(settings);
        desktop::handAudioBuffer(asr, std::vector<int16_t>(1600, 5));
        const auto started = std::chrono::steady_clock::now();
        // For the placeholder case the language holds a space and a semicolon. It must come back
        // in one piece, both as an argument and in the environment; a shell in between would split
        // it and run the rest as a command of its own.
        ASSERT_TRUE(asr.startASR(c.what == std::string("placeholders") ? "en-GB; rm -rf /" : "en", c.timeoutMs));
        awaitOutcome();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].type, c.type);
        EXPECT_EQ(events[0].data.rfind(c.level, 0), 0u) << events[0].data;
        EXPECT_EQ(desktop::getResult(asr), c.candidates);
        // The hanging script sleeps for 30 seconds, so this bound holds only if its attempt does
        // not wait for the program to finish.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    }
    // The WAV and word files written for the command are gone after each attempt.
    EXPECT_TRUE(fs::is_empty(dir / "tmp"));
    if (previous) ::setenv("TMPDIR", previousTmp.c_str(), 1);
    else ::unsetenv("TMPDIR");
}

TEST(CommandLineSetting, SplitsAtSpacesWithQuotesAndBackslashes) {
    struct Case {
        std::string text;
        Strings words;
    };
    // Quotes of either kind and a backslash before a space keep a word together, an empty pair of
    // quotes still counts as a word, and spaces at the ends add none. Braces pass through
    // untouched, so the placeholders are still there to be filled in later.
    for (const auto& c : std::vector<Case>{
             {"whisper-cli -m model.bin -l {lang} {wav}", {"whisper-cli", "-m", "model.bin", "-l", "{lang}", "{wav}"}},
             {"  'my recogniser' \"a b\" c\\ d  ", {"my recogniser", "a b", "c d"}},
             {"x '' y", {"x", "", "y"}},
             {"", {}},
         }) {
        EXPECT_EQ(desktop::CommandRecognizer::splitCommandLine(c.text), c.words) << c.text;
    }
}

TEST(WavFile, EveryLayoutIsReadAsSixteenKilohertzMono) {
    testing_support::TempDir dir;
    struct Case {
        const char* what;
        int format, bits, channels, rate;
        double value;     // every frame (every channel the same, or left/right below)
        double right;     // the right channel when stereo
        size_t expected;  // samples out of 1600 frames... at 16 kHz
    };
    // 0.1 s of a constant signal in each layout: 1600 samples at 16 kHz.
    const std::vector<Case> cases = {
        {"16-bit mono 16 kHz", 1, 16, 1, 16000, 0.5, 0.5, 1600},
        {"8-bit mono 8 kHz (upsampled)", 1, 8, 1, 8000, 0.5, 0.5, 1600},
        {"24-bit stereo 48 kHz (mixed, averaged)", 1, 24, 2, 48000, 0.75, 0.25, 1600},
        {"32-bit PCM 44.1 kHz", 1, 32, 1, 44100, -0.25, -0.25, 1600},
        {"float 22.05 kHz", 3, 32, 1, 22050, 0.5, 0.5, 1600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A tenth of a second at the file's own rate: 4410 frames at 44.1 kHz, 800 at 8 kHz. Every
        // layout should therefore come out near 1600 samples.
        std::vector<std::vector<double>> frames(static_cast<size_t>(c.rate / 10));
        for (auto& f : frames) f = c.channels == 2 ? std::vector<double>{c.value, c.right} : std::vector<double>{c.value};
        const fs::path p = dir / "a.wav";
        writeFile(p, wav(c.format, c.bits, c.channels, c.rate, frames));
        desktop::WavFileSource source(p);
        EXPECT_NEAR(source.seconds(), 0.1, 1e-9);
        const auto samples = readAll(source);
        // Resampling may round by a sample or so at the ends, hence the tolerance.
        EXPECT_NEAR(static_cast<double>(samples.size()), static_cast<double>(c.expected), 2.0);
        // Mono cases give the same value twice, so one formula serves both. The stereo case has
        // 0.75 and 0.25, whose mean 0.5 gives 16383.5; reading just one channel would miss it by
        // about 8200, far beyond the tolerance of 300.
        const double mean = (c.value + c.right) / 2 * 32767;
        for (size_t i = 0; i < samples.size(); i += 97) ASSERT_NEAR(samples[i], mean, 300) << i;
    }
    // A data chunk longer than the file (a recording cut short) is read to the end.
    std::string cut = wav(1, 16, 1, 16000, std::vector<std::vector<double>>(800, {0.25}));
    // 800 samples take 1600 bytes, and the header goes on saying so. Removing 600 leaves 1000
    // bytes, which are the 500 samples expected below.
    cut.resize(cut.size() - 600);
    writeFile(dir / "cut.wav", cut);
    desktop::WavFileSource source(dir / "cut.wav");
    EXPECT_EQ(readAll(source).size(), 500u);
    // The bytes the extension writes for an external recogniser read back the same.
    const std::vector<int16_t> samples = {0, 1, -1, 32767, -32768, 1234};
    writeFile(dir / "out.wav", desktop::wavBytes(samples));
    desktop::WavFileSource back(dir / "out.wav");
    EXPECT_EQ(readAll(back), samples);
}

}  // namespace
