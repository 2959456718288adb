/*
 * Answers every lookup on one catalogue revision from two stores: a JSON tree for the small lists
 * and four vectors of ready JSON text for the large ones. The constructor moves the large lists
 * out of the tree, and the methods after it are const and only read. Selections travel as pointers
 * into these stores, so a reply is joined from texts that already exist and a record is parsed
 * only when its fields are needed. Those pointers hold only while the object stays in place. File
 * lookups first turn a name into a checked relative path and then try the roots in order.
 */
#include "CatalogueRevision.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "JsonValue.h"

namespace ivraserver {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// list() gives out references, so its fallback must outlive the call; a function static does,
// where a temporary would dangle.
const json& emptyArray() {
    static const json empty = json::array();
    return empty;
}

// A default-constructed json is null. It is static for the same reason as emptyArray(), here on
// behalf of member().
const json& nullValue() {
    static const json none;
    return none;
}

// Throws when the key is absent, so records must be complete before they get here. A value that is
// not a whole number becomes 0, and all such records then share the id 0.
int64_t idOf(const json& record, const char* key) { return JsonValue::integer(record.at(key)).value_or(0); }

}  // namespace

// mediaFile() accepts a name only if one of these fields holds it, so a new media field has to be
// added here before its files can be served by name.
const std::vector<std::string>& CatalogueRevision::mediaFields() {
    static const std::vector<std::string> fields = {
        "mc_thumbnail_filename",
        "mc_video_filename",
        "mc_lesson_video_filename",
        "mc_subtitle_lesson_filename",
        "mc_subtitle_listen_filename",
        "mc_subtitle_semantics_filename",
        "mc_subtitle_pronunciation_filename",
        "mc_subtitle_reading_filename",
        "mc_subtitle_simulation_filename",
        "mc_subtitle_audition_filename",
        "mc_subtitle_ivra_filename",
        "mc_subtitle_experiment_filename",
    };
    return fields;
}

CatalogueRevision::CatalogueRevision(int number, json data, std::vector<fs::path> mediaRoots,
                                     std::vector<fs::path> fileRoots)
    : number_(number), data_(std::move(data)), mediaRoots_(std::move(mediaRoots)), fileRoots_(std::move(fileRoots)) {
    // The map stores positions, not records. If a crs_id came twice, the later position would
    // replace the earlier one.
    const json& courses = list("courses");
    for (size_t i = 0; i < courses.size(); ++i) courses_[idOf(courses[i], "crs_id")] = i;
    // The large lists leave the tree for their texts, record by record.
    auto take = [this](const char* name, auto&& keep) {
        // A list that is absent or not an array is skipped, and its vector simply stays empty.
        auto it = data_.find(name);
        if (it == data_.end() || !it->is_array()) return;
        for (auto& r : *it) {
            keep(r);
            // Frees each tree as soon as its text is kept, so the full tree and the full set of
            // texts are never in memory together.
            r = nullptr;
        }
        // From here on list() gives an empty array for this name, which is why records() and
        // count() treat the four large lists apart.
        data_.erase(it);
    };
    take("zindra_contents", [this](const json& r) {
        // Read before the push, the size is the index the new text will get: 0 for the first item,
        // 1 for the second.
        contents_[idOf(r, "mc_id")] = contentTexts_.size();
        contentTexts_.push_back(r.dump());
    });
    // The braces fill text, a, b and c in that order. quizRows() relies on these positions, so the
    // order here and there must change together.
    take("quizs", [this](const json& r) { quizzes_.push_back({r.dump(), idOf(r, "quiz_id"), idOf(r, "mc_id"), 0}); });
    take("quiz_choices", [this](const json& r) { choices_.push_back({r.dump(), idOf(r, "quiz_id"), 0, 0}); });
    take("lesson_content_map", [this](const json& r) {
        lessonMap_.push_back({r.dump(), idOf(r, "lss_id"), idOf(r, "ctype_id"), idOf(r, "cnt_mod_pk")});
    });
}

// Parses every text again on each call for a large list, so the cost grows with the list; count()
// gives the number without parsing.
json CatalogueRevision::records(const std::string& name) const {
    json out = json::array();
    auto parse = [&out](const std::string& text) { out.push_back(json::parse(text)); };
    if (name == "zindra_contents")
        for (const auto& t : contentTexts_) parse(t);
    else if (name == "quizs")
        for (const auto& q : quizzes_) parse(q.text);
    else if (name == "quiz_choices")
        for (const auto& c : choices_) parse(c.text);
    else if (name == "lesson_content_map")
        for (const auto& m : lessonMap_) parse(m.text);
    else
        out = list(name);
    return out;
}

