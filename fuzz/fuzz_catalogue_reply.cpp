// Any reply body of the content server's catalogue request, judged and handed
// list by list to every manager's save (courses, lessons, content items in
// both organisations, quizzes, tests, the splash record): nothing crashes,
// every save ends with exactly one outcome notification, and nothing outside
// the documents folder is touched.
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
    const std::string text = fuzzing::text(data, size);
    const ApiReply reply = CatalogueApi::judge(text);
    if (reply.ok()) FUZZ_CHECK(reply.body.is_object());
    // The lists of any JSON object are stored, whatever its code: the saves
    // see the most varied input that way.
    const nlohmann::json& body = reply.body;
    auto d = [&body](const char* list) -> const nlohmann::json& { return common::convert::member(body, list); };
    app.http().answer(text);  // the bytes of any file a save asks for

    {
        CourseManager course;
        expectOneOutcome<CourseManager>(course, [&](CourseManager& m) {
            m.saveCourse(d("courses"), d("tags"), d("course_tag_map"), d("course_categories_map"), d("categories"));
        });
        LessonManager lesson;
        expectOneOutcome<LessonManager>(lesson, [&](LessonManager& m) { m.saveLesson(d("lessons"), d("lesson_content_map")); });
        IvraManager ivra;
        expectOneOutcome<IvraManager>(ivra, [&](IvraManager& m) { m.saveContent(d("zindra_contents"), d("course_content_map")); });
        expectOneOutcome<IvraManager>(ivra, [&](IvraManager& m) { m.saveContent(d("zindra_contents")); });
        QuizManager quiz;
        expectOneOutcome<QuizManager>(quiz, [&](QuizManager& m) { m.saveQuiz(d("quizs"), d("quiz_choices")); });
        TestManager test;
        expectOneOutcome<TestManager>(test, [&](TestManager& m) { m.saveTest(d("tests")); });
        SplashManager splash(1);
        splash.updateSplashData(d("application"));
        app.loop().run();  // the splash pictures it asked for
    }
    FUZZ_CHECK(app.outsideUntouched());
    return 0;
}
