/*
 * Reads courses, lessons, content items, quizzes and tests from the local store and turns the
 * results into JSON. A read runs inside reading, starts the core before it makes a manager, and
 * collects rows or models into a result struct; the toJson functions later shape that struct.
 * Failed reads are thrown as Failure by rowsOf and listed, while a missing item or a test that is
 * not downloaded is returned as an error. Which of the two helpers applies depends on how the
 * manager method reports failure.
 */
#include "learner/Browse.h"

#include <map>

#include "ivracore/classes/CourseManager.h"
#include "ivracore/classes/IvraManager.h"
#include "ivracore/classes/LessonManager.h"
#include "ivracore/classes/QuizManager.h"
#include "ivracore/classes/TestManager.h"
#include "common/ValueConvert.h"
#include "learner/PracticeMode.h"
#include "learner/StoreFaults.h"
#include "platform/Files.h"

namespace learner {


namespace {

// The subject is expected already translated and goes in brackets after the sentence, as in
// "Cannot read the database. (courses)".
Error readFailed(const std::string& what, Cause cause) {
    return Error(ErrorKind::Store, Learner::tr("Cannot read the database.") + " (" + what + ")", std::move(cause));
}

// The rows of a QueryResult; throws Failure for a failed read.
Rows rowsOf(common::QueryResult r, const std::string& what) {
    // Must come before the data is looked at: a good read without data counts as an empty list,
    // not as a failure.
    if (!r.ok()) throw Failure(readFailed(what, queryCause(r)));
    return r.data ? std::move(*r.data) : Rows{};
}

// The rows of a manager's list read, which gives an empty list when the
// read failed (none when nothing matched): throws Failure for a failed one,
// with the cause found by reading the tables again.
Rows listed(std::optional<Rows> rows, const std::string& what, const std::vector<std::string>& tables) {
    // A list that is present but empty is the failure sign here; an absent one becomes an empty
    // list. Swapping the two would report a search without matches as a database error.
    if (rows && rows->empty()) throw Failure(readFailed(what, storeFault(tables)));
    return rows ? std::move(*rows) : Rows{};
}

}  // namespace

// Starts as an object so that a row without columns gives {} and not null. If two columns share a
// name, as a join can give, the later one wins.
nlohmann::json rowJson(const platform::Row& row) {
    nlohmann::json obj = nlohmann::json::object();
    for (const auto& [name, value] : row.columns) obj[name] = common::convert::toJson(value);
    return obj;
}

// Starts as an array so that no rows give [] and not null.
nlohmann::json rowsJson(const Rows& rows) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& r : rows) out.push_back(rowJson(r));
    return out;
}

// A missing column and a null one both give an empty text, so callers cannot tell them apart.
std::string columnText(const platform::Row& row, const std::string& column) {
    const platform::Value* v = row.find(column);
    if (!v || v->isNull()) return {};
    return common::convert::toText(*v);
}

// A missing column gives 0, the same as a stored 0.
int64_t columnInt(const platform::Row& row, const std::string& column) {
    const platform::Value* v = row.find(column);
    if (!v) return 0;
    return common::convert::toInt(*v);
}

// --- courses ---

nlohmann::json toJson(const CourseList& list) {
    // Each "only" flag switches off the other kind of search: with titleOnly set, searchByTitle is
    // true and searchByTag false; with neither set, both are true.
    return {{"query",
             {{"keyword", list.query.search},
              {"order", list.order},
              {"direction", list.direction},
              {"crs_cat_id", list.query.category},
              {"searchByTitle", !list.query.tagsOnly},
              {"searchByTag", !list.query.titleOnly},
              {"home", list.query.home}}},
            {"courses", rowsJson(list.courses)}};
}