// A further list moved to texts in the constructor needs a branch here and in records(); without
// one it would count as 0.
size_t CatalogueRevision::count(const std::string& name) const {
    if (name == "zindra_contents") return contentTexts_.size();
    if (name == "quizs") return quizzes_.size();
    if (name == "quiz_choices") return choices_.size();
    if (name == "lesson_content_map") return lessonMap_.size();
    return list(name).size();
}

// Tries the course's own map first, then its lessons. With lesson 7 in course 3 and a lesson map
// row of a 7, b 1, c 42, item 42 belongs to course 3.
bool CatalogueRevision::inCourse(int64_t crs_id, int64_t mc_id) const {
    for (const auto& row : list("course_content_map"))
        if (idOf(row, "crs_id") == crs_id && idOf(row, "mc_id") == mc_id) return true;
    std::set<int64_t> lessons;
    for (const auto& l : list("lessons"))
        if (idOf(l, "crs_id") == crs_id) lessons.insert(idOf(l, "lss_id"));
    // The kind must be compared as well as the id: c is a test id in rows of kind 2, so test 42
    // would otherwise pass for content item 42.
    for (const auto& m : lessonMap_)
        if (m.b == CTYPE_CONTENT && m.c == mc_id && lessons.count(m.a)) return true;
    return false;
}

const json& CatalogueRevision::list(const std::string& name) const {
    auto it = data_.find(name);
    return it != data_.end() && it->is_array() ? *it : emptyArray();
}

// Gives the member whatever its type, so callers test is_object() before they look inside.
const json& CatalogueRevision::member(const std::string& name) const {
    auto it = data_.find(name);
    return it != data_.end() ? *it : nullValue();
}

// Without a registrations object every learner has every course. With one, a learner who has
// neither an own entry nor a "default" entry has none.
std::vector<int64_t> CatalogueRevision::coursesOf(const std::string& user_id) const {
    std::vector<int64_t> ids;
    const json& registrations = member("registrations");
    if (!registrations.is_object()) {
        for (const auto& c : list("courses")) ids.push_back(idOf(c, "crs_id"));
        return ids;
    }
    auto it = registrations.find(user_id);
    // The default stands in for a missing entry and is not added to an existing one: a learner
    // with an empty entry gets no courses.
    if (it == registrations.end()) it = registrations.find("default");
    if (it == registrations.end()) return ids;
    std::set<int64_t> wanted;
    for (const auto& v : *it)
        if (auto id = JsonValue::integer(v)) wanted.insert(*id);
    // Walking the courses instead of the wanted ids gives catalogue order and drops ids without a
    // course: wanted 5, 2, 9 with courses 2 and 5 gives 2, 5.
    for (const auto& c : list("courses"))
        if (wanted.count(idOf(c, "crs_id"))) ids.push_back(idOf(c, "crs_id"));
    return ids;
}

