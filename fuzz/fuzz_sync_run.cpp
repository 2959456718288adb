// Any reply body to the synchronisation request, in both catalogue
// organisations: the whole run (every stage on the manual clock) ends with
// exactly one of "UPDATE_SUCCESS", "UPDATE_FAIL" and "NO_COURSE", and touches
// nothing outside the documents folder.
//
// Byte 0 picks the case (fuzzing::runCases): "a" without lesson lists, "b"
// with them (and keeping the content items the server no longer lists); the
// rest is the reply body.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ivracore/classes/UpdateManager.h"
#include "support/FuzzApp.h"

using namespace ivracore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto& app = fuzzing::FuzzApp::instance();
    fuzzing::runCases(data, size, 2, [&](size_t k, const std::string& body) {
        const bool lessonLists = k == 1;
        app.http().answer(body);
        app.setLessonList(lessonLists);
        {
            UpdateManager run(1, /*keep_unuse_contents=*/lessonLists);
            fuzzing::EventCount end(run, {UpdateEvent::UPDATE_SUCCESS, UpdateEvent::UPDATE_FAIL, UpdateEvent::NO_COURSE});
            run.startUpdate();
            app.loop().run();
            FUZZ_CHECK(end.total() == 1);
        }
        app.setLessonList(false);
        FUZZ_CHECK(app.outsideUntouched());
    });
    return 0;
}