Result<CourseList> courses(Learner& learner, const CourseQuery& q) {
    return reading<CourseList>([&]() -> Result<CourseList> {
        learner.startCore();
        ivracore::CourseManager manager;
        CourseList list;
        list.query = q;
        // The order is kept in the result as well as passed on, so the JSON shows the order that
        // was asked for.
        list.order = q.order == CourseQuery::Order::Date    ? ivracore::CourseManager::ORDER_BY_DATE
                     : q.order == CourseQuery::Order::Title ? ivracore::CourseManager::ORDER_BY_TITLE
                                                            : ivracore::CourseManager::ORDER_BY_DEFAULT_ORDERING;
        list.direction = q.ascending ? "ASC" : "DESC";
        const bool byTitle = !q.tagsOnly;
        const bool byTag = !q.titleOnly;
        // The home list comes first and uses just the direction and category; the search text,
        // order and limit play no part in it. Otherwise the lesson_list setting picks the search,
        // and the limit goes only to the one with lessons.
        auto rows = q.home ? manager.getHomeLocalCourses(list.direction, q.category)
                    : learner.settings().lesson_list
                        ? manager.searchLocalCoursesWithLesson(q.search, list.order, list.direction, q.category,
                                                               byTitle, byTag, q.limit)
                        : manager.searchLocalCoursesWithoutLesson(q.search, list.order, list.direction, q.category,
                                                                  byTitle, byTag);
        // The tables named here are read again to find the cause when the list signals a failure,
        // so they should cover what the searches above use.
        list.courses = listed(std::move(rows), Learner::tr("courses"),
                              {"sr_courses", "sr_tags", "sr_course_tag_map", "sr_course_categories_map",
                               "sr_course_categories", "sr_course_zindra_content_map", "sr_zindra_contents"});
        return list;
    });
}

nlohmann::json toJson(const CategoryList& list) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& c : list.categories)
        out.push_back({{"crs_cat_id", c.crs_cat_id()},
                       {"crs_cat_title", c.crs_cat_title()},
                       {"crs_cat_code", c.crs_cat_code()},
                       {"crs_cat_ordering_number", c.crs_cat_ordering_number()}});
    return {{"categories", out}};
}

Result<CategoryList> categories(Learner& learner) {
    return reading<CategoryList>([&]() -> Result<CategoryList> {
        learner.startCore();
        ivracore::CourseManager manager;
        CategoryList list;
        for (const auto& r : rowsOf(manager.queryCategories(), Learner::tr("categories")))
            list.categories.emplace_back(static_cast<int>(columnInt(r, "crs_cat_id")), columnText(r, "crs_cat_title"),
                                         columnText(r, "crs_cat_code"),
                                         static_cast<int>(columnInt(r, "crs_cat_ordering_number")));
        return list;
    });
}

// --- lessons ---

nlohmann::json toJson(const LessonList& list) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& l : list.lessons) {
        // The items are added beside the lesson's own columns, under a key that would replace a
        // column of the same name.
        nlohmann::json item = rowJson(l.lesson);
        item["items"] = rowsJson(l.items);
        out.push_back(item);
    }
    return {{"lessons", out}};
}

// Lists lessons by search text, by course, or all of them, in that order of preference: a search
// text wins even when a course is given. Each lesson then gets its content items.
Result<LessonList> lessons(Learner& learner, const LessonQuery& q) {
    return reading<LessonList>([&]() -> Result<LessonList> {
        learner.startCore();
        ivracore::LessonManager lessons;
        ivracore::CourseManager courses;
        const std::string what = Learner::tr("lessons");
        const std::vector<std::string> tables = {"sr_lessons", "sr_courses"};
        Rows all;
        if (!q.search.empty()) {
            all = listed(lessons.searchLessons(q.search), what, tables);
        } else if (q.course > 0) {
            all = listed(lessons.getLessonByCourse(q.course), what, tables);
        }
        // True exactly when both branches above were passed over. It also decides further down how
        // the items are read.
        const bool everyLesson = q.search.empty() && q.course <= 0;
        if (everyLesson) {
            // The lessons of the listed courses in the courses' order, from one
            // query of all lessons (not one per course).
            Rows stored = listed(lessons.getLessons(), what, tables);
            // Keeps positions in the stored list, not rows, so that the rows can be moved out
            // later. Lessons with crs_id 2, 1, 2 give course 1 position 1 and course 2 positions 0
            // and 2; with the courses listed as 2, 1 the result takes 0, 2, 1. Lessons of a course
            // that is not listed are left out.
            std::map<int64_t, std::vector<size_t>> byCourse;
            for (size_t i = 0; i < stored.size(); ++i) byCourse[columnInt(stored[i], "crs_id")].push_back(i);
            for (const auto& c : listed(courses.getCourse(), what, tables))
                for (size_t i : byCourse[columnInt(c, "crs_id")]) all.push_back(std::move(stored[i]));
        }
        // The items of every lesson: of a whole list from one query of the map.
        std::map<int64_t, Rows> itemsOf;
        // Skipped when there are no lessons to fill. The id is read before the row is moved,
        // because std::move is only a cast and the move itself happens inside push_back.
        if (everyLesson && !all.empty())
            for (auto& m : listed(lessons.getLessonContentMap(), what, tables))
                itemsOf[columnInt(m, "lss_id")].push_back(std::move(m));
        LessonList list;
        list.lesson_list = learner.settings().lesson_list;
        for (auto& l : all) {
            // The row is moved into the entry first, so the id has to be read from the entry and
            // no longer from the loop variable.
            LessonEntry entry{std::move(l), {}};
            const int64_t id = columnInt(entry.lesson, "lss_id");
            // For the whole list the items are taken out of the map, and a lesson without items
            // gets an empty list. For a search or a course there is one query per lesson.
            entry.items = everyLesson ? std::move(itemsOf[id])
                                      : rowsOf(lessons.queryLessonContentMap(static_cast<int>(id)), what);
            list.lessons.push_back(std::move(entry));
        }
        return list;
    });
}