std::string CatalogueRevision::initialData(const std::string& user_id, bool withLessons,
                                           const std::set<int64_t>& favourites) const {
    const std::vector<int64_t> ids = coursesOf(user_id);
    // No lists are sent in this case; the client has to look at code before it reads any.
    if (ids.empty()) return json{{"code", 204}, {"message", "No course registered."}}.dump();
    const std::set<int64_t> courseIds(ids.begin(), ids.end());
    // The records are written out where they are, never copied into a tree of the reply.
    using Rows = std::vector<const json*>;
    auto ofCourses = [&](const char* listName) {
        Rows rows;
        for (const auto& r : list(listName))
            if (courseIds.count(idOf(r, "crs_id"))) rows.push_back(&r);
        return rows;
    };
    // Collects the ids the links name, then scans the list once, so a tag used by two courses
    // appears a single time.
    auto referenced = [&](const char* listName, const Rows& links, const char* key) {
        std::set<int64_t> used;
        for (const json* l : links) used.insert(idOf(*l, key));
        Rows rows;
        for (const auto& r : list(listName))
            if (used.count(idOf(r, key))) rows.push_back(&r);
        return rows;
    };

    const Rows courses = ofCourses("courses");
    const Rows courseTags = ofCourses("course_tag_map");
    const Rows courseCategories = ofCourses("course_categories_map");
    const Rows contentMap = ofCourses("course_content_map");
    // Decides which contents and quizzes are sent. Items of the course map count in both
    // organisations, even though the map itself is left out when lessons are sent.
    std::set<int64_t> items;
    for (const json* m : contentMap) items.insert(idOf(*m, "mc_id"));
    using Texts = std::vector<const std::string*>;
    Rows lessons, tests;
    Texts lessonMap;
    if (withLessons) {
        lessons = ofCourses("lessons");
        std::set<int64_t> lessonIds;
        for (const json* l : lessons) lessonIds.insert(idOf(*l, "lss_id"));
        std::set<int64_t> testIds;
        for (const auto& m : lessonMap_) {
            // A row of an owned lesson is always sent, but only the two known kinds add an item or
            // a test to the reply.
            if (!lessonIds.count(m.a)) continue;
            if (m.b == CTYPE_CONTENT) items.insert(m.c);
            if (m.b == CTYPE_TEST) testIds.insert(m.c);
            lessonMap.push_back(&m.text);
        }
        for (const auto& t : list("tests"))
            if (testIds.count(idOf(t, "tst_id"))) tests.push_back(&t);
    }
    // The map below is walked by mc_id, which need not be catalogue order. All pointers lead into
    // one vector, so sorting them by address restores the order of the list.
    Texts contents;
    for (const auto& [id, index] : contents_)
        if (items.count(id)) contents.push_back(&contentTexts_[index]);
    // In catalogue order, as the list stands.
    std::sort(contents.begin(), contents.end());
    Texts quizzes, choices;
    quizRows(items, quizzes, choices);
    // The small lists are written first, so that the reply's whole size is
    // known before it is put together: one buffer of that size, no doubling.
    auto text = [](const Rows& list) {
        std::string t = "[";
        for (size_t i = 0; i < list.size(); ++i) {
            if (i) t += ',';
            t += list[i]->dump();
        }
        return t + "]";
    };
    // Counts two brackets and a comma after each text, one comma more than is written: three texts
    // of 10 bytes count 35 and take 34.
    auto joined = [](const Texts& list, size_t& length) {
        length += 2;
        for (const std::string* t : list) length += t->size() + 1;
    };
    std::string courseList = "[";
    for (size_t i = 0; i < courses.size(); ++i) {
        // Copied because crs_favorite depends on the learner, while the stored record is shared by
        // all requests.
        json c = *courses[i];
        c["crs_favorite"] = favourites.count(idOf(c, "crs_id")) ? 1 : 0;
        if (i) courseList += ',';
        courseList += c.dump();
    }
    courseList += ']';
    const json& application = member("application");
    // Members in the order of a JSON object's text (by name).
    std::vector<std::pair<const char*, std::string>> small = {
        {"application", application.is_object() ? application.dump() : "{}"},
        {"categories", text(referenced("categories", courseCategories, "crs_cat_id"))},
        {"code", "200"},
        {"course_categories_map", text(courseCategories)},
        {"course_content_map", withLessons ? "" : text(contentMap)},
        {"course_tag_map", text(courseTags)},
        {"courses", std::move(courseList)},
        {"lesson_content_map", ""},  // a text list, below
        {"lessons", withLessons ? text(lessons) : ""},
        {"quiz_choices", ""},
        {"quizs", ""},
        {"tags", text(referenced("tags", courseTags, "tag_id"))},
        {"tests", withLessons ? text(tests) : ""},
        {"zindra_contents", ""},
    };
    // A null pointer leaves the member out. The writing loop walks small, so each name here also
    // needs its row there, which fixes its place in the reply.
    const std::map<std::string, const Texts*> large = {
        {"lesson_content_map", withLessons ? &lessonMap : nullptr},
        {"quiz_choices", &choices},
        {"quizs", &quizzes},
        {"zindra_contents", &contents},
    };
    // Starts with the two braces; each member adds two quotes, a colon and a comma. For code and
    // 200 that is 4 + 4 + 3 = 11. Members left out are counted too, so the sum is an upper bound.
    size_t length = 2;
    for (const auto& [name, value] : small) length += std::strlen(name) + 4 + value.size();
    for (const auto& [name, list] : large)
        if (list) joined(*list, length);

    std::string out = "{";
    out.reserve(length);
    for (const auto& [name, value] : small) {
        auto it = large.find(name);
        const bool isLarge = it != large.end();
        // An empty list has the text [] and is still written; only an empty string or a null
        // pointer means absent.
        if ((isLarge && !it->second) || (!isLarge && value.empty())) continue;  // not a member of this organisation
        // Tests what has been written and not the loop position, since the members before this one
        // may have been skipped.
        if (out.size() > 1) out += ',';
        out += '"';
        out += name;
        out += "\":";
        if (!isLarge) {
            out += value;
            continue;
        }
        out += '[';
        const Texts& list = *it->second;
        for (size_t i = 0; i < list.size(); ++i) {
            if (i) out += ',';
            out += *list[i];
        }
        out += ']';
    }
    out += '}';
    return out;
}

std::optional<json> CatalogueRevision::content(int64_t mc_id) const {
    auto it = contents_.find(mc_id);
    if (it == contents_.end()) return std::nullopt;
    return json::parse(contentTexts_[it->second]);
}

