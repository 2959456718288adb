#include "ivracore/classes/UpdateManager.h"

#include <utility>

#include "ivracore/classes/IvraCoreConfig.h"
#include "common/ValueConvert.h"
#include "platform/Log.h"

namespace ivracore {

namespace {

constexpr const char* kRequestFailed = "Data update failed, please try again.";
constexpr const char* kTransportFailed = "Data update failed, please try again";

// The lists of the reply that both organisations carry, then those of each.
constexpr const char* kCommonLists[] = {"courses",         "tags",   "course_tag_map", "course_categories_map",
                                        "categories",      "zindra_contents", "quizs", "quiz_choices"};
// These arrays drive both the check in hasEveryList and the total in onReply. A list added here
// becomes mandatory in the reply and raises the total, so a stage in onStageDone has to add its
// length too, or the updated count stops short of the total.
constexpr const char* kLessonLists[] = {"lessons", "lesson_content_map", "tests"};
constexpr const char* kPlainLists[] = {"course_content_map"};

}  // namespace

// The configuration is read once, here: a later change of ENABLE_LESSON_LIST or of the server
// settings does not reach an existing manager.
UpdateManager::UpdateManager(int user_id, bool keep_unuse_contents)
    : _user_id(user_id),
      ENABLE_LESSON_LIST(IvraCoreConfig::instance().ENABLE_LESSON_LIST),
      api_(IvraCoreConfig::instance().BASE_URL_API, IvraCoreConfig::instance().APP_ID,
           IvraCoreConfig::instance().APP_SECRET),
      course_(std::make_unique<CourseManager>()),
      lesson_(std::make_unique<LessonManager>(keep_unuse_contents)),
      ivra_(std::make_unique<IvraManager>(keep_unuse_contents)),
      quiz_(std::make_unique<QuizManager>()),
      test_(std::make_unique<TestManager>(keep_unuse_contents)) {
    // The stage is captured by value because the handlers outlive this call. It tells onStageDone
    // which manager spoke, since the event names are the same for all of them.
    auto listen = [this](platform::EventDispatcher& source, Stage stage) {
        source.addEventListener("SYNC_SUCCESSFUL", [this, stage](const platform::Event&) { onStageDone(stage, true); });
        source.addEventListener("SYNC_UNSUCCESS", [this, stage](const platform::Event&) { onStageDone(stage, false); });
    };
    listen(*course_, Stage::Course);
    listen(*lesson_, Stage::Lesson);
    listen(*quiz_, Stage::Quiz);
    listen(*test_, Stage::Test);
    // The content manager gets typed listeners because its success event carries the deleted
    // items. Only a pointer into the event is passed on, so onStageDone copies the rows before it
    // returns.
    ivra_->on<IvraEvent>(IvraEvent::SYNC_SUCCESSFUL,
                         [this](const IvraEvent& e) { onStageDone(Stage::Content, true, &e.arr_deleted_content); });
    ivra_->on<IvraEvent>(IvraEvent::SYNC_UNSUCCESS, [this](const IvraEvent&) { onStageDone(Stage::Content, false); });
}

UpdateManager::~UpdateManager() = default;

void UpdateManager::startUpdate() {
    dispatchEvent(UpdateEvent(UpdateEvent::UPDATE_INVOKE));
    stage_ = Stage::Requesting;
    delay_.cancel();

    platform::HttpRequest request;
    request.method = platform::HttpRequest::Method::Post;
    request.url = api_.baseUrl() + (ENABLE_LESSON_LIST ? LESSON_DATA_PATH : DATA_PATH);
    request.form = api_.formFor({{"user_id", std::to_string(_user_id)}});
    request.maxReplyBytes = platform::RunLoop::current().http().maxCatalogueBytes();
    platform::HttpCallbacks cb;
    // The reply is judged here rather than through CatalogueApi::post, which
    // would parse all of it at once (see _initial_data).
    cb.onComplete = [this](platform::HttpResponse& r) { onReply(std::move(r.body), false); };
    cb.onFault = [this](long, const std::string&) { onReply({}, true); };
    request_ = platform::RunLoop::current().http().send(std::move(request), std::move(cb));
    progressMessage("Request data...");
}

std::string UpdateManager::listTooLarge(const catalogue::Outline& outline) const {
    // Each list but the content list is built whole before it is stored: a
    // parsed value takes 16 to 100 bytes, however short its text, so the
    // values of such a list are bounded, and those of one content element.
    for (const auto& [name, values] : outline.values) {
        if (!outline.arrays.count(name)) continue;
        if (name == "zindra_contents") {
            const auto largest = outline.largestElement.find(name);
            if (largest != outline.largestElement.end() && largest->second > MAX_ELEMENT_VALUES)
                return "an element of zindra_contents holds " + std::to_string(largest->second) + " values, more than " +
                       std::to_string(MAX_ELEMENT_VALUES);
        } else if (values > MAX_LIST_VALUES) {
            return "the list " + name + " holds " + std::to_string(values) + " values, more than the " +
                   std::to_string(MAX_LIST_VALUES) + " a list read whole may hold";
        }
    }
    return {};
}

bool UpdateManager::hasEveryList(const catalogue::Outline& outline) const {
    auto present = [&](const char* name) { return outline.arrays.count(name) > 0; };
    for (const char* name : kCommonLists)
        if (!present(name)) return false;
    if (ENABLE_LESSON_LIST) {
        for (const char* name : kLessonLists)
            if (!present(name)) return false;
    } else {
        for (const char* name : kPlainLists)
            if (!present(name)) return false;
    }
    return true;
}

void UpdateManager::onReply(std::string text, bool transportError) {
    if (stage_ != Stage::Requesting) return;
    if (transportError) {
        fail(kTransportFailed);
        return;
    }
    // Judged by its code as CatalogueApi judges every reply.
    catalogue::Outline outline = catalogue::outline(text);
    const auto code = outline.scalars.find("code");
    const bool hasCode = outline.object && code != outline.scalars.end();
    if (hasCode && common::convert::codeIs(*code, 204)) {
        stage_ = Stage::Idle;
        UpdateEvent e(UpdateEvent::NO_COURSE);
        e.message = "No course registered.";
        dispatchEvent(e);
        return;
    }
    if (!hasCode || !common::convert::codeIs(*code, 200)) {
        fail(kRequestFailed);
        return;
    }
    if (!hasEveryList(outline)) {
        platform::log("[UpdateManager] initial data lacks a list of its organisation; nothing stored");
        fail(kRequestFailed);
        return;
    }
    if (const std::string tooLarge = listTooLarge(outline); !tooLarge.empty()) {
        platform::log("[UpdateManager] " + tooLarge + "; nothing stored");
        fail(kRequestFailed);
        return;
    }
    progressMessage("Updating course...");
    _initial_data = std::move(text);
    _initial_outline = std::move(outline);
    int total = 0;
    for (const char* name : kCommonLists) total += lengthOf(name);
    if (ENABLE_LESSON_LIST)
        for (const char* name : kLessonLists) total += lengthOf(name);
    else
        for (const char* name : kPlainLists) total += lengthOf(name);
    _total_number_data_for_update = total;
    progress();
    after(Stage::Course);
}

void UpdateManager::after(Stage next) {
    // While Waiting, no manager's notification matches stage_, so a repeated outcome of the
    // finished stage cannot advance the run twice.
    stage_ = Stage::Waiting;
    delay_ = platform::RunLoop::current().setTimeout(STAGE_DELAY_MS, [this, next] { runStage(next); });
}

void UpdateManager::runStage(Stage stage) {
    stage_ = stage;
    // The lists of this stage only, built from the kept text; they go when
    // the stage has stored them.
    nlohmann::json lists;
    auto take = [this](std::initializer_list<const char*> names) {
        return catalogue::members(_initial_data, _initial_outline, names);
    };
    auto d = [&lists](const char* list) -> const nlohmann::json& { return common::convert::member(lists, list); };
    try {
        switch (stage) {
            case Stage::Course:
                lists = take({"courses", "tags", "course_tag_map", "course_categories_map", "categories"});
                break;
            case Stage::Lesson: lists = take({"lessons", "lesson_content_map"}); break;
            case Stage::Content:
                // The content list is read element by element below.
                if (!ENABLE_LESSON_LIST) lists = take({"course_content_map"});
                break;
            case Stage::Quiz: lists = take({"quizs", "quiz_choices"}); break;
            case Stage::Test: lists = take({"tests"}); break;
            default: break;
        }
        switch (stage) {
            case Stage::Course:
                course_->saveCourse(d("courses"), d("tags"), d("course_tag_map"), d("course_categories_map"),
                                    d("categories"));
                break;
            case Stage::Lesson: lesson_->saveLesson(d("lessons"), d("lesson_content_map")); break;
            case Stage::Content: {
                const IvraManager::ElementPass contents = [this](const std::function<void(const nlohmann::json&)>& each) {
                    catalogue::forEachElement(_initial_data, _initial_outline, "zindra_contents", each);
                };
                ivra_->saveContentElements(contents, ENABLE_LESSON_LIST ? nullptr : &d("course_content_map"));
                break;
            }
            case Stage::Quiz: quiz_->saveQuiz(d("quizs"), d("quiz_choices")); break;
            case Stage::Test: test_->saveTest(d("tests")); break;
            default: break;
        }
    } catch (const std::exception& e) {
        // A stage that raises instead of reporting fails like one that reports.
        platform::log(std::string("[UpdateManager] stage failed: ") + e.what());
        if (stage_ == stage) onStageDone(stage, false);
    }
}

void UpdateManager::onStageDone(Stage stage, bool succeeded, const std::vector<platform::Row>* deleted) {
    // This also filters out notifications unrelated to an update, such as the "SYNC_UNSUCCESS"
    // that TestManager sends for a failed download.
    if (stage != stage_) return;  // not a stage of this run (or already answered)
    if (!succeeded) {
        switch (stage) {
            case Stage::Course: fail("Course update failed."); break;
            case Stage::Lesson: fail("Lesson update failed."); break;
            case Stage::Content: fail("Content update failed."); break;
            case Stage::Quiz: fail("Quiz update failed."); break;
            case Stage::Test: fail("Test update failed."); break;
            default: break;
        }
        return;
    }
    switch (stage) {
        case Stage::Course:
            // Assigned, not added, which discards the count left by an earlier run: after a run
            // that ended at 109, five lists of 10 elements set it to 50. The later stages add to
            // this value.
            _total_number_data_updated = lengthOf("courses") + lengthOf("tags") + lengthOf("course_tag_map") +
                                         lengthOf("course_categories_map") + lengthOf("categories");
            if (ENABLE_LESSON_LIST) {
                progressMessage("Updating lesson...");
                after(Stage::Lesson);
            } else {
                progressMessage("Updating ivra content...");
                after(Stage::Content);
            }
            break;
        case Stage::Lesson:
            _total_number_data_updated += lengthOf("lessons") + lengthOf("lesson_content_map");
            progressMessage("Updating ivra content...");
            progress();
            after(Stage::Content);
            break;
        case Stage::Content:
            // Sent before the count grows, so this message still carries the count from before the
            // content stage.
            progressMessage("Updating quiz...");
            _total_number_data_updated += lengthOf("zindra_contents");
            if (!ENABLE_LESSON_LIST) _total_number_data_updated += lengthOf("course_content_map");
            progress();
            // The pointer is null when the notification carried no list; null and empty both skip
            // the event.
            if (deleted && !deleted->empty()) {
                UpdateEvent e(UpdateEvent::SHOW_DELETED_SCREEN);
                e.arr_deleted_content = *deleted;
                dispatchEvent(e);
            }
            after(Stage::Quiz);
            break;
        case Stage::Quiz:
            // Without lesson lists this is the last stage. Each of the nine lists has then been
            // added once, so the count equals the total; with them, the tests complete the eleven.
            _total_number_data_updated += lengthOf("quizs") + lengthOf("quiz_choices");
            progress();
            if (ENABLE_LESSON_LIST) {
                progressMessage("Updating test...");
                after(Stage::Test);
            } else {
                succeed();
            }
            break;
        case Stage::Test:
            _total_number_data_updated += lengthOf("tests");
            progress();
            succeed();
            break;
        default: break;
    }
}

// Carries the updated count but not the total, which listeners get from progress() or
// totalNumberDataForUpdate().
void UpdateManager::progressMessage(const std::string& message) {
    UpdateEvent e(UpdateEvent::PROGRESS_MESSAGE);
    e.message = message;
    e.total_number_data_updated = _total_number_data_updated;
    dispatchEvent(e);
}

void UpdateManager::progress() {
    UpdateEvent e(UpdateEvent::PROGRESS);
    e.total_number_data_for_update = _total_number_data_for_update;
    e.total_number_data_updated = _total_number_data_updated;
    dispatchEvent(e);
}

void UpdateManager::release() {
    std::string().swap(_initial_data);
    _initial_outline = catalogue::Outline{};
}

void UpdateManager::succeed() {
    stage_ = Stage::Idle;
    release();
    UpdateEvent e(UpdateEvent::UPDATE_SUCCESS);
    e.message = "Update Successful";
    dispatchEvent(e);
}

void UpdateManager::fail(const std::string& message) {
    stage_ = Stage::Idle;
    release();
    delay_.cancel();
    UpdateEvent e(UpdateEvent::UPDATE_FAIL);
    e.message = message;
    dispatchEvent(e);
}

int UpdateManager::lengthOf(const char* list) const {
    auto it = _initial_outline.arrays.find(list);
    return it != _initial_outline.arrays.end() ? static_cast<int>(it->second) : 0;
}

}  // namespace ivracore