// --- content items ---

std::string modesOf(const ivracore::IvraModel& m) {
    // Gives the names of the practice modes that are switched on and have a script file, separated
    // by single spaces, or an empty text when there are none. The mode table holds pointers to
    // members, so the same loop reads the right pair of fields for each mode.
    std::string out;
    for (const auto& mode : PracticeMode::all())
        if (m.*(mode.shown) && ivracore::IvraModel::hasFile(m.*(mode.filename)))
            out += (out.empty() ? "" : " ") + std::string(mode.name);
    return out;
}

namespace {

// Adds the playable modes to the row's columns. They are worked out from a model built from the
// row, not read from a column.
nlohmann::json contentJson(const platform::Row& r) {
    nlohmann::json item = rowJson(r);
    item["modes"] = modesOf(ivracore::IvraModel(r));
    return item;
}

}  // namespace

nlohmann::json toJson(const ContentList& list) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& r : list.contents) out.push_back(contentJson(r));
    return {{"contents", out}};
}

Result<size_t> eachContent(Learner& learner, const ContentQuery& q,
                           const std::function<void(const platform::Row&, const nlohmann::json&)>& each) {
    // Hands the items over one at a time and gives their number, so a long list need not be held
    // in memory. When the read fails midway, the caller has already received the earlier items but
    // gets an error instead of a count.
    return reading<size_t>([&]() -> Result<size_t> {
        // A search is short (its list is read whole, as contents reads it).
        if (q.keyword) {
            // A query that also asks for downloaded items comes this way too; contents then lets
            // downloaded win, so both functions choose the same items.
            Result<ContentList> list = contents(learner, q);
            if (!list) return list.error();
            for (const auto& r : list->contents) each(r, contentJson(r));
            return list->contents.size();
        }
        learner.startCore();
        ivracore::IvraManager manager;
        using Listing = ivracore::IvraManager::Listing;
        // The order of the tests matches the one in contents, so a query with both a course and a
        // lesson lists by course in both. Status 1 selects the downloaded items.
        const auto [listing, id] = q.downloaded     ? std::make_pair(Listing::ByStatus, 1)
                                   : q.course > 0 ? std::make_pair(Listing::ByCourse, q.course)
                                   : q.lesson > 0 ? std::make_pair(Listing::ByLesson, q.lesson)
                                                  : std::make_pair(Listing::All, 0);
        size_t count = 0;
        // The callback runs while the read is still going on, so the outcome can be checked only
        // afterwards.
        common::QueryResult r = manager.eachIvra(listing, id, [&](const platform::Row& row) {
            each(row, contentJson(row));
            ++count;
        });
        if (!r.ok()) throw Failure(readFailed(Learner::tr("content items"), queryCause(r)));
        return count;
    });
}

Result<ContentList> contents(Learner& learner, const ContentQuery& q) {
    return reading<ContentList>([&]() -> Result<ContentList> {
        learner.startCore();
        ivracore::IvraManager manager;
        const std::string what = Learner::tr("content items");
        const std::vector<std::string> tables = {"sr_zindra_contents", "sr_course_zindra_content_map"};
        // Methods that return a query result report failure themselves and go through rowsOf;
        // those that return an optional list need listed and its table names.
        ContentList list;
        if (q.downloaded)
            list.contents = rowsOf(manager.queryIvraByStatus(1), what);
        else if (q.keyword)
            list.contents = listed(manager.getIvraBykeyword(*q.keyword), what, tables);
        else if (q.course > 0)
            list.contents = listed(manager.getIvraByCourse(q.course), what, tables);
        else if (q.lesson > 0)
            list.contents = rowsOf(manager.queryIvraByLesson(q.lesson), what);
        else
            list.contents = rowsOf(manager.queryAllIvra(), what);
        return list;
    });
}