// Quizzes go first because choices are picked by the quiz ids found on the way. Results are
// appended, so callers pass empty vectors.
void CatalogueRevision::quizRows(const std::set<int64_t>& mc_ids, std::vector<const std::string*>& quizzes,
                                 std::vector<const std::string*>& choices) const {
    std::set<int64_t> quizIds;
    for (const auto& q : quizzes_) {
        if (!mc_ids.count(q.b)) continue;
        quizIds.insert(q.a);
        quizzes.push_back(&q.text);
    }
    for (const auto& c : choices_)
        if (quizIds.count(c.a)) choices.push_back(&c.text);
}

json CatalogueRevision::quizzesOf(const std::set<int64_t>& mc_ids) const {
    std::vector<const std::string*> quizzes, choices;
    quizRows(mc_ids, quizzes, choices);
    json q = json::array(), c = json::array();
    for (const std::string* t : quizzes) q.push_back(json::parse(*t));
    for (const std::string* t : choices) c.push_back(json::parse(*t));
    return {{"quizs", std::move(q)}, {"quiz_choices", std::move(c)}};
}

// A known test without questions gives empty arrays, which keeps it apart from an unknown test.
std::optional<json> CatalogueRevision::testQuestions(int64_t tst_id) const {
    bool known = false;
    for (const auto& t : list("tests")) known = known || idOf(t, "tst_id") == tst_id;
    if (!known) return std::nullopt;
    json questions = json::array(), choices = json::array(), attachments = json::array();
    // Each pass needs the ids of the one before: questions by test, choices by question,
    // attachments by choice.
    std::set<int64_t> questionIds, choiceIds;
    for (const auto& q : list("test_questions")) {
        if (idOf(q, "tst_id") != tst_id) continue;
        questionIds.insert(idOf(q, "tq_id"));
        questions.push_back(q);
    }
    for (const auto& c : list("test_choices")) {
        if (!questionIds.count(idOf(c, "tq_id"))) continue;
        choiceIds.insert(idOf(c, "tqc_id"));
        choices.push_back(c);
    }
    for (const auto& a : list("test_choice_attachments"))
        if (choiceIds.count(idOf(a, "tqc_id"))) attachments.push_back(a);
    return json{{"tst_id", tst_id},
                {"questions", std::move(questions)},
                {"choices", std::move(choices)},
                {"choice_attachment", std::move(attachments)}};
}

std::optional<fs::path> CatalogueRevision::safeRelative(const std::string& path) {
    if (path.empty() || path.front() == '/' || path.find('\0') != std::string::npos ||
        path.find('\\') != std::string::npos)
        return std::nullopt;
    fs::path out;
    size_t start = 0;
    // The equals sign matters for a trailing slash: for "a/" the loop runs once more with start 2,
    // finds an empty part and refuses the path.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return std::nullopt;
        out /= part;
        start = end + 1;
    }
    return out;
}

namespace {

// The error_code form does not throw, so a file that cannot be examined counts as missing.
std::optional<fs::path> regularFile(const fs::path& p) {
    std::error_code ec;
    if (fs::is_regular_file(p, ec)) return p;
    return std::nullopt;
}

}  // namespace

std::optional<fs::path> CatalogueRevision::file(const std::string& path) const {
    const auto rel = safeRelative(path);
    if (!rel) return std::nullopt;
    // The first root that has the file wins and hides files of the same path in later roots.
    for (const auto& root : fileRoots_)
        if (auto f = regularFile(root / *rel)) return f;
    return std::nullopt;
}

std::optional<fs::path> CatalogueRevision::findMedia(int64_t mc_id, const std::string& name) const {
    const auto rel = safeRelative(name);
    // A name with a slash, such as a/b.mp4, is refused here even though safeRelative() accepts it,
    // so the lookup stays within the item's folder or common.
    if (!rel || rel->has_parent_path()) return std::nullopt;
    // Both folders of one root are tried before the next root, so a common file of an earlier root
    // beats the item's own file in a later one.
    for (const auto& root : mediaRoots_) {
        if (auto f = regularFile(root / std::to_string(mc_id) / *rel)) return f;
        if (auto f = regularFile(root / "common" / *rel)) return f;
    }
    return std::nullopt;
}

std::optional<fs::path> CatalogueRevision::mediaFile(int64_t mc_id, const std::string& name) const {
    const std::optional<json> item = content(mc_id);
    // The text "null" is treated like an empty name: it stands for no file, even if a field of the
    // item holds it.
    if (!item || name.empty() || name == "null") return std::nullopt;
    for (const auto& field : mediaFields()) {
        const auto it = item->find(field);
        if (it != item->end() && it->is_string() && *it == name) return findMedia(mc_id, name);
    }
    return std::nullopt;
}

}  // namespace ivraserver
