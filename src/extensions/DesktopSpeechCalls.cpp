/*
 * Runs one speech attempt over an ASR object and makes the extra bridge calls it needs. Small
 * wrappers turn C++ values into JSON arguments and read the answer back, and each gives its
 * negative result when the answer has another type. An attempt goes in a fixed order: initialise,
 * hand over audio and words, listen, start. The outcome then comes back through a listener, not as
 * a return value.
 */
#include "extensions/DesktopSpeechCalls.h"

#include <memory>

#include "extensions/ASREvent.h"

namespace extensions::desktop {

namespace {

using nlohmann::json;

// The null given without a context is neither true, an array nor an object, so the callers need no
// context check of their own.
json call(ASR& asr, const char* function, const json& args) {
    if (!asr.context()) return nullptr;
    return asr.context()->call(function, args);
}

}  // namespace

bool handAudioFile(ASR& asr, const std::filesystem::path& wav) {
    return call(asr, "setAudioFile", json::array({wav.string()})) == true;
}

bool handAudioBuffer(ASR& asr, const std::vector<int16_t>& samples) {
    std::vector<uint8_t> bytes(samples.size() * 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        // Low byte first whatever the host's byte order: -2 is 0xFFFE and is sent as FE, FF.
        const auto v = static_cast<uint16_t>(samples[i]);
        bytes[2 * i] = static_cast<uint8_t>(v & 0xFF);
        bytes[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
    return call(asr, "setAudioBuffer", json::array({json::binary(std::move(bytes))})) == true;
}

bool setVocabulary(ASR& asr, const std::vector<std::string>& texts) {
    return call(asr, "setVocabulary", json::array({texts})) == true;
}

std::vector<std::string> getResult(ASR& asr) {
    std::vector<std::string> out;
    const json list = call(asr, "getResult", json::array());
    if (list.is_array())
        for (const auto& t : list)
            if (t.is_string()) out.push_back(t.get<std::string>());
    return out;
}

LanguageSupport languageSupport(ASR& asr, const std::string& language) {
    LanguageSupport out;
    const json answer = call(asr, "languageSupport", json::array({language}));
    if (!answer.is_object()) return out;
    out.told = true;
    out.supported = answer.value("supported", false);
    out.recognizer = answer.value("recognizer", std::string());
    out.reason = answer.value("reason", std::string());
    return out;
}

void recognizeOnce(ASR& asr, const SpeechInput& input, std::function<void(const Heard&)> done) {
    auto fail = [&](std::string why) { done(Heard{false, {}, std::move(why)}); };
    try {
        // This comes first because it creates the context that the calls below go through. Their
        // answers are not checked, so an extension that does not know them still goes on to
        // startASR.
        if (!asr.initASR()) return fail("there is no speech-to-text extension");
        if (!input.wav.empty()) handAudioFile(asr, input.wav);
        else if (!input.samples.empty()) handAudioBuffer(asr, input.samples);
        // Sent even when empty, since a vocabulary is kept until changed and the last item's words
        // would otherwise still apply.
        setVocabulary(asr, input.vocabulary);

        // One listener for both outcomes; the first one ends the attempt.
        auto ids = std::make_shared<std::vector<platform::EventDispatcher::ListenerId>>();
        // The handler is copied into both registrations; shared pointers let the copies see one
        // flag and the ids that are added after the handler is made.
        auto finished = std::make_shared<bool>(false);
        auto handler = [&asr, ids, finished, done](const ASREvent& e) {
            if (*finished) return;
            *finished = true;
            for (auto id : *ids) asr.removeEventListener(id);
            Heard heard{e.type == ASREvent::RESULT, e.resultList, e.data};
            if (heard.ok && heard.candidates.empty()) heard.candidates = getResult(asr);
            done(heard);
        };
        ids->push_back(asr.on<ASREvent>(ASREvent::RESULT, handler));
        ids->push_back(asr.on<ASREvent>(ASREvent::FAILED, handler));
        if (!asr.startASR(input.language, input.timeoutMs)) {
            *finished = true;
            for (auto id : *ids) asr.removeEventListener(id);
            return fail("the recogniser did not start (another attempt is running?)");
        }
    } catch (const std::exception& e) {
        fail(std::string("the speech-to-text extension failed: ") + e.what());
    }
}

}  // namespace extensions::desktop