nlohmann::json toJson(const ContentDetail& d) {
    // An id of 0 marks a detail that was never filled, as after an error, and gives an empty
    // object.
    if (d.item.mc_id == 0) return nlohmann::json::object();
    nlohmann::json modes = nlohmann::json::array();
    for (const auto& m : d.modes)
        modes.push_back({{"mode", m.mode}, {"number", m.number}, {"shown", m.shown}, {"script", m.script},
                         {"present", m.present}});
    nlohmann::json files = nlohmann::json::array();
    for (const auto& f : d.files)
        files.push_back({{"item_type", f.item_type}, {"file", f.file}, {"modified", f.modified},
                         {"redownload", f.redownload}, {"present", f.present}, {"bytes", f.bytes}});
    return {{"mc_id", d.item.mc_id},
            {"mc_title", d.item.mc_title},
            {"mc_description", d.item.mc_description},
            {"mc_status", d.item.mc_status},
            {"mc_file_size", d.item.mc_file_size},
            {"mc_modified", d.item.mc_modified},
            {"modes", modes},
            {"files", files}};
}

Result<ContentDetail> content(Learner& learner, int mc_id) {
    return reading<ContentDetail>([&]() -> Result<ContentDetail> {
        learner.startCore();
        ivracore::IvraManager manager;
        // An unknown id is a good read without rows, so it ends as NotFound below and not as a
        // store error.
        Rows rows = rowsOf(manager.queryIvraById(mc_id), Learner::tr("content items"));
        if (rows.empty())
            return Error(ErrorKind::NotFound, Learner::tr("Content not found.") + " (" + std::to_string(mc_id) + ")");
        ContentDetail d;
        d.item = ivracore::IvraModel(rows.front());
        const ivracore::IvraModel& m = d.item;
        // Unlike modesOf, this keeps modes that are switched off, with their shown flag, and tells
        // whether the script is on the device. Modes without a file name are skipped.
        for (const auto& mode : PracticeMode::all()) {
            const std::string& file = m.*(mode.filename);
            if (!ivracore::IvraModel::hasFile(file)) continue;
            d.modes.push_back({mode.name, mode.number, m.*(mode.shown), file, manager.checkFileExist(m.mc_id, file)});
        }
        for (const auto& item : ivracore::ivraMediaItems()) {
            const std::string& file = m.*(item.filename);
            if (!ivracore::IvraModel::hasFile(file)) continue;
            // The size starts at -1 and is replaced only when the file is present and its path can
            // be found, so -1 means unknown and 0 an empty file.
            ContentFile f{item.item_type, file, m.*(item.modified), m.*(item.redownload),
                          manager.checkFileExist(m.mc_id, file), -1};
            if (f.present)
                if (auto p = manager.mediaPath(m.mc_id, file)) f.bytes = platform::files::fileSize(*p);
            d.files.push_back(std::move(f));
        }
        return d;
    });
}

// --- quizzes ---

nlohmann::json toJson(const QuizList& list) { return {{"mc_id", list.mc_id}, {"quizs", list.quizzes}}; }

Result<QuizList> quizzes(Learner& learner, int mc_id) {
    return reading<QuizList>([&]() -> Result<QuizList> {
        learner.startCore();
        ivracore::QuizManager manager;
        QuizList list;
        list.mc_id = mc_id;
        // Ids of 0 and below give an empty list without a query.
        if (mc_id <= 0) return list;
        const std::string what = Learner::tr("quizzes");
        const std::vector<std::string> tables = {"sr_quizs", "sr_quiz_choices"};
        // The choices take one further query per quiz. A quiz without choices still gets an empty
        // array, and a failed read of the choices fails the whole list.
        for (const auto& q : listed(manager.getQuizByContentId(mc_id), what, tables)) {
            nlohmann::json quiz = rowJson(q);
            quiz["choices"] =
                rowsJson(listed(manager.getChoicesByQuizId(static_cast<int>(columnInt(q, "quiz_id"))), what, tables));
            list.quizzes.push_back(quiz);
        }
        return list;
    });
}

