// Any reply body of the content server's catalogue request, judged and handed
// list by list to every manager's save (courses, lessons, content items in
// both organisations, quizzes, tests, the splash record): nothing crashes,
// every save ends with exactly one outcome notification, and nothing outside
// the documents folder is touched.
//
// Byte 0 picks the case (fuzzing::runCases): "a" courses, "b" lessons, "c"
// content items with the course map, "d" content items alone, "e" quizzes,
// "f" tests, "g" the splash record; the rest is the reply body.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "ivracore/classes/CatalogueApi.h"
#include "ivracore/classes/CourseManager.h"
#include "ivracore/classes/IvraManager.h"
#include "ivracore/classes/LessonManager.h"
#include "ivracore/classes/QuizManager.h"
#include "ivracore/classes/SplashManager.h"
#include "ivracore/classes/TestManager.h"
#include "common/ValueConvert.h"
#include "support/FuzzApp.h"

using namespace ivracore;

namespace {

template <class Manager>
void expectOneOutcome(Manager& manager, const std::function<void(Manager&)>& save) {
    fuzzing::EventCount outcome(manager, {"SYNC_SUCCESSFUL", "SYNC_UNSUCCESS"});
    save(manager);
    FUZZ_CHECK(outcome.total() == 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto& app = fuzzing::FuzzApp::instance();
    fuzzing::runCases(data, size, 7, [&](size_t k, const std::string& text) {
        const ApiReply reply = CatalogueApi::judge(text);
        if (reply.ok()) FUZZ_CHECK(reply.body.is_object());
        // The lists of any JSON object are stored, whatever its code: the saves
        // see the most varied input that way.
        const nlohmann::json& body = reply.body;
        auto d = [&body](const char* list) -> const nlohmann::json& { return common::convert::member(body, list); };
        app.http().answer(text);  // the bytes of any file a save asks for
        switch (k) {
            case 0: {
                CourseManager course;
                expectOneOutcome<CourseManager>(course, [&](CourseManager& m) {
                    m.saveCourse(d("courses"), d("tags"), d("course_tag_map"), d("course_categories_map"), d("categories"));
                });
                break;
            }
            case 1: {
                LessonManager lesson;
                expectOneOutcome<LessonManager>(lesson, [&](LessonManager& m) { m.saveLesson(d("lessons"), d("lesson_content_map")); });
                break;
            }
            case 2: {
                IvraManager ivra;
                expectOneOutcome<IvraManager>(ivra, [&](IvraManager& m) { m.saveContent(d("zindra_contents"), d("course_content_map")); });
                break;
            }
            case 3: {
                IvraManager ivra;
                expectOneOutcome<IvraManager>(ivra, [&](IvraManager& m) { m.saveContent(d("zindra_contents")); });
                break;
            }
            case 4: {
                QuizManager quiz;
                expectOneOutcome<QuizManager>(quiz, [&](QuizManager& m) { m.saveQuiz(d("quizs"), d("quiz_choices")); });
                break;
            }
            case 5: {
                TestManager test;
                expectOneOutcome<TestManager>(test, [&](TestManager& m) { m.saveTest(d("tests")); });
                break;
            }
            case 6: {
                SplashManager splash(1);
                splash.updateSplashData(d("application"));
                app.loop().run();  // the splash pictures it asked for
                break;
            }
        }
        FUZZ_CHECK(app.outsideUntouched());
    });
    return 0;
}
