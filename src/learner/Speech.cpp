/*
 * Connects the shared speech-to-text extension with the practice exercises: speech comes in as
 * recognised candidates and leaves as one scored text. The texts from vocabularyOf can be passed
 * in the speech options, and the candidates of a Recognition are what spokenAnswer weighs. Both
 * functions that use the extension test its context first, but treat a missing one differently:
 * recognizeSpeech fails, while speechAvailable gives an ordinary reply with a reason.
 */
#include "learner/Speech.h"

#include "extensions/DesktopSpeechCalls.h"
#include "extensions/SpeechToTextExtension.h"

namespace learner {

nlohmann::json toJson(const Recognition& r) {
    return {{"candidates", r.candidates}, {"recognizer", r.recognizer}};
}

void recognizeSpeech(Learner& learner, const SpeechOptions& options, Done<Recognition> done) {
    // The options are captured by copy, because the parameter is the caller's reference and the
    // recognition may run after this function has returned.
    learner.run<Recognition>({}, {}, [options](Completion<Recognition> finish) {
        auto& asr = extensions::SpeechToTextExtension::instance().asr();
        if (!asr.context()) {
            finish(Error(ErrorKind::NotConfigured, Learner::tr("Speech cannot be recognised on this device."),
                         {CauseKind::Other, "there is no speech-to-text extension"}));
            return;
        }
        extensions::desktop::SpeechInput input;
        input.wav = options.wav;
        input.samples = options.samples;
        input.language = options.language;
        input.timeoutMs = options.timeout_ms;
        input.vocabulary = options.vocabulary;
        extensions::desktop::recognizeOnce(asr, input, [finish](const extensions::desktop::Heard& heard) {
            // A successful run with an empty list still counts as a failure, so a Recognition
            // delivered here has at least one candidate. heard.level names the recogniser on
            // success and supplies the cause on failure.
            if (heard.ok && !heard.candidates.empty()) {
                finish(Recognition{heard.candidates, heard.level});
                return;
            }
            finish(Error(ErrorKind::Failed, Learner::tr("The speech was not recognised."),
                         {CauseKind::Other, heard.ok ? std::string("no candidate") : heard.level}));
        });
    }, std::move(done));
}

nlohmann::json toJson(const SpeechSupport& s) {
    return {{"language", s.language}, {"available", s.available}, {"recognizer", s.recognizer}, {"reason", s.reason}};
}

Result<SpeechSupport> speechAvailable(Learner&, const std::string& language) {
    return reading<SpeechSupport>([&]() -> Result<SpeechSupport> {
        SpeechSupport s;
        s.language = language;
        auto& asr = extensions::SpeechToTextExtension::instance().asr();
        if (!asr.context()) {
            s.reason = "there is no speech-to-text extension";
            return s;
        }
        const extensions::desktop::LanguageSupport told = extensions::desktop::languageSupport(asr, language);
        if (!told.told) {
            s.reason = "the speech-to-text extension does not tell which languages it recognises";
            return s;
        }
        s.available = told.supported;
        s.recognizer = told.recognizer;
        s.reason = told.reason;
        return s;
    });
}

std::vector<std::string> vocabularyOf(const PracticeScript& script) {
    std::vector<std::string> texts;
    for (const auto& e : script.exercises) {
        texts.push_back(e.plain);
        for (const auto& a : e.alternatives) texts.push_back(a);
    }
    return texts;
}

SpokenAnswer spokenAnswer(const Exercise& exercise, const std::vector<std::string>& candidates) {
    SpokenAnswer best;
    bool any = false;
    for (const auto& c : candidates) {
        AnswerScore s = scoreAnswer(exercise, c);
        // Strictly greater keeps the earlier candidate on a tie: scores of 40, 80 and 80 pick the
        // second. The any flag lets the first candidate in whatever its score.
        if (!any || s.score > best.score.score) {
            best = {c, s};
            any = true;
        }
    }
    // Without candidates an empty answer is scored, so the score still belongs to this exercise
    // while the text stays "".
    if (!any) best.score = scoreAnswer(exercise, "");
    return best;
}

}  // namespace learner