// --- tests ---

nlohmann::json toJson(const TestList& list) { return {{"tests", rowsJson(list.tests)}}; }

Result<TestList> tests(Learner& learner) {
    return reading<TestList>([&]() -> Result<TestList> {
        learner.startCore();
        ivracore::TestManager manager;
        return TestList{rowsOf(manager.queryTests(), Learner::tr("tests"))};
    });
}

// Has three shapes: an empty object when there is no test, the id and title (with the download, if
// there is one) when there are no questions, and the full document otherwise. The key "complete"
// appears only in the last.
nlohmann::json toJson(const TestDetail& d) {
    if (d.tst_id == 0) return nlohmann::json::object();
    nlohmann::json doc = {{"tst_id", d.tst_id}, {"tst_title", d.tst_title}};
    if (!d.download.is_null()) doc["download"] = d.download;
    if (d.questions.is_null()) return doc;
    doc["tst_status"] = d.tst_status;
    doc["tst_time_limit"] = d.tst_time_limit;
    doc["complete"] = true;
    doc["questions"] = d.questions;
    return doc;
}

// Gives one test with its questions, and marks for each asset whether its file is on the device.
Result<TestDetail> test(Learner& learner, int tst_id) {
    return reading<TestDetail>([&]() -> Result<TestDetail> {
        learner.startCore();
        ivracore::TestManager manager;
        auto test = manager.getTestById(tst_id);
        if (!test) return Error(ErrorKind::NotFound, Learner::tr("Test not found.") + " (" + std::to_string(tst_id) + ")");
        TestDetail d;
        d.tst_id = tst_id;
        d.tst_title = test->tst_title;
        d.tst_code = test->tst_code;
        d.tst_status = test->tst_status;
        d.tst_time_limit = test->tst_time_limit;
        d.tst_start_message = test->tst_start_message;
        // Both a test never downloaded and one changed on the server since it was stored stop
        // here. The header fields go back with the error, so the caller can still show the title.
        if (test->tst_status != 1)
            return {Error(ErrorKind::Failed, Learner::tr("The test is not downloaded.") + " (ivra test " +
                                                 std::to_string(tst_id) + " --download)"),
                    d};
        // Stays null until the success event arrives, which lets the check after the call notice
        // that no event came at all.
        nlohmann::json questions;
        bool failed = false;
        // The handlers write to local variables by reference, so this relies on the manager
        // sending its events before getDetailByTest returns.
        manager.on<ivracore::TestEvent>(ivracore::TestEvent::GET_DATA_SUCCESSFUL,
                                        [&](const ivracore::TestEvent& e) { questions = e.test_questions; });
        manager.on<ivracore::TestEvent>(ivracore::TestEvent::GET_DATA_UNSUCCESS,
                                        [&](const ivracore::TestEvent&) { failed = true; });
        manager.getDetailByTest(*test);
        if (questions.is_null() || failed)
            return Error(ErrorKind::Store,
                         Learner::tr("Cannot read the database.") + " (" + Learner::tr("test questions") + ")",
                         storeFault({"sr_test_questions", "sr_test_question_choices",
                                     "sr_test_question_choice_attachments"}));
        // Where each asset lies on the device.
        auto present = [&](const std::string& folder, int id) {
            return manager.assetFile(tst_id, folder, std::to_string(id)).has_value();
        };
        // Works by reference and adds the marks to the questions in place. Indexing a missing key
        // inserts null, and looping over null does nothing, so a question without choices passes
        // through with a null list.
        for (auto& q : questions) {
            int tq = common::convert::toInt(q["tq_id"]);
            q["attachment_on_device"] = present("question_attachment", tq);
            q["speech_on_device"] = present("question_speech", tq);
            for (auto& c : q["test_question_choices"]) {
                int tqc = common::convert::toInt(c["tqc_id"]);
                c["speech_on_device"] = present("choice_speech", tqc);
                for (auto& a : c["test_question_choice_attachments"])
                    a["on_device"] = present("choice_attachment", common::convert::toInt(a["tqca_id"]));
            }
        }
        // Moved last, once the marks are in; a non-null value here is what makes toJson write the
        // full document.
        d.questions = std::move(questions);
        return d;
    });
}

}  // namespace learner
