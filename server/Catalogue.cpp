/*
 * Turns a catalogue folder into one or two checked revisions held in memory. Catalogue::load
 * parses catalogue.json and hands a copy to build, which fills in defaults, checks links and
 * files, and wraps the result in a CatalogueRevision. When a patch is present, applyPatch changes
 * a second copy of the raw JSON, and that copy goes through the same build with the revision 2
 * folders searched first. The table in listShapes drives both the completion of records and the
 * rules for patching. Findings are gathered in a Problems object and thrown together as one
 * CatalogueError.
 */
#include "Catalogue.h"

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <system_error>
#include <vector>

#include "JsonValue.h"

namespace ivraserver {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A field of a list with its default; a null default marks a required whole number.
using Field = std::pair<std::string, json>;

// Describes one list of the catalogue. The key does three jobs: completeLists checks it for
// duplicates, where puts it in messages, and applyPatch finds records by it. A list without a key
// can therefore not be named in a patch.
struct ListShape {
    std::string name;
    std::string key;  // empty for link lists without a key
    std::vector<Field> fields;
};

// completeLists recognises this mark with is_null(), so null cannot serve as the default of an
// optional field.
const json REQUIRED = nullptr;

// Builds the fields of a content item in two parts, the fixed ones and then four for each mode. A
// name in CatalogueRevision::mediaFields must also appear here with a text default, because
// checkFiles reports a media field that holds anything but text.
std::vector<Field> contentFields() {
    std::vector<Field> f = {{"mc_id", REQUIRED},
                            {"mc_title", ""},
                            {"mc_description", ""},
                            {"mc_modified", 0},
                            {"mc_language", 1},
                            {"mc_thumbnail_filename", ""},
                            {"mc_thumbnail_modified", 0},
                            {"mc_video_filename", ""},
                            {"mc_video_modified", 0},
                            {"mc_lesson_video_filename", ""},
                            {"mc_lesson_video_modified", 0},
                            {"mc_enable_leeson_video", 0},
                            {"mc_show_external_link", 0},
                            {"mc_external_link", ""},
                            {"mc_external_link_title", ""},
                            {"mc_external_link_open_behaviour", 1},
                            {"mc_external_link_sorting", ""},
                            {"mc_youtube_video_link", ""},
                            {"mc_youtube_video_show", 0},
                            {"mc_youtube_video_sorting", ""},
                            {"mc_test_show", 0},
                            {"mc_test_sorting", ""},
                            {"mc_file_size", 0},
                            {"mc_expiry_date", 0}};
    // For "lesson" the pass adds mc_subtitle_lesson_filename, mc_subtitle_lesson_modified,
    // mc_lesson_show and mc_lesson_sorting. A new mode also needs its file name field in
    // CatalogueRevision::mediaFields, or its file is neither checked nor counted in mc_file_size.
    for (const char* mode : {"lesson", "listen", "semantics", "pronunciation", "reading", "simulation", "audition",
                             "ivra", "experiment"}) {
        // The std::string makes the + below work, since a literal and a char pointer cannot be
        // added.
        const std::string m = mode;
        f.push_back({"mc_subtitle_" + m + "_filename", ""});
        f.push_back({"mc_subtitle_" + m + "_modified", 0});
        f.push_back({"mc_" + m + "_show", 0});
        f.push_back({"mc_" + m + "_sorting", ""});
    }
    return f;
}

// The table is built on the first call and lives until the program ends, so the pointers that
// shapeOf hands out stay valid. Record fields that are not named here are kept as they are.
const std::vector<ListShape>& listShapes() {
    static const std::vector<ListShape> shapes = {
        {"courses",
         "crs_id",
         {{"crs_id", REQUIRED},
          {"crs_title", ""},
          {"crs_modified", 0},
          {"crs_expiry", 0},
          {"crs_thumbnail", ""},
          {"crs_ordering_number", 0},
          {"crs_description", ""},
          {"sbj_id", 0},
          {"sbj_title", ""},
          {"sbj_description", ""},
          {"crs_recognition_activation", 1},
          {"crs_favorite", 0}}},
        {"tags", "tag_id", {{"tag_id", REQUIRED}, {"tag_title", ""}}},
        {"course_tag_map", "", {{"crs_id", REQUIRED}, {"tag_id", REQUIRED}}},
        {"categories",
         "crs_cat_id",
         {{"crs_cat_id", REQUIRED}, {"crs_cat_title", ""}, {"crs_cat_code", ""}, {"crs_cat_ordering_number", 0}}},
        {"course_categories_map", "", {{"crs_id", REQUIRED}, {"crs_cat_id", REQUIRED}}},
        {"zindra_contents", "mc_id", contentFields()},
        {"course_content_map",
         "cncm_id",
         {{"cncm_id", REQUIRED}, {"crs_id", REQUIRED}, {"mc_id", REQUIRED}, {"cncm_ordering", 0}}},
        {"lessons",
         "lss_id",
         {{"lss_id", REQUIRED},
          {"crs_id", REQUIRED},
          {"lss_title", ""},
          {"lss_description", ""},
          {"lss_ordering", 0},
          {"lss_thumbnail", ""},
          {"lss_modified", 0}}},
        {"lesson_content_map",
         "",
         {{"lss_id", REQUIRED},
          {"lcm_mastery_active", 0},
          {"lcm_ordering", 0},
          {"ctype_id", REQUIRED},
          {"cnt_mod_pk", REQUIRED}}},
        {"quizs",
         "quiz_id",
         {{"quiz_id", REQUIRED}, {"mc_id", REQUIRED}, {"mcqm_ordering", 0}, {"quiz_question", ""}, {"qt_id", 1}}},
        {"quiz_choices", "qc_id", {{"qc_id", REQUIRED}, {"quiz_id", REQUIRED}, {"qc_choice", ""}, {"qc_is_answer", 0}}},
        {"tests",
         "tst_id",
         {{"tst_id", REQUIRED},      {"tst_code", ""},           {"tst_title", ""},      {"tst_description", ""},
          {"tst_start_message", ""}, {"tst_end_message", ""},    {"tst_remark", ""},     {"tst_start_datetime", 0},
          {"tst_end_datetime", 0},   {"tst_question_random", 0}, {"tst_time_limit", 0},  {"tst_allow_reanswer", 0},
          {"tst_allow_skip", 0},     {"tst_is_final", 0},        {"tst_is_midterm", 0},  {"tst_show_answer", 0},
          {"tst_show_grade", 0},     {"tst_show_ans_pass", 0},   {"tst_full_mark", 0},   {"tst_pass_mark", 0},
          {"tst_positive_mark", 0},  {"tst_negative_mark", 0},   {"tst_is_negative", 0}, {"tst_modified", 0},
          {"tst_thumbnail", ""}}},
        {"test_questions",
         "tq_id",
         {{"tq_id", REQUIRED},
          {"tst_id", REQUIRED},
          {"tq_question", ""},
          {"tq_mark", 1},
          {"tq_type", 1},
          {"tq_choice_random", 0},
          {"tq_attachment_url", ""},
          {"tq_attachment_file_type", ""},
          {"tq_speech_url", ""},
          {"tq_sorting", 0},
          {"tq_modified", 0}}},
        {"test_choices",
         "tqc_id",
         {{"tq_id", REQUIRED},
          {"tqc_id", REQUIRED},
          {"tqc_choice", ""},
          {"tqc_answer_set", ""},
          {"tqc_is_answer", 0},
          {"tqc_speech_url", ""},
          {"tqc_sorting", ""},
          {"tqc_modified", 0}}},
        {"test_choice_attachments",
         "tqca_id",
         {{"tqca_id", REQUIRED},
          {"tqc_id", REQUIRED},
          {"tqca_url", ""},
          {"tqca_width", ""},
          {"tqca_height", ""},
          {"tqca_modified", 0}}},
    };
    return shapes;
}

// Gives null for an unknown name. applyPatch tests for that because its names come from the patch,
// while checkLinks and checkFiles dereference the result at once, so the list names in their own
// tables must occur in listShapes.
const ListShape* shapeOf(const std::string& name) {
    for (const auto& s : listShapes())
        if (s.name == name) return &s;
    return nullptr;
}

// Object members of the catalogue besides the lists.
const std::set<std::string>& objectMembers() {
    static const std::set<std::string> names = {"application", "api_key", "registrations"};
    return names;
}

// Reads the whole file into memory before parsing. A file that cannot be opened, broken JSON and a
// top level that is not an object all end in a CatalogueError that names the file.
json readJson(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw CatalogueError(file.string() + ": cannot be read");
    std::stringstream text;
    text << in.rdbuf();
    try {
        json j = json::parse(text.str());
        // This error passes the handler below, which catches parse errors only.
        if (!j.is_object()) throw CatalogueError(file.string() + ": must hold one JSON object");
        return j;
    } catch (const json::parse_error& e) {
        throw CatalogueError(file.string() + ": not valid JSON (" + e.what() + ")");
    }
}

// Gives 0 when the value is not a whole number. When the key is absent, at() throws a JSON
// exception and not a CatalogueError, so the field must be known to exist; completeLists makes
// sure of that for required fields.
int64_t idOf(const json& record, const std::string& key) { return JsonValue::integer(record.at(key)).value_or(0); }

// Names a record by list and position, counted from 0, such as lessons[4], and adds the key in
// brackets when the record has one. The object test stands before the lookup, so a damaged record
// still gets its position.
std::string where(const std::string& list, size_t index, const json& record, const std::string& key) {
    std::string w = list + "[" + std::to_string(index) + "]";
    if (!key.empty() && record.is_object() && record.contains(key))
        w += " (" + key + " " + JsonValue::text(record[key]) + ")";
    return w;
}

// Gathers findings so that one load can report many of them instead of stopping at the first. The
// label in front of each line tells a problem of the first revision from one in the patch or in
// the second revision.
class Problems {
public:
    explicit Problems(std::string label) : label_(std::move(label)) {}
    void add(const std::string& what) { lines_.push_back(label_ + ": " + what); }
    bool empty() const { return lines_.empty(); }
    // Returns quietly while nothing is recorded. With two findings the text starts with "the
    // catalogue has 2 problems:" and each finding follows on an indented line.
    void throwIfAny() const {
        if (lines_.empty()) return;
        std::string text =
            "the catalogue has " + std::to_string(lines_.size()) + (lines_.size() == 1 ? " problem:" : " problems:");
        for (const auto& l : lines_) text += "\n  " + l;
        throw CatalogueError(text);
    }

private:
    std::string label_;
    std::vector<std::string> lines_;
};

// Fills in missing fields, checks required ones and unique keys.
void completeLists(json& data, Problems& problems) {
    // After a run without problems, each list of the table exists as an array of objects whose
    // required fields are whole numbers. checkLinks and checkFiles look up lists and fields
    // without testing for them and rely on this.
    for (const auto& shape : listShapes()) {
        if (!data.contains(shape.name)) data[shape.name] = json::array();
        json& rows = data[shape.name];
        if (!rows.is_array()) {
            problems.add(shape.name + " must be a list");
            // The empty list only leaves the right type behind; the recorded problem already makes
            // build throw.
            rows = json::array();
            continue;
        }
        std::set<int64_t> keys;
        for (size_t i = 0; i < rows.size(); ++i) {
            json& r = rows[i];
            if (!r.is_object()) {
                problems.add(shape.name + "[" + std::to_string(i) + "] must be an object");
                continue;
            }
            for (const auto& [name, def] : shape.fields) {
                // A required field is written back as the number that JsonValue::integer read from
                // it, so later code finds a plain JSON number whatever form was accepted.
                if (def.is_null()) {
                    if (!r.contains(name) || !JsonValue::integer(r[name]))
                        problems.add(where(shape.name, i, r, shape.key) + ": " + name + " must be a whole number");
                    else
                        r[name] = *JsonValue::integer(r[name]);
                } else if (!r.contains(name) || r[name].is_null()) {
                    // An explicit null counts as missing too. A value that is present is kept
                    // whatever its type, which is why checkFiles tests for text before it uses a
                    // file name.
                    r[name] = def;
                }
            }
            // insert reports false when the id was there before, so with ids 5, 8, 5 only the
            // third record is reported. The earlier conditions keep idOf away from a missing key,
            // and a record whose key is no whole number is not counted as a duplicate as well.
            if (!shape.key.empty() && r.contains(shape.key) && JsonValue::integer(r[shape.key]) &&
                !keys.insert(idOf(r, shape.key)).second)
                problems.add(where(shape.name, i, r, shape.key) + ": " + shape.key + " is used twice");
        }
    }
    // These members are optional, so only those present are tested. A null is not an object and is
    // reported.
    for (auto it = data.begin(); it != data.end(); ++it) {
        if (objectMembers().count(it.key()) && !it->is_object()) problems.add(it.key() + " must be an object");
    }
}

// Looking up an absent member of a const object is undefined in the JSON library, so the list must
// be one that completeLists has created.
std::set<int64_t> keysOf(const json& data, const std::string& list, const std::string& key) {
    std::set<int64_t> keys;
    for (const auto& r : data[list]) keys.insert(idOf(r, key));
    return keys;
}

void checkLinks(const json& data, Problems& problems) {
    struct Link {
        std::string list, field, target, targetKey;
    };
    // Each row says that the field must hold the targetKey of some record in target. cnt_mod_pk of
    // lesson_content_map is left out because its target depends on ctype_id; it has its own loop
    // below.
    const std::vector<Link> links = {
        {"course_tag_map", "crs_id", "courses", "crs_id"},
        {"course_tag_map", "tag_id", "tags", "tag_id"},
        {"course_categories_map", "crs_id", "courses", "crs_id"},
        {"course_categories_map", "crs_cat_id", "categories", "crs_cat_id"},
        {"course_content_map", "crs_id", "courses", "crs_id"},
        {"course_content_map", "mc_id", "zindra_contents", "mc_id"},
        {"lessons", "crs_id", "courses", "crs_id"},
        {"lesson_content_map", "lss_id", "lessons", "lss_id"},
        {"quizs", "mc_id", "zindra_contents", "mc_id"},
        {"quiz_choices", "quiz_id", "quizs", "quiz_id"},
        {"test_questions", "tst_id", "tests", "tst_id"},
        {"test_choices", "tq_id", "test_questions", "tq_id"},
        {"test_choice_attachments", "tqc_id", "test_choices", "tqc_id"},
    };
    for (const auto& l : links) {
        // The ids are collected once per link, so each row costs one set lookup. With courses 1
        // and 2, a lesson whose crs_id is 9 is reported as "crs_id 9 is not in courses".
        const auto targets = keysOf(data, l.target, l.targetKey);
        const json& rows = data[l.list];
        for (size_t i = 0; i < rows.size(); ++i)
            if (!targets.count(idOf(rows[i], l.field)))
                problems.add(where(l.list, i, rows[i], shapeOf(l.list)->key) + ": " + l.field + " " +
                             std::to_string(idOf(rows[i], l.field)) + " is not in " + l.target);
    }
    const auto contents = keysOf(data, "zindra_contents", "mc_id");
    const auto tests = keysOf(data, "tests", "tst_id");
    const json& lessonMap = data["lesson_content_map"];
    // ctype_id decides which list cnt_mod_pk points into, so 7 can mean content item 7 in one row
    // and test 7 in the next. When ctype_id is neither kind there is no list to search, and the
    // kind itself is reported.
    for (size_t i = 0; i < lessonMap.size(); ++i) {
        const int64_t kind = idOf(lessonMap[i], "ctype_id");
        const int64_t pk = idOf(lessonMap[i], "cnt_mod_pk");
        const std::string w = where("lesson_content_map", i, lessonMap[i], "");
        if (kind == CTYPE_CONTENT && !contents.count(pk))
            problems.add(w + ": cnt_mod_pk " + std::to_string(pk) + " is not in zindra_contents");
        else if (kind == CTYPE_TEST && !tests.count(pk))
            problems.add(w + ": cnt_mod_pk " + std::to_string(pk) + " is not in tests");
        else if (kind != CTYPE_CONTENT && kind != CTYPE_TEST)
            problems.add(w + ": ctype_id must be 1 (content item) or 2 (test)");
    }
    if (data.contains("registrations") && data["registrations"].is_object()) {
        const auto courses = keysOf(data, "courses", "crs_id");
        // Each entry is checked alike, including "default", which coursesOf uses for users without
        // an entry of their own.
        for (const auto& [user, ids] : data["registrations"].items()) {
            if (!ids.is_array()) {
                problems.add("registrations[\"" + user + "\"] must be a list of course ids");
                continue;
            }
            // The whole-number test comes first because reading an empty optional is undefined.
            for (const auto& id : ids)
                if (!JsonValue::integer(id) || !courses.count(*JsonValue::integer(id)))
                    problems.add("registrations[\"" + user + "\"]: course " + JsonValue::text(id) +
                                 " is not in courses");
        }
    }
    // accounts is not in listShapes, so it gets no defaults and its form is checked here by hand.
    // A missing user_email reads as null through value() and fails the text test. The object test
    // has to come first, as value() throws on anything else.
    if (data.contains("accounts")) {
        const json& accounts = data["accounts"];
        if (!accounts.is_array()) {
            problems.add("accounts must be a list");
        } else {
            for (size_t i = 0; i < accounts.size(); ++i)
                if (!accounts[i].is_object() || !accounts[i].contains("user_id") ||
                    !JsonValue::integer(accounts[i]["user_id"]) || !accounts[i].value("user_email", json()).is_string())
                    problems.add("accounts[" + std::to_string(i) + "] needs a whole-number user_id and a user_email");
        }
    }
}

// Checks that every named file exists and sums the media sizes into mc_file_size.
void checkFiles(json& data, const CatalogueRevision& probe, const std::string& mediaHint, Problems& problems) {
    json& contents = data["zindra_contents"];
    for (size_t i = 0; i < contents.size(); ++i) {
        json& c = contents[i];
        const int64_t id = idOf(c, "mc_id");
        uintmax_t size = 0;
        for (const auto& field : CatalogueRevision::mediaFields()) {
            const json& v = c[field];
            if (!v.is_string()) {
                problems.add(where("zindra_contents", i, c, "mc_id") + ": " + field + " must be a text");
                continue;
            }
            const std::string name = v.get<std::string>();
            // The text "null" stands for no file, just like an empty name; mediaFile refuses the
            // same two.
            if (name.empty() || name == "null") continue;
            // mediaFile ends in this same lookup, so the check follows the folder order that the
            // finished revision uses.
            const auto f = probe.findMedia(id, name);
            std::error_code ec;
            if (!f) {
                problems.add(where("zindra_contents", i, c, "mc_id") + ": " + field + " \"" + name + "\" is not in " +
                             mediaHint + std::to_string(id) + "/ or " + mediaHint + "common/");
            } else {
                size += fs::file_size(*f, ec);
            }
        }
        // A number given in the JSON is overwritten. A 200 byte thumbnail and a 5000 byte video
        // give 5200, and a file named by two fields of the item counts twice.
        c["mc_file_size"] = static_cast<int64_t>(size);
    }
    struct PathField {
        std::string list, field;
    };
    // These fields hold paths below the file roots and not names in an item's media folder, so
    // they go through probe.file and add nothing to mc_file_size.
    const std::vector<PathField> paths = {
        {"courses", "crs_thumbnail"},
        {"lessons", "lss_thumbnail"},
        {"tests", "tst_thumbnail"},
        {"test_questions", "tq_attachment_url"},
        {"test_questions", "tq_speech_url"},
        {"test_choices", "tqc_speech_url"},
        {"test_choice_attachments", "tqca_url"},
    };
    for (const auto& p : paths) {
        const json& rows = data[p.list];
        for (size_t i = 0; i < rows.size(); ++i) {
            const json& v = rows[i][p.field];
            // The field may hold something other than text, and get<std::string>() would throw on
            // it.
            const std::string path = v.is_string() ? v.get<std::string>() : JsonValue::text(v);
            if (path.empty() || path == "null") continue;
            if (!probe.file(path))
                problems.add(where(p.list, i, rows[i], shapeOf(p.list)->key) + ": " + p.field + " \"" + path +
                             "\" is not under files/");
        }
    }
    if (data.contains("application") && data["application"].is_object()) {
        json& app = data["application"];
        for (const char* f : {"ap_splash_screen", "ap_logo_splash_screen", "ap_splash_screen_modified",
                              "ap_logo_splash_screen_modified"}) {
            // Once application exists, these four members end up as text, so get<std::string>()
            // below does not throw. Only the two that name a file are looked up on disk.
            if (!app.contains(f) || app[f].is_null()) app[f] = "";
            if (!app[f].is_string()) app[f] = JsonValue::text(app[f]);
        }
        for (const char* f : {"ap_splash_screen", "ap_logo_splash_screen"}) {
            const std::string path = app[f].get<std::string>();
            if (!path.empty() && !probe.file(path))
                problems.add(std::string("application: ") + f + " \"" + path + "\" is not under files/");
        }
    }
}

// Takes the data by value, because the steps fill it in before it moves into the revision.
CatalogueRevision build(int number, json data, std::vector<fs::path> mediaRoots, std::vector<fs::path> fileRoots,
                        const std::string& label) {
    Problems problems(label);
    completeLists(data, problems);
    // The later checks would throw on a missing field or a row that is no object, so errors of
    // form have to stop the load here. Link and file problems are then gathered together and
    // thrown at the end.
    problems.throwIfAny();
    checkLinks(data, problems);
    // The probe has folders but no records, which is enough because findMedia and file do not look
    // into the data. The roots are copied here since the moves below still need them.
    const CatalogueRevision probe(number, json::object(), mediaRoots, fileRoots);
    checkFiles(data, probe, number == 2 ? "revision2/media/ or media/" : "media/", problems);
    problems.throwIfAny();
    return CatalogueRevision(number, std::move(data), std::move(mediaRoots), std::move(fileRoots));
}

// Removes the records that name a withdrawn content item.
void removeContentLinks(json& data, int64_t mc_id) {
    // Rebuilds a list from the rows that pred does not match; rows that are no objects are kept.
    // The test must run before the move, which empties the row.
    auto drop = [&](const char* list, auto&& pred) {
        if (!data.contains(list) || !data[list].is_array()) return;
        json kept = json::array();
        for (auto& r : data[list])
            if (!(r.is_object() && pred(r))) kept.push_back(std::move(r));
        data[list] = std::move(kept);
    };
    // A value that is no whole number gives an empty optional, which does not equal v, so the row
    // does not match.
    auto is = [](const json& r, const char* key, int64_t v) {
        return r.contains(key) && JsonValue::integer(r[key]) == v;
    };
    // The quiz ids must be collected before quizs is filtered. quiz_choices names only quiz_id, so
    // once the quizzes are gone nothing ties a choice to the item.
    std::set<int64_t> quizzes;
    if (data.contains("quizs") && data["quizs"].is_array())
        for (const auto& q : data["quizs"])
            if (q.is_object() && is(q, "mc_id", mc_id) && q.contains("quiz_id"))
                quizzes.insert(JsonValue::integer(q["quiz_id"]).value_or(0));
    drop("course_content_map", [&](const json& r) { return is(r, "mc_id", mc_id); });
    // cnt_mod_pk alone is not enough: when item 7 is withdrawn, a row for test 7 has to stay.
    drop("lesson_content_map",
         [&](const json& r) { return is(r, "ctype_id", CTYPE_CONTENT) && is(r, "cnt_mod_pk", mc_id); });
    drop("quizs", [&](const json& r) { return is(r, "mc_id", mc_id); });
    drop("quiz_choices", [&](const json& r) {
        return r.contains("quiz_id") && quizzes.count(JsonValue::integer(r["quiz_id"]).value_or(0));
    });
}

// Works on its own copy, so the caller's base stays unchanged. Updates run before removals, so a
// record added by the one can be dropped by the other. The result still lacks defaults and has
// unchecked links until it goes through build.
json applyPatch(json data, const json& patch, Problems& problems) {
    if (patch.contains("update")) {
        if (!patch["update"].is_object()) problems.add("update must be an object");
        // The copy needs a name because items() only refers to its object; a temporary would be
        // gone while the loop still runs.
        const json updates = patch.value("update", json::object());
        for (const auto& [name, changes] : updates.items()) {
            if (objectMembers().count(name)) {
                if (!changes.is_object()) {
                    problems.add("update." + name + " must be an object");
                    continue;
                }
                if (!data.contains(name) || !data[name].is_object()) data[name] = json::object();
                // A merge patch deletes members set to null and replaces arrays whole. A new
                // course list for one user in registrations thus replaces the old one and leaves
                // other users alone.
                data[name].merge_patch(changes);
                continue;
            }
            const ListShape* shape = shapeOf(name);
            if (!shape || shape->key.empty()) {
                problems.add("update." + name + ": not a list with a key");
                continue;
            }
            if (!data.contains(name)) data[name] = json::array();
            for (const auto& change : changes) {
                if (!change.is_object() || !change.contains(shape->key) || !JsonValue::integer(change[shape->key])) {
                    problems.add("update." + name + ": every change needs its " + shape->key);
                    continue;
                }
                const int64_t key = *JsonValue::integer(change[shape->key]);
                bool found = false;
                for (auto& r : data[name]) {
                    if (r.is_object() && r.contains(shape->key) && JsonValue::integer(r[shape->key]) == key) {
                        // A field set to null is deleted here and gets its default back in
                        // completeLists; a required one ends as a problem there.
                        r.merge_patch(change);
                        found = true;
                    }
                }
                // The new record may be partial, as completeLists fills in its optional fields. A
                // later change with the same key finds it and merges into it.
                if (!found) data[name].push_back(change);
            }
        }
    }
    if (patch.contains("remove")) {
        if (!patch["remove"].is_object()) problems.add("remove must be an object");
        const json removals = patch.value("remove", json::object());
        for (const auto& [name, keys] : removals.items()) {
            const ListShape* shape = shapeOf(name);
            if (!shape || shape->key.empty() || !keys.is_array()) {
                problems.add("remove." + name + ": must be a list of " + (shape ? shape->key : "keys") +
                             " of a keyed list");
                continue;
            }
            for (const auto& k : keys) {
                const auto key = JsonValue::integer(k);
                // The list is rebuilt once per key: ids 1, 2, 3 and key 2 leave 1 and 3. A key
                // listed twice is reported the second time, since its record has already gone.
                json kept = json::array();
                bool found = false;
                // If the base leaves the list out, data[name] is null here, the loop runs zero
                // times and the assignment below makes it an empty array.
                for (auto& r : data[name]) {
                    if (key && r.is_object() && r.contains(shape->key) && JsonValue::integer(r[shape->key]) == key)
                        found = true;
                    else
                        kept.push_back(std::move(r));
                }
                data[name] = std::move(kept);
                // Only content items take their links with them. Rows that point to a removed
                // record of another list stay and are reported by checkLinks.
                if (!found)
                    problems.add("remove." + name + ": " + JsonValue::text(k) + " is not in the first revision");
                else if (name == "zindra_contents")
                    removeContentLinks(data, *key);
            }
        }
    }
    return data;
}

}  // namespace

Catalogue Catalogue::load(const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        throw CatalogueError("the catalogue folder " + folder.string() + " does not exist");
    Catalogue c;
    c.folder_ = folder;
    // base is kept as it was read, because the patch applies to the file as written and not to the
    // completed first revision. Defaults and file sizes are worked out anew for each revision.
    const json base = readJson(folder / "catalogue.json");
    c.first_ = build(1, base, {folder / "media"}, {folder / "files"}, "catalogue.json");
    const fs::path patchFile = folder / "revision2" / "patch.json";
    if (fs::exists(patchFile, ec)) {
        Problems problems("revision2/patch.json");
        json second = applyPatch(base, readJson(patchFile), problems);
        // Patch problems stop the load here, before a partly changed copy reaches build.
        problems.throwIfAny();
        // The revision 2 folders come first, so a file there takes the place of an older one of
        // the same name, while unchanged files are still found in the first revision's folders.
        c.second_ = build(2, std::move(second), {folder / "revision2" / "media", folder / "media"},
                          {folder / "revision2" / "files", folder / "files"}, "revision 2");
        c.hasSecond_ = true;
    }
    return c;
}

}  // namespace ivraserver
