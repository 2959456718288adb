/*
 * Holds notices and comments as JSON records in maps ordered by id, and mark-read requests in an
 * array in order of arrival. Records come in from a checked sample file, from a saved state, or
 * one at a time through the add methods. Queries scan a whole map, copy the matching records and
 * sort them by time. The sample skips ids already on the board while load overwrites them, so the
 * saved state wins whichever of the two runs first.
 */
#include "NoticeBoard.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <vector>

#include "Catalogue.h"
#include "CatalogueRevision.h"
#include "JsonValue.h"

namespace ivraserver {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Half a millisecond: times that differ by less are the same time.
constexpr double SAME_TIME = 0.0005;

// A time as JSON: a whole number when it has no fraction.
json timeValue(double t) {
    // 9e15 lies just below 2^53, so a double this size still holds each whole number exactly. 5.0
    // is written as 5, and 5.25 stays as it is.
    if (std::floor(t) == t && std::fabs(t) < 9e15) return static_cast<int64_t>(t);
    return t;
}

// A missing or unreadable time counts as 0. The record must be an object, because value() throws
// on any other JSON type.
double timeOf(const json& record, const char* key) { return JsonValue::number(record.value(key, json(0))); }
// A missing or unreadable id becomes 0. Valid record ids start at 1, so callers can use 0 as "no
// id". An id written as "7" reads as 7.
int64_t idOf(const json& record, const char* key) { return JsonValue::integer(record.value(key, json())).value_or(0); }

// Takes the rows by value so that they can be sorted in place and moved into the result. Records
// with equal times are ordered by their numeric id, which keeps the answer the same from call to
// call.
json byTime(std::vector<json> rows, const char* timeKey, const char* idKey) {
    std::stable_sort(rows.begin(), rows.end(), [&](const json& a, const json& b) {
        const double ta = timeOf(a, timeKey), tb = timeOf(b, timeKey);
        return ta != tb ? ta < tb : idOf(a, idKey) < idOf(b, idKey);
    });
    return json(std::move(rows));
}

// An optional member may be absent or empty, but when present it must be a string; null does not
// pass. A required one must also have at least one character.
bool isText(const json& record, const char* key, bool required) {
    if (!record.contains(key)) return !required;
    const json& v = record[key];
    return v.is_string() && (!required || !v.get_ref<const std::string&>().empty());
}

// Stricter than timeOf: a time written as text is refused here, although timeOf could read it. The
// member is always required.
bool isTime(const json& record, const char* key) {
    if (!record.contains(key)) return false;
    const json& v = record[key];
    return v.is_number() && std::isfinite(v.get<double>()) && v.get<double>() >= 0;
}

// The problems of one sample file, reported together.
struct SampleProblems {
    std::string file;
    std::vector<std::string> lines;

    void add(const std::string& where, const std::string& what) { lines.push_back(file + ": " + where + ": " + what); }
    // Does nothing while the list is empty, so it can be called after each stage of checking.
    // Otherwise one exception carries all the lines collected so far.
    void throwIfAny() const {
        if (lines.empty()) return;
        std::string text = "the notices and comments have " + std::to_string(lines.size()) +
                           (lines.size() == 1 ? " problem:" : " problems:");
        for (const auto& l : lines) text += "\n  " + l;
        throw CatalogueError(text);
    }
};

json readSample(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw CatalogueError(file.string() + ": cannot be read");
    std::stringstream text;
    text << in.rdbuf();
    // The last argument turns parse exceptions off; broken input comes back as a discarded value,
    // which the next line turns into an error naming the file.
    json j = json::parse(text.str(), nullptr, false);
    if (j.is_discarded()) throw CatalogueError(file.string() + ": not valid JSON");
    if (!j.is_object()) throw CatalogueError(file.string() + ": must hold one JSON object");
    return j;
}

}  // namespace

// Looks for a direct link in course_content_map first, and only then for a link through a lesson
// of the course.
bool NoticeBoard::inCourse(const CatalogueRevision& catalogue, int64_t crs_id, int64_t mc_id) {
    for (const auto& row : catalogue.list("course_content_map"))
        if (idOf(row, "crs_id") == crs_id && idOf(row, "mc_id") == mc_id) return true;
    // The lesson ids of the course are gathered first, so that lesson_content_map needs a single
    // pass with a set lookup for each row.
    std::set<int64_t> lessons;
    for (const auto& l : catalogue.list("lessons"))
        if (idOf(l, "crs_id") == crs_id) lessons.insert(idOf(l, "lss_id"));
    // A row counts only when its ctype_id is CTYPE_CONTENT; with another type, an equal cnt_mod_pk
    // does not make it this content item.
    for (const auto& row : catalogue.list("lesson_content_map"))
        if (idOf(row, "ctype_id") == CTYPE_CONTENT && idOf(row, "cnt_mod_pk") == mc_id &&
            lessons.count(idOf(row, "lss_id")))
            return true;
    return false;
}

