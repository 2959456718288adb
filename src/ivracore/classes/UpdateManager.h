// UpdateManager: one full synchronisation of the learner's catalogue.
//
// startUpdate posts the user id to the initial-data endpoint of the content
// server (with lesson lists "zindra/zindra_api_v4/get_zindra_data", without
// them "zindra/zindra_api_v2/get_zindra_data_without_lesson") and hands the
// parts of the reply to its stage managers, one stage after the other:
// courses, lessons (lesson lists only), content items, quizzes, tests
// (lesson lists only). Each stage starts 400 ms (run loop clock) after the
// previous one succeeded; the first starts 400 ms after the reply. Progress,
// the content items removed from the device and the outcome arrive as
// UpdateEvent notifications; the run ends with "UPDATE_SUCCESS",
// "UPDATE_FAIL" or "NO_COURSE". A reply of code 200 that is missing one of
// the lists of its organisation is a failed request: nothing is stored.
//
// The updated count survives a run: the first "PROGRESS" of a later run
// reports the previous run's count until its course stage sets it again.
// What earlier stages stored stays stored when a later stage fails.
//
// Thread: the event thread only; construct after InitializeManager (and the
// stage managers then create their folders). Start a new run only after the
// previous one ended. Destroying the manager cancels its request and its
// pending stage; nothing follows.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "ivracore/classes/CatalogueApi.h"
#include "ivracore/classes/CatalogueLists.h"
#include "ivracore/classes/CourseManager.h"
#include "ivracore/classes/IvraManager.h"
#include "ivracore/classes/LessonManager.h"
#include "ivracore/classes/QuizManager.h"
#include "ivracore/classes/TestManager.h"
#include "ivracore/events/UpdateEvent.h"
#include "platform/EventDispatcher.h"
#include "platform/HttpClient.h"
#include "platform/RunLoop.h"

namespace ivracore {

class UpdateManager : public platform::EventDispatcher {
public:
    // Bounds on the lists of a reply, known from its outline before anything
    // is built: a list read whole (all but the content list) holds at most
    // MAX_LIST_VALUES values (some 400 MB parsed at worst; the largest real
    // list, quiz choices of 50,000 items, holds a few million), one content
    // element at most MAX_ELEMENT_VALUES.
    static constexpr size_t MAX_LIST_VALUES = 4000000;
    static constexpr size_t MAX_ELEMENT_VALUES = 100000;

    static constexpr const char* LESSON_DATA_PATH = "zindra/zindra_api_v4/get_zindra_data";
    static constexpr const char* DATA_PATH = "zindra/zindra_api_v2/get_zindra_data_without_lesson";
    // Delay before each stage, in milliseconds of the run loop's clock.
    static constexpr int64_t STAGE_DELAY_MS = 400;

    // Stores the user id and creates the five stage managers, handing
    // keep_unuse_contents to the lesson, content and test managers.
    explicit UpdateManager(int user_id, bool keep_unuse_contents = false);
    ~UpdateManager() override;
    UpdateManager(const UpdateManager&) = delete;
    UpdateManager& operator=(const UpdateManager&) = delete;

    // Starts a run ("UPDATE_INVOKE" and "PROGRESS_MESSAGE" "Request data..."
    // before it returns); everything else follows on the run loop.
    void startUpdate();

    int totalNumberDataForUpdate() const { return _total_number_data_for_update; }
    int totalNumberDataUpdated() const { return _total_number_data_updated; }

    // The stage managers, for listeners of their own notifications.
    CourseManager& courseManager() { return *course_; }
    LessonManager& lessonManager() { return *lesson_; }
    IvraManager& ivraManager() { return *ivra_; }
    QuizManager& quizManager() { return *quiz_; }
    TestManager& testManager() { return *test_; }

private:
    // Waiting: between two stages, while the delay runs.
    enum class Stage { Idle, Requesting, Waiting, Course, Lesson, Content, Quiz, Test };

    // The reply of the catalogue request: its text (empty on a transport
    // error) and the HTTP status of a transport error.
    void onReply(std::string text, bool transportError);
    bool hasEveryList(const catalogue::Outline& outline) const;
    // Why the reply's lists are too large to be read (a list read whole
    // beyond MAX_LIST_VALUES values, a content element beyond
    // MAX_ELEMENT_VALUES), or "".
    std::string listTooLarge(const catalogue::Outline& outline) const;
    // Lets the kept reply go (at the end of a run).
    void release();
    // Runs the stage after the delay.
    void after(Stage next);
    void runStage(Stage stage);
    void onStageDone(Stage stage, bool succeeded, const std::vector<platform::Row>* deleted = nullptr);

    void progressMessage(const std::string& message);
    void progress();
    void succeed();
    void fail(const std::string& message);
    int lengthOf(const char* list) const;

    int _user_id = 0;
    bool ENABLE_LESSON_LIST = false;
    // The reply of the last successful request, kept for the stages as its
    // text: each stage builds only its own lists from it (a parsed tree of
    // a large catalogue would take five times the text), reading only their
    // bytes, which its outline locates; the outline has every list's length.
    std::string _initial_data;
    catalogue::Outline _initial_outline;
    int _total_number_data_for_update = 0;
    int _total_number_data_updated = 0;
    Stage stage_ = Stage::Idle;

    CatalogueApi api_;
    platform::HttpRequestHandle request_;
    std::unique_ptr<CourseManager> course_;
    std::unique_ptr<LessonManager> lesson_;
    std::unique_ptr<IvraManager> ivra_;
    std::unique_ptr<QuizManager> quiz_;
    std::unique_ptr<TestManager> test_;
    platform::RunLoop::Timer delay_;
};

}  // namespace ivracore
