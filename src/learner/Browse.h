// Browsing the catalogue on the device: courses with their tags and
// categories, lessons, content items, one item with its files, quizzes and
// tests. Every operation here reads only: it never waits for the data
// folder's lock and sends nothing.
//
// Each read gives its rows as the core stores them (column name to value);
// toJson gives them as JSON objects. A read that failed is a failure
// (ErrorKind::Store with the cause), never an empty list; an id that names
// nothing is ErrorKind::NotFound. Every operation needs the local store
// (ErrorKind::Store "run `ivra init` first" without one).
//
// Thread: the event thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ivracore/models/CourseCategoriesModel.h"
#include "ivracore/models/IvraModel.h"
#include "learner/Learner.h"
#include "platform/Database.h"

namespace learner {

using Rows = std::vector<platform::Row>;

// A database row as a JSON object (column name to value).
nlohmann::json rowJson(const platform::Row& row);
nlohmann::json rowsJson(const Rows& rows);
// A column as display text ("" for NULL or a missing column), and as a number.
std::string columnText(const platform::Row& row, const std::string& column);
int64_t columnInt(const platform::Row& row, const std::string& column);

struct CourseQuery {
    enum class Order { Default, Date, Title };
    std::string search;         // a keyword: in the title, or a tag equal to one of its words
    Order order = Order::Default;
    bool ascending = false;
    int category = 0;           // > 0: only courses of this category
    bool titleOnly = false;     // search the titles only
    bool tagsOnly = false;      // search the tags only
    bool home = false;          // favourites and courses with downloaded content
    bool limit = false;         // at most 20 (lesson lists)
};
struct CourseList {
    CourseQuery query;
    std::string order;          // the core's order column
    std::string direction;      // "ASC" or "DESC"
    Rows courses;               // with tag_title, crs_cat_title, crs_favorite, mc_status
};
nlohmann::json toJson(const CourseList& list);
Result<CourseList> courses(Learner& learner, const CourseQuery& query);

struct CategoryList {
    std::vector<ivracore::CourseCategoriesModel> categories;
};
nlohmann::json toJson(const CategoryList& list);
Result<CategoryList> categories(Learner& learner);

struct LessonQuery {
    int course = 0;             // > 0: the lessons of this course
    std::string search;         // lessons whose title contains the keyword
};
struct LessonEntry {
    platform::Row lesson;
    Rows items;                 // its map: lss_id, lcm_mastery_active, lcm_ordering, ctype_id (1 content, 2 test), cnt_mod_pk
};
struct LessonList {
    std::vector<LessonEntry> lessons;
    bool lesson_list = false;   // the catalogue is organised in lessons
};
nlohmann::json toJson(const LessonList& list);
Result<LessonList> lessons(Learner& learner, const LessonQuery& query);

struct ContentQuery {
    int course = 0;
    int lesson = 0;
    bool downloaded = false;
    std::optional<std::string> keyword;
};
struct ContentList {
    Rows contents;
};
// Each item with "modes": the practice modes it offers, by name.
nlohmann::json toJson(const ContentList& list);
Result<ContentList> contents(Learner& learner, const ContentQuery& query);
// As contents, for a listing that may be long: each item (a row, and its
// JSON as toJson(ContentList) gives it) is handed to each as it is read and
// none is kept. Gives the number of items; a read that fails part-way is a
// failure (the items already handed stay handed).
Result<size_t> eachContent(Learner& learner, const ContentQuery& query,
                           const std::function<void(const platform::Row&, const nlohmann::json&)>& each);

// The practice modes an item offers and shows ("lesson listen ...").
std::string modesOf(const ivracore::IvraModel& item);

struct ContentFile {
    std::string item_type;      // "thumbnail", "video_low", "subtitle_listen", ...
    std::string file;           // the server's file name
    int32_t modified = 0;       // the server's change stamp
    bool redownload = false;    // changed on the server since it was fetched
    bool present = false;       // on this device
    int64_t bytes = -1;         // its size on this device (-1 when not there)
};
struct ContentMode {
    std::string mode;
    int number = 0;
    bool shown = false;
    std::string script;
    bool present = false;
};
struct ContentDetail {
    ivracore::IvraModel item;
    std::vector<ContentMode> modes;
    std::vector<ContentFile> files;
};
nlohmann::json toJson(const ContentDetail& detail);
// One item with its files and modes; NotFound when there is no such item.
Result<ContentDetail> content(Learner& learner, int mc_id);

struct QuizList {
    int mc_id = 0;
    nlohmann::json quizzes = nlohmann::json::array();  // the rows of sr_quizs, each with "choices"
};
nlohmann::json toJson(const QuizList& list);
// The stored quizzes of an item (none for mc_id <= 0).
Result<QuizList> quizzes(Learner& learner, int mc_id);

struct TestList {
    Rows tests;                 // tst_id, tst_code, tst_title, tst_status, tst_time_limit
};
nlohmann::json toJson(const TestList& list);
Result<TestList> tests(Learner& learner);

struct TestDetail {
    int tst_id = 0;
    std::string tst_title;
    std::string tst_code;
    int tst_status = 0;
    double tst_time_limit = 0;
    std::string tst_start_message;
    // The question tree, each asset marked with whether it is on the device
    // (attachment_on_device, speech_on_device, on_device).
    nlohmann::json questions;
    // Set by a download before it (see Downloads.h).
    nlohmann::json download;
};
nlohmann::json toJson(const TestDetail& detail);
// A downloaded test with its questions; NotFound when there is no such
// test, Failed when it is not downloaded.
Result<TestDetail> test(Learner& learner, int tst_id);

}  // namespace learner