// Works in two passes: the first checks the whole file and collects problems, the second stores.
// An exception from the checks therefore leaves the board as it was, never half filled.
void NoticeBoard::addSample(const fs::path& file, const CatalogueRevision& catalogue,
                            const std::function<bool(const std::string&)>& hasPicture) {
    // With an error code, exists() does not throw; a path that cannot be examined is treated like
    // a missing file.
    std::error_code ec;
    if (!fs::exists(file, ec)) return;
    const json sample = readSample(file);
    SampleProblems problems{file.filename().string(), {}};
    const json notices = sample.value("notices", json::array());
    const json comments = sample.value("comments", json::array());
    if (!notices.is_array()) problems.add("notices", "must be a list");
    if (!comments.is_array()) problems.add("comments", "must be a list");
    // Stops here when either list is not an array, because the loops below index both of them by
    // position.
    problems.throwIfAny();

    // Builds the label of a record for messages, such as "comments[2] (mrc_id 7)". The position is
    // always given, since the id may be missing or be the very thing that is wrong.
    auto where = [](const char* list, size_t i, const json& r, const char* key) {
        std::string w = std::string(list) + "[" + std::to_string(i) + "]";
        if (r.is_object() && r.contains(key)) w += " (" + std::string(key) + " " + JsonValue::text(r[key]) + ")";
        return w;
    };
    // Ids seen so far in this file, to find duplicates within it. An id that is already on the
    // board is no problem; the second pass skips it.
    std::set<int64_t> noticeIds, commentIds;
    for (size_t i = 0; i < notices.size(); ++i) {
        const json& n = notices[i];
        const std::string w = where("notices", i, n, "mn_id");
        if (!n.is_object()) {
            problems.add(w, "must be an object");
            // The checks below call value(), which throws on anything but an object, so the record
            // is left after this one problem.
            continue;
        }
        const auto id = JsonValue::integer(n.value("mn_id", json()));
        if (!id || *id <= 0)
            problems.add(w, "mn_id must be a whole number above 0");
        else if (!noticeIds.insert(*id).second)
            problems.add(w, "mn_id is used twice");
        // A missing crs_id is looked up as 0, while the message shows the value as the file has
        // it.
        if (!catalogue.hasCourse(idOf(n, "crs_id")))
            problems.add(w, "crs_id " + JsonValue::text(n.value("crs_id", json())) + " is not in courses");
        if (!isText(n, "mn_message", true)) problems.add(w, "mn_message must be a text that is not empty");
        if (!isText(n, "mn_created_by", false)) problems.add(w, "mn_created_by must be a text");
        if (!isTime(n, "mn_created")) problems.add(w, "mn_created must be a number of seconds since 1970");
    }
    for (size_t i = 0; i < comments.size(); ++i) {
        const json& c = comments[i];
        const std::string w = where("comments", i, c, "mrc_id");
        if (!c.is_object()) {
            problems.add(w, "must be an object");
            continue;
        }
        const auto id = JsonValue::integer(c.value("mrc_id", json()));
        if (!id || *id <= 0)
            problems.add(w, "mrc_id must be a whole number above 0");
        else if (!commentIds.insert(*id).second)
            problems.add(w, "mrc_id is used twice");
        if (idOf(c, "user_id") <= 0) problems.add(w, "user_id must be a whole number above 0");
        // The three checks below form a chain, since each makes sense only if the one before it
        // held: the course exists, the content item exists, the item belongs to the course. At
        // most one of them is reported for a comment.
        const int64_t crs = idOf(c, "crs_id"), mc = idOf(c, "mc_id");
        if (!catalogue.hasCourse(crs))
            problems.add(w, "crs_id " + JsonValue::text(c.value("crs_id", json())) + " is not in courses");
        else if (!catalogue.content(mc))
            problems.add(w, "mc_id " + JsonValue::text(c.value("mc_id", json())) + " is not in zindra_contents");
        else if (!inCourse(catalogue, crs, mc))
            problems.add(w, "content item " + std::to_string(mc) + " is not in course " + std::to_string(crs));
        if (!isText(c, "mrc_comment", true)) problems.add(w, "mrc_comment must be a text that is not empty");
        if (!isText(c, "mrc_created_by", false)) problems.add(w, "mrc_created_by must be a text");
        if (!isTime(c, "mrc_created")) problems.add(w, "mrc_created must be a number of seconds since 1970");
        // A missing status means unread. A status that is present but not a whole number gives
        // none and is reported.
        const auto status = JsonValue::integer(c.value("mrc_status", json(0)));
        if (!status || (*status != 0 && *status != 1)) problems.add(w, "mrc_status must be 0 (unread) or 1 (read)");
        if (!isText(c, "mrc_creator_thumbnail", false)) {
            // Reached only when the thumbnail is absent or a string. Reading any other type as a
            // string here would throw a JSON exception instead of adding a problem. An empty text
            // means no picture and is not looked up.
            problems.add(w, "mrc_creator_thumbnail must be a text");
        } else if (const std::string picture = c.value("mrc_creator_thumbnail", ""); !picture.empty()) {
            if (!hasPicture(picture)) problems.add(w, "mrc_creator_thumbnail \"" + picture + "\" is not in pictures/");
        }
    }
    // Last point at which the sample can be refused; the code below relies on the ids, texts and
    // times having passed.
    problems.throwIfAny();

    for (const auto& n : notices) {
        const int64_t id = idOf(n, "mn_id");
        if (notices_.count(id)) continue;
        // The record is rebuilt from known members, so extra members of the file are dropped and
        // ids written as text are stored as integers.
        notices_[id] = {{"mn_id", id},
                        {"crs_id", idOf(n, "crs_id")},
                        {"mn_message", n["mn_message"]},
                        {"mn_created", n["mn_created"]},
                        {"mn_created_by", n.value("mn_created_by", "")}};
    }
    for (const auto& c : comments) {
        const int64_t id = idOf(c, "mrc_id");
        // Keeps a comment already on the board, including a read status set since the sample was
        // first taken in.
        if (comments_.count(id)) continue;
        comments_[id] = {{"mrc_id", id},
                         {"user_id", idOf(c, "user_id")},
                         {"crs_id", idOf(c, "crs_id")},
                         {"mc_id", idOf(c, "mc_id")},
                         {"mrc_comment", c["mrc_comment"]},
                         {"mrc_status", JsonValue::integer(c.value("mrc_status", json(0))).value_or(0)},
                         {"mrc_created", c["mrc_created"]},
                         {"mrc_created_by", c.value("mrc_created_by", "")},
                         {"mrc_creator_thumbnail", c.value("mrc_creator_thumbnail", "")}};
    }
}

