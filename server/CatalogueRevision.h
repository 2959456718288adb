// One revision of ivra-server's catalogue: the complete, checked records of
// every list, the folders its files come from, and the answers built from
// them (the initial data of a learner, the quizzes of some content items, the
// questions of a test, the file behind a media name or a server path).
//
// A revision is made by Catalogue::load and never changes afterwards, so any
// thread may read it. The large lists (content items, quizzes and their
// choices, the lesson content map) are kept as the JSON text of each record
// beside the ids they are found by, a few times smaller than trees of them:
// replies are written from those texts, and a record is parsed only where one
// is looked at.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace ivraserver {

// Content kinds of the lesson content map (`ctype_id`).
inline constexpr int64_t CTYPE_CONTENT = 1;
inline constexpr int64_t CTYPE_TEST = 2;

class CatalogueRevision {
public:
    // The twelve media fields of a content item, in download order.
    static const std::vector<std::string>& mediaFields();

    CatalogueRevision() = default;
    // data: the catalogue object with every list complete and checked;
    // mediaRoots and fileRoots: folders searched in this order.
    CatalogueRevision(int number, nlohmann::json data, std::vector<std::filesystem::path> mediaRoots,
                      std::vector<std::filesystem::path> fileRoots);

    int number() const { return number_; }
    // A list of the catalogue kept as records ("courses", "lessons", "tests",
    // ...); an empty array for an unknown name and for the lists kept as texts.
    const nlohmann::json& list(const std::string& name) const;
    // The records of any list, the ones kept as texts parsed (for checks and
    // tests: a copy), and how many records a list has.
    nlohmann::json records(const std::string& name) const;
    size_t count(const std::string& name) const;
    // An object member ("application", "api_key", "registrations"); null when absent.
    const nlohmann::json& member(const std::string& name) const;

    // The JSON text of a learner's initial data: {"code": 200, courses, tags,
    // ...} with the lists of the lesson organisation (lessons,
    // lesson_content_map, tests) or of the other one (course_content_map),
    // plus "application" (the splash record). {"code": 204, "message": ...}
    // when no course is registered for the learner. favourites: the learner's
    // favourite course ids. Written from the records where they are, so a
    // reply of the largest catalogue costs its text and no tree.
    std::string initialData(const std::string& user_id, bool withLessons, const std::set<int64_t>& favourites) const;
    // The course ids registered for a learner, in catalogue order.
    std::vector<int64_t> coursesOf(const std::string& user_id) const;

    bool hasCourse(int64_t crs_id) const { return courses_.count(crs_id) != 0; }
    bool hasContent(int64_t mc_id) const { return contents_.count(mc_id) != 0; }
    // The content item record (parsed from its text), or none.
    std::optional<nlohmann::json> content(int64_t mc_id) const;
    // True when the content item belongs to the course (through the course's
    // content map or one of its lessons).
    bool inCourse(int64_t crs_id, int64_t mc_id) const;
    // The quizzes of the given items and their choices: {"quizs", "quiz_choices"}.
    nlohmann::json quizzesOf(const std::set<int64_t>& mc_ids) const;
    // {"tst_id", "questions", "choices", "choice_attachment"} of a test, or none.
    std::optional<nlohmann::json> testQuestions(int64_t tst_id) const;

    // The file of a media name of an item: only names the item lists are
    // served, from <root>/<mc_id>/<name> or else <root>/common/<name>.
    std::optional<std::filesystem::path> mediaFile(int64_t mc_id, const std::string& name) const;
    // The file behind a server path ("courses/food.png", "tests/1/q1.png"),
    // found under the file folders; none for a missing file or a path that
    // tries to leave them (absolute, "..", empty parts, NUL or backslash).
    std::optional<std::filesystem::path> file(const std::string& path) const;
    // Media lookup without the check against the item's names (used while loading).
    std::optional<std::filesystem::path> findMedia(int64_t mc_id, const std::string& name) const;

    // A relative path made of plain parts, or none (see file()).
    static std::optional<std::filesystem::path> safeRelative(const std::string& path);

private:
    int number_ = 0;
    nlohmann::json data_ = nlohmann::json::object();
    std::vector<std::filesystem::path> mediaRoots_;
    std::vector<std::filesystem::path> fileRoots_;
    // A record kept as its JSON text, with the whole numbers it is found by.
    struct Compact {
        std::string text;
        int64_t a = 0, b = 0, c = 0;
    };
    // The texts of the quizzes of the given items and of their choices, in catalogue order.
    void quizRows(const std::set<int64_t>& mc_ids, std::vector<const std::string*>& quizzes,
                  std::vector<const std::string*>& choices) const;

    std::map<int64_t, size_t> courses_;   // crs_id -> index in "courses"
    std::map<int64_t, size_t> contents_;  // mc_id -> index in contentTexts_
    std::vector<std::string> contentTexts_;  // zindra_contents
    std::vector<Compact> quizzes_;           // a quiz_id, b mc_id
    std::vector<Compact> choices_;           // a quiz_id
    std::vector<Compact> lessonMap_;         // a lss_id, b ctype_id, c cnt_mod_pk
};

}  // namespace ivraserver
