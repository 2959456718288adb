// Any reply body to the question request of a test download (the same bytes
// also answer every asset request): the download ends with exactly one
// outcome, every asset is named by a fixed folder and a decimal id, nothing
// outside the documents folder is touched, and the question tree of what was
// stored can be assembled.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "ivracore/classes/TestManager.h"
#include "support/FuzzApp.h"

using namespace ivracore;

namespace {

bool decimal(const std::string& s) {
    size_t i = !s.empty() && s[0] == '-' ? 1 : 0;
    if (i == s.size()) return false;
    for (; i < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto& app = fuzzing::FuzzApp::instance();
    app.execOnce("INSERT OR REPLACE INTO sr_tests (tst_id, tst_title, tst_thumbnail) VALUES (1, 'one', 'tests/1/t.png')");
    const TestModel test(nlohmann::json{{"tst_id", 1}, {"tst_title", "one"}, {"tst_thumbnail", "tests/1/t.png"}});
    app.http().answer(fuzzing::text(data, size));
    {
        TestManager manager;
        fuzzing::EventCount outcome(manager, {TestEvent::DOWNLOAD_SUCCESSFUL, TestEvent::SYNC_UNSUCCESS});
        manager.downloadTest(test);
        app.loop().run();
        FUZZ_CHECK(outcome.total() == 1);
        static const std::set<std::string> folders = {"thumbnail", "choice_attachment", "choice_speech",
                                                      "question_attachment", "question_speech"};
        for (const auto& asset : manager.assets()) {
            FUZZ_CHECK(folders.count(asset.destination_folder) == 1);
            FUZZ_CHECK(asset.destination_folder == "thumbnail" ? asset.destination == "thumbnail" : decimal(asset.destination));
        }
        fuzzing::EventCount tree(manager, {TestEvent::GET_DATA_SUCCESSFUL});
        manager.getDetailByTest(test);
        FUZZ_CHECK(tree.total() <= 1);
        manager.deleteTest(1);
    }
    FUZZ_CHECK(app.outsideUntouched());
    return 0;
}