std::optional<json> NoticeBoard::notice(int64_t mn_id) const {
    auto it = notices_.find(mn_id);
    if (it == notices_.end()) return std::nullopt;
    return it->second;
}

json NoticeBoard::noticesAfter(const std::set<int64_t>& courses, double after) const {
    std::vector<json> rows;
    // The comparison is strict, so a caller that passes the time of the newest notice it holds
    // does not get that notice again.
    for (const auto& [id, n] : notices_)
        if (courses.count(idOf(n, "crs_id")) && timeOf(n, "mn_created") > after) rows.push_back(n);
    return byTime(std::move(rows), "mn_created", "mn_id");
}

json NoticeBoard::addNotice(int64_t crs_id, const std::string& message, const std::string& created_by,
                            double created) {
    // The map is ordered by id, so its last key is the highest: ids 1, 2 and 5 give 6. Gaps are
    // not filled.
    const int64_t id = notices_.empty() ? 1 : notices_.rbegin()->first + 1;
    // The time is rounded to the millisecond: 12.3456 is stored as 12.346. The caller gets a copy
    // of the stored record, so changing it does not touch the board.
    return notices_[id] = {{"mn_id", id},
                           {"crs_id", crs_id},
                           {"mn_message", message},
                           {"mn_created", timeValue(std::round(created * 1000) / 1000)},
                           {"mn_created_by", created_by}};
}

