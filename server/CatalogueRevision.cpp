#include "CatalogueRevision.h"

#include <system_error>

#include "JsonValue.h"

namespace ivraserver {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const json& emptyArray() {
    static const json empty = json::array();
    return empty;
}

const json& nullValue() {
    static const json none;
    return none;
}

int64_t idOf(const json& record, const char* key) { return JsonValue::integer(record.at(key)).value_or(0); }

}  // namespace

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
    const json& courses = list("courses");
    for (size_t i = 0; i < courses.size(); ++i) courses_[idOf(courses[i], "crs_id")] = i;
    const json& contents = list("zindra_contents");
    for (size_t i = 0; i < contents.size(); ++i) contents_[idOf(contents[i], "mc_id")] = i;
}

const json& CatalogueRevision::list(const std::string& name) const {
    auto it = data_.find(name);
    return it != data_.end() && it->is_array() ? *it : emptyArray();
}

const json& CatalogueRevision::member(const std::string& name) const {
    auto it = data_.find(name);
    return it != data_.end() ? *it : nullValue();
}

std::vector<int64_t> CatalogueRevision::coursesOf(const std::string& user_id) const {
    std::vector<int64_t> ids;
    const json& registrations = member("registrations");
    if (!registrations.is_object()) {
        for (const auto& c : list("courses")) ids.push_back(idOf(c, "crs_id"));
        return ids;
    }
    auto it = registrations.find(user_id);
    if (it == registrations.end()) it = registrations.find("default");
    if (it == registrations.end()) return ids;
    std::set<int64_t> wanted;
    for (const auto& v : *it)
        if (auto id = JsonValue::integer(v)) wanted.insert(*id);
    for (const auto& c : list("courses"))
        if (wanted.count(idOf(c, "crs_id"))) ids.push_back(idOf(c, "crs_id"));
    return ids;
}

std::string CatalogueRevision::initialData(const std::string& user_id, bool withLessons,
                                           const std::set<int64_t>& favourites) const {
    const std::vector<int64_t> ids = coursesOf(user_id);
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
    std::set<int64_t> items;
    for (const json* m : contentMap) items.insert(idOf(*m, "mc_id"));
    Rows lessons, lessonMap, tests;
    if (withLessons) {
        lessons = ofCourses("lessons");
        std::set<int64_t> lessonIds;
        for (const json* l : lessons) lessonIds.insert(idOf(*l, "lss_id"));
        std::set<int64_t> testIds;
        for (const auto& m : list("lesson_content_map")) {
            if (!lessonIds.count(idOf(m, "lss_id"))) continue;
            const int64_t kind = idOf(m, "ctype_id");
            if (kind == CTYPE_CONTENT) items.insert(idOf(m, "cnt_mod_pk"));
            if (kind == CTYPE_TEST) testIds.insert(idOf(m, "cnt_mod_pk"));
            lessonMap.push_back(&m);
        }
        for (const auto& t : list("tests"))
            if (testIds.count(idOf(t, "tst_id"))) tests.push_back(&t);
    }
    Rows contents;
    for (const auto& c : list("zindra_contents"))
        if (items.count(idOf(c, "mc_id"))) contents.push_back(&c);
    Rows quizzes, choices;
    quizRows(items, quizzes, choices);

    // Members in the order of a JSON object's text (by name).
    std::string out = "{";
    auto put = [&out](const char* name, const std::string& value) {
        if (out.size() > 1) out += ',';
        out += '"';
        out += name;
        out += "\":";
        out += value;
    };
    auto rows = [&out, &put](const char* name, const Rows& list) {
        put(name, "[");
        for (size_t i = 0; i < list.size(); ++i) {
            if (i) out += ',';
            out += list[i]->dump();
        }
        out += ']';
    };
    const json& application = member("application");
    put("application", application.is_object() ? application.dump() : "{}");
    rows("categories", referenced("categories", courseCategories, "crs_cat_id"));
    put("code", "200");
    rows("course_categories_map", courseCategories);
    if (!withLessons) rows("course_content_map", contentMap);
    rows("course_tag_map", courseTags);
    put("courses", "[");
    for (size_t i = 0; i < courses.size(); ++i) {
        json c = *courses[i];
        c["crs_favorite"] = favourites.count(idOf(c, "crs_id")) ? 1 : 0;
        if (i) out += ',';
        out += c.dump();
    }
    out += ']';
    if (withLessons) {
        rows("lesson_content_map", lessonMap);
        rows("lessons", lessons);
    }
    rows("quiz_choices", choices);
    rows("quizs", quizzes);
    rows("tags", referenced("tags", courseTags, "tag_id"));
    if (withLessons) rows("tests", tests);
    rows("zindra_contents", contents);
    out += '}';
    return out;
}

const json* CatalogueRevision::content(int64_t mc_id) const {
    auto it = contents_.find(mc_id);
    return it == contents_.end() ? nullptr : &list("zindra_contents")[it->second];
}

void CatalogueRevision::quizRows(const std::set<int64_t>& mc_ids, std::vector<const json*>& quizzes,
                                 std::vector<const json*>& choices) const {
    std::set<int64_t> quizIds;
    for (const auto& q : list("quizs")) {
        if (!mc_ids.count(idOf(q, "mc_id"))) continue;
        quizIds.insert(idOf(q, "quiz_id"));
        quizzes.push_back(&q);
    }
    for (const auto& c : list("quiz_choices"))
        if (quizIds.count(idOf(c, "quiz_id"))) choices.push_back(&c);
}

json CatalogueRevision::quizzesOf(const std::set<int64_t>& mc_ids) const {
    std::vector<const json*> quizzes, choices;
    quizRows(mc_ids, quizzes, choices);
    json q = json::array(), c = json::array();
    for (const json* r : quizzes) q.push_back(*r);
    for (const json* r : choices) c.push_back(*r);
    return {{"quizs", std::move(q)}, {"quiz_choices", std::move(c)}};
}

std::optional<json> CatalogueRevision::testQuestions(int64_t tst_id) const {
    bool known = false;
    for (const auto& t : list("tests")) known = known || idOf(t, "tst_id") == tst_id;
    if (!known) return std::nullopt;
    json questions = json::array(), choices = json::array(), attachments = json::array();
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

std::optional<fs::path> regularFile(const fs::path& p) {
    std::error_code ec;
    if (fs::is_regular_file(p, ec)) return p;
    return std::nullopt;
}

}  // namespace

std::optional<fs::path> CatalogueRevision::file(const std::string& path) const {
    const auto rel = safeRelative(path);
    if (!rel) return std::nullopt;
    for (const auto& root : fileRoots_)
        if (auto f = regularFile(root / *rel)) return f;
    return std::nullopt;
}

std::optional<fs::path> CatalogueRevision::findMedia(int64_t mc_id, const std::string& name) const {
    const auto rel = safeRelative(name);
    if (!rel || rel->has_parent_path()) return std::nullopt;
    for (const auto& root : mediaRoots_) {
        if (auto f = regularFile(root / std::to_string(mc_id) / *rel)) return f;
        if (auto f = regularFile(root / "common" / *rel)) return f;
    }
    return std::nullopt;
}

std::optional<fs::path> CatalogueRevision::mediaFile(int64_t mc_id, const std::string& name) const {
    const json* item = content(mc_id);
    if (!item || name.empty() || name == "null") return std::nullopt;
    for (const auto& field : mediaFields()) {
        const auto it = item->find(field);
        if (it != item->end() && it->is_string() && *it == name) return findMedia(mc_id, name);
    }
    return std::nullopt;
}

}  // namespace ivraserver