// All three ids must match, and the time must be strictly later than `after`; addComment spaces
// the times of a triple so that this skips none.
json NoticeBoard::comments(int64_t user_id, int64_t crs_id, int64_t mc_id, double after) const {
    std::vector<json> rows;
    for (const auto& [id, c] : comments_)
        if (idOf(c, "user_id") == user_id && idOf(c, "crs_id") == crs_id && idOf(c, "mc_id") == mc_id &&
            timeOf(c, "mrc_created") > after)
            rows.push_back(c);
    return byTime(std::move(rows), "mrc_created", "mrc_id");
}

json NoticeBoard::addComment(int64_t user_id, int64_t crs_id, int64_t mc_id, const std::string& comment,
                             const std::string& created_by, const std::string& creator_thumbnail, int status,
                             double created) {
    // Goes through all comments of the triple, because the map is ordered by id and the highest id
    // need not have the latest time. If the newest is at 100.5 and `created` is 100, the new
    // comment gets 100.501. The step of 0.001 is the smallest that survives the rounding to
    // milliseconds below.
    for (const auto& [id, c] : comments_)
        if (idOf(c, "user_id") == user_id && idOf(c, "crs_id") == crs_id && idOf(c, "mc_id") == mc_id)
            created = std::max(created, timeOf(c, "mrc_created") + 0.001);
    const int64_t id = comments_.empty() ? 1 : comments_.rbegin()->first + 1;
    return comments_[id] = {{"mrc_id", id},
                            {"user_id", user_id},
                            {"crs_id", crs_id},
                            {"mc_id", mc_id},
                            {"mrc_comment", comment},
                            {"mrc_status", status},
                            {"mrc_created", timeValue(std::round(created * 1000) / 1000)},
                            {"mrc_created_by", created_by},
                            {"mrc_creator_thumbnail", creator_thumbnail}};
}

// Changes the comments of the triple within the span and logs the request. Repeating a request is
// harmless to the comments: they stay read, and the second answer lists no ids.
std::vector<int64_t> NoticeBoard::markRead(int64_t user_id, int64_t crs_id, int64_t mc_id, double first, double last,
                                           double now) {
    std::vector<int64_t> marked;
    for (auto& [id, c] : comments_) {
        if (idOf(c, "user_id") != user_id || idOf(c, "crs_id") != crs_id || idOf(c, "mc_id") != mc_id) continue;
        const double t = timeOf(c, "mrc_created");
        // The tolerance at both ends absorbs small differences in how a fraction is written or
        // stored. With `first` at 100.001, a comment at 100.0006 is included and one at 100 is
        // not, so neighbours a millisecond apart stay distinct.
        if (t < first - SAME_TIME || t > last + SAME_TIME) continue;
        // Must come before the status is set, or no comment would ever count as newly read.
        if (idOf(c, "mrc_status") != 1) marked.push_back(id);
        c["mrc_status"] = 1;
    }
    // Logged even when nothing was marked, with the span as the client sent it, without the
    // tolerance.
    reads_.push_back({{"user_id", user_id},
                      {"crs_id", crs_id},
                      {"mc_id", mc_id},
                      {"first_unread_created", timeValue(first)},
                      {"last_unread_created", timeValue(last)},
                      {"marked", marked},
                      {"received_at", timeValue(now)}});
    return marked;
}

// The map keys are not written, since each record carries its own id; load takes the keys from
// there. Both lists come out in ascending order of id.
json NoticeBoard::toJson() const {
    json notices = json::array(), comments = json::array();
    for (const auto& [id, n] : notices_) notices.push_back(n);
    for (const auto& [id, c] : comments_) comments.push_back(c);
    return {{"notices", notices}, {"comments", comments}, {"reads", reads_}};
}

// Merges into the board instead of clearing it: a record replaces the one with the same id, and
// others stay. Entries that are not objects or have no positive id are passed over.
void NoticeBoard::load(const json& state) {
    if (!state.is_object()) return;
    for (const auto& n : state.value("notices", json::array()))
        if (n.is_object() && idOf(n, "mn_id") > 0) notices_[idOf(n, "mn_id")] = n;
    for (const auto& c : state.value("comments", json::array()))
        if (c.is_object() && idOf(c, "mrc_id") > 0) comments_[idOf(c, "mrc_id")] = c;
    // Unlike the records, the log is replaced as a whole. A state without "reads" yields an empty
    // array here and so empties the log; a value of another type leaves it alone.
    const json reads = state.value("reads", json::array());
    if (reads.is_array()) reads_ = reads;
}

}  // namespace ivraserver
