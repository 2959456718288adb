/*
 * Stores notices, comments and mark-read requests as JSON texts in three tables, with the ids and
 * times copied into columns of their own for lookup and order. Queries hand back the stored JSON,
 * and notices and comments are written through putNotice and putComment, which derive the columns
 * from the record so that the two agree. Their replace flag decides who wins on an id already
 * present: the sample gives way, while loaded state and changed comments overwrite. A new id or
 * time is worked out inside the same write call that inserts the record.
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
    // Below 9e15 a double holds whole numbers exactly and the cast cannot overflow. 5.0 becomes 5,
    // 5.25 stays as it is, and an infinity fails the second test.
    if (std::floor(t) == t && std::fabs(t) < 9e15) return static_cast<int64_t>(t);
    return t;
}

// A missing member reads as 0. The record must be a JSON object, since value() throws on any other
// type; the same holds for idOf.
double timeOf(const json& record, const char* key) { return JsonValue::number(record.value(key, json(0))); }
// Missing, null and unreadable ids all become 0, so callers that need a real id test for a value
// above 0.
int64_t idOf(const json& record, const char* key) { return JsonValue::integer(record.value(key, json())).value_or(0); }

// `required` governs two things: without it the member may be missing and may also be empty. A
// value of another type fails either way.
bool isText(const json& record, const char* key, bool required) {
    if (!record.contains(key)) return !required;
    const json& v = record[key];
    return v.is_string() && (!required || !v.get_ref<const std::string&>().empty());
}

// Stricter than timeOf: a text such as "5" is refused here, because addSample copies the time into
// the record unchanged. Zero is accepted.
bool isTime(const json& record, const char* key) {
    if (!record.contains(key)) return false;
    const json& v = record[key];
    return v.is_number() && std::isfinite(v.get<double>()) && v.get<double>() >= 0;
}

// The problems of one sample file, reported together.
struct SampleProblems {
    std::string file;
    std::vector<std::string> lines;

    // Builds lines such as "notices.json: notices[0] (mn_id 7): mn_id is used twice".
    void add(const std::string& where, const std::string& what) { lines.push_back(file + ": " + where + ": " + what); }
    // Does nothing while the list is empty, so it can serve as a checkpoint after each stage of
    // checking.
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
    // With exceptions switched off, a syntax error gives a discarded value, which becomes a
    // CatalogueError naming the file. An empty file ends here too.
    json j = json::parse(text.str(), nullptr, false);
    if (j.is_discarded()) throw CatalogueError(file.string() + ": not valid JSON");
    if (!j.is_object()) throw CatalogueError(file.string() + ": must hold one JSON object");
    return j;
}

// With replace false, a notice whose mn_id is already stored keeps its old row and no error is
// raised.
void putNotice(SqlConnection& c, const json& n, bool replace) {
    SqlConnection::Query q(c, replace ? "INSERT OR REPLACE INTO notices (mn_id, crs_id, created, record) VALUES (?1, ?2, ?3, ?4)"
                                      : "INSERT OR IGNORE INTO notices (mn_id, crs_id, created, record) VALUES (?1, ?2, ?3, ?4)");
    q.bind(1, idOf(n, "mn_id")).bind(2, idOf(n, "crs_id")).bind(3, timeOf(n, "mn_created")).bind(4, n.dump()).run();
}

void putComment(SqlConnection& c, const json& m, bool replace) {
    SqlConnection::Query q(
        c, replace ? "INSERT OR REPLACE INTO comments (mrc_id, user_id, crs_id, mc_id, created, record) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6)"
                   : "INSERT OR IGNORE INTO comments (mrc_id, user_id, crs_id, mc_id, created, record) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    // mrc_status gets no column here; it lives in the record text alone, so changing it means
    // writing the whole record again, as markRead does.
    q.bind(1, idOf(m, "mrc_id"))
        .bind(2, idOf(m, "user_id"))
        .bind(3, idOf(m, "crs_id"))
        .bind(4, idOf(m, "mc_id"))
        .bind(5, timeOf(m, "mrc_created"))
        .bind(6, m.dump())
        .run();
}

// The records (column 0) of a query, in its order.
json records(SqlConnection::Query& q) {
    // Starts as an array so that a query without rows gives [] and not null.
    json out = json::array();
    while (q.step()) out.push_back(json::parse(q.text(0), nullptr, false));
    return out;
}

}  // namespace

bool NoticeBoard::inCourse(const CatalogueRevision& catalogue, int64_t crs_id, int64_t mc_id) {
    return catalogue.inCourse(crs_id, mc_id);
}

// Works in stages: the two lists, then every record, then one write. Nothing is stored until the
// last throwIfAny has passed, so one bad record keeps the whole sample out.
void NoticeBoard::addSample(const fs::path& file, const CatalogueRevision& catalogue,
                            const std::function<bool(const std::string&)>& hasPicture) {
    std::error_code ec;
    // The error_code form does not throw; a path that cannot be examined is treated like a missing
    // file.
    if (!fs::exists(file, ec)) return;
    const json sample = readSample(file);
    SampleProblems problems{file.filename().string(), {}};
    // A missing list counts as empty, but one that is present with another type, null included, is
    // reported below.
    const json notices = sample.value("notices", json::array());
    const json comments = sample.value("comments", json::array());
    if (!notices.is_array()) problems.add("notices", "must be a list");
    if (!comments.is_array()) problems.add("comments", "must be a list");
    // Must come before the loops, which index both values as arrays.
    problems.throwIfAny();

    auto where = [](const char* list, size_t i, const json& r, const char* key) {
        std::string w = std::string(list) + "[" + std::to_string(i) + "]";
        if (r.is_object() && r.contains(key)) w += " (" + std::string(key) + " " + JsonValue::text(r[key]) + ")";
        return w;
    };
    // These find repeats within the file. An id that is already on the board is no problem; its
    // record is passed over when written.
    std::set<int64_t> noticeIds, commentIds;
    for (size_t i = 0; i < notices.size(); ++i) {
        const json& n = notices[i];
        const std::string w = where("notices", i, n, "mn_id");
        // The checks below call value(), which throws on anything but an object, so the record is
        // left after this one problem.
        if (!n.is_object()) {
            problems.add(w, "must be an object");
            continue;
        }
        // The parsed number is what goes into the set, so "7" and 7 in two records count as the
        // same id.
        const auto id = JsonValue::integer(n.value("mn_id", json()));
        if (!id || *id <= 0)
            problems.add(w, "mn_id must be a whole number above 0");
        else if (!noticeIds.insert(*id).second)
            problems.add(w, "mn_id is used twice");
        // A missing crs_id is looked up as 0 and shown as null in the message.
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
        const int64_t crs = idOf(c, "crs_id"), mc = idOf(c, "mc_id");
        // The chain reports the first cause alone: membership is asked about only when both the
        // course and the content item are known.
        if (!catalogue.hasCourse(crs))
            problems.add(w, "crs_id " + JsonValue::text(c.value("crs_id", json())) + " is not in courses");
        else if (!catalogue.hasContent(mc))
            problems.add(w, "mc_id " + JsonValue::text(c.value("mc_id", json())) + " is not in zindra_contents");
        else if (!inCourse(catalogue, crs, mc))
            problems.add(w, "content item " + std::to_string(mc) + " is not in course " + std::to_string(crs));
        if (!isText(c, "mrc_comment", true)) problems.add(w, "mrc_comment must be a text that is not empty");
        if (!isText(c, "mrc_created_by", false)) problems.add(w, "mrc_created_by must be a text");
        if (!isTime(c, "mrc_created")) problems.add(w, "mrc_created must be a number of seconds since 1970");
        // A missing status means unread. A text "1" passes as well and is stored as the number 1.
        const auto status = JsonValue::integer(c.value("mrc_status", json(0)));
        if (!status || (*status != 0 && *status != 1)) problems.add(w, "mrc_status must be 0 (unread) or 1 (read)");
        // The type is settled first because value() with a text default throws on a member of
        // another type. An empty name means no picture and is not looked up.
        if (!isText(c, "mrc_creator_thumbnail", false)) {
            problems.add(w, "mrc_creator_thumbnail must be a text");
        } else if (const std::string picture = c.value("mrc_creator_thumbnail", ""); !picture.empty()) {
            if (!hasPicture(picture)) problems.add(w, "mrc_creator_thumbnail \"" + picture + "\" is not in pictures/");
        }
    }
    problems.throwIfAny();

    db_.write([&](SqlConnection& c) {
        // Each record is rebuilt from the known members: others in the file are dropped, ids
        // become numbers, and a missing author becomes an empty text.
        for (const auto& n : notices)
            putNotice(c,
                      {{"mn_id", idOf(n, "mn_id")},
                       {"crs_id", idOf(n, "crs_id")},
                       {"mn_message", n["mn_message"]},
                       {"mn_created", n["mn_created"]},
                       {"mn_created_by", n.value("mn_created_by", "")}},
                      false);
        for (const auto& m : comments)
            putComment(c,
                       {{"mrc_id", idOf(m, "mrc_id")},
                        {"user_id", idOf(m, "user_id")},
                        {"crs_id", idOf(m, "crs_id")},
                        {"mc_id", idOf(m, "mc_id")},
                        {"mrc_comment", m["mrc_comment"]},
                        {"mrc_status", JsonValue::integer(m.value("mrc_status", json(0))).value_or(0)},
                        {"mrc_created", m["mrc_created"]},
                        {"mrc_created_by", m.value("mrc_created_by", "")},
                        {"mrc_creator_thumbnail", m.value("mrc_creator_thumbnail", "")}},
                       false);
    });
}

std::optional<json> NoticeBoard::notice(int64_t mn_id) {
    // The return type is spelled out because nullopt and json would otherwise deduce two different
    // types.
    return db_.read([&](SqlConnection& c) -> std::optional<json> {
        SqlConnection::Query q(c, "SELECT record FROM notices WHERE mn_id = ?1");
        if (!q.bind(1, mn_id).step()) return std::nullopt;
        return json::parse(q.text(0), nullptr, false);
    });
}

json NoticeBoard::noticesAfter(const std::set<int64_t>& courses, double after) {
    return db_.read([&](SqlConnection& c) {
        // mn_id settles the order of notices with equal times.
        SqlConnection::Query q(c, "SELECT record FROM notices WHERE crs_id IN (SELECT value FROM json_each(?1)) "
                                  "AND created > ?2 ORDER BY created, mn_id");
        // The whole set travels as one parameter: courses 3 and 5 are bound as "[3,5]", and an
        // empty set as "[]", which matches nothing.
        q.bind(1, json(courses).dump()).bind(2, after);
        return records(q);
    });
}

json NoticeBoard::addNotice(int64_t crs_id, const std::string& message, const std::string& created_by,
                            double created) {
    return db_.write([&](SqlConnection& c) {
        // The first notice on an empty board gets 0 + 1 = 1.
        SqlConnection::Query next(c, "SELECT coalesce(max(mn_id), 0) + 1 FROM notices");
        next.step();
        // The time is rounded to the millisecond: 1.23456 becomes 1235 / 1000 = 1.235. The caller
        // gets this stored form back, with the id and time that later queries show.
        const json notice = {{"mn_id", next.integer(0)},
                             {"crs_id", crs_id},
                             {"mn_message", message},
                             {"mn_created", timeValue(std::round(created * 1000) / 1000)},
                             {"mn_created_by", created_by}};
        putNotice(c, notice, true);
        return notice;
    });
}

json NoticeBoard::comments(int64_t user_id, int64_t crs_id, int64_t mc_id, double after) {
    return db_.read([&](SqlConnection& c) {
        SqlConnection::Query q(c, "SELECT record FROM comments WHERE user_id = ?1 AND crs_id = ?2 AND mc_id = ?3 "
                                  "AND created > ?4 ORDER BY created, mrc_id");
        q.bind(1, user_id).bind(2, crs_id).bind(3, mc_id).bind(4, after);
        return records(q);
    });
}

json NoticeBoard::addComment(int64_t user_id, int64_t crs_id, int64_t mc_id, const std::string& comment,
                             const std::string& created_by, const std::string& creator_thumbnail, int status,
                             double created) {
    return db_.write([&](SqlConnection& c) {
        // max() over no rows still gives one row, holding NULL; the isNull test below covers the
        // first comment of a triple.
        SqlConnection::Query newest(c, "SELECT max(created) FROM comments WHERE user_id = ?1 AND crs_id = ?2 AND mc_id = ?3");
        newest.bind(1, user_id).bind(2, crs_id).bind(3, mc_id).step();
        // With the newest at 100.5 and `created` at 100.2, the comment gets 100.501. The step
        // equals the rounding unit used below, so rounding does not fold it back onto the older
        // time.
        if (!newest.isNull(0)) created = std::max(created, newest.real(0) + 0.001);
        // Counts over all comments, not just this triple, since mrc_id is unique on the whole
        // board.
        SqlConnection::Query next(c, "SELECT coalesce(max(mrc_id), 0) + 1 FROM comments");
        next.step();
        const json added = {{"mrc_id", next.integer(0)},
                            {"user_id", user_id},
                            {"crs_id", crs_id},
                            {"mc_id", mc_id},
                            {"mrc_comment", comment},
                            {"mrc_status", status},
                            {"mrc_created", timeValue(std::round(created * 1000) / 1000)},
                            {"mrc_created_by", created_by},
                            {"mrc_creator_thumbnail", creator_thumbnail}};
        putComment(c, added, true);
        return added;
    });
}

std::vector<int64_t> NoticeBoard::markRead(int64_t user_id, int64_t crs_id, int64_t mc_id, double first, double last,
                                           double now) {
    return db_.write([&](SqlConnection& c) {
        std::vector<int64_t> marked;
        std::vector<json> changed;
        {
            // The inner block ends this SELECT before any row is rewritten, so the query does not
            // walk over rows that are being replaced.
            SqlConnection::Query q(c, "SELECT record FROM comments WHERE user_id = ?1 AND crs_id = ?2 AND mc_id = ?3 "
                                      "AND created >= ?4 AND created <= ?5 ORDER BY mrc_id");
            // For a first of 100.501 the lower bound is 100.5005: small differences in the last
            // binary digits still match, while a comment at 100.5, one millisecond earlier, stays
            // out.
            q.bind(1, user_id).bind(2, crs_id).bind(3, mc_id).bind(4, first - SAME_TIME).bind(5, last + SAME_TIME);
            while (q.step()) {
                json m = json::parse(q.text(0), nullptr, false);
                // Passes over a record that did not parse to an object; idOf would throw on it.
                if (!m.is_object()) continue;
                // Must run before the status is set. Comments already read are rewritten but not
                // listed, so repeating a request gives an empty list.
                if (idOf(m, "mrc_status") != 1) marked.push_back(idOf(m, "mrc_id"));
                m["mrc_status"] = 1;
                changed.push_back(std::move(m));
            }
        }
        // Needs replace true: the ids exist already, and the ignoring form would leave the old
        // status in place.
        for (const auto& m : changed) putComment(c, m, true);
        // Recorded even when no comment matched, with the span as the client gave it and not the
        // widened one.
        SqlConnection::Query read(c, "INSERT INTO comment_reads (record) VALUES (?1)");
        read.bind(1, json{{"user_id", user_id},
                          {"crs_id", crs_id},
                          {"mc_id", mc_id},
                          {"first_unread_created", timeValue(first)},
                          {"last_unread_created", timeValue(last)},
                          {"marked", marked},
                          {"received_at", timeValue(now)}}
                         .dump())
            .run();
        return marked;
    });
}

json NoticeBoard::reads() {
    return db_.read([](SqlConnection& c) {
        // The INSERTs into this table name only the record, so seq is left to the database.
        SqlConnection::Query q(c, "SELECT record FROM comment_reads ORDER BY seq");
        return records(q);
    });
}

json NoticeBoard::toJson() {
    return db_.read([](SqlConnection& c) {
        SqlConnection::Query n(c, "SELECT record FROM notices ORDER BY mn_id");
        SqlConnection::Query m(c, "SELECT record FROM comments ORDER BY mrc_id");
        SqlConnection::Query r(c, "SELECT record FROM comment_reads ORDER BY seq");
        // load() reads the same three keys, so a change to one must be made in both.
        return json{{"notices", records(n)}, {"comments", records(m)}, {"reads", records(r)}};
    });
}

// Replacing here and ignoring in addSample make the saved state win whichever of the two runs
// first. Unlike addSample, this skips a record without a usable id silently, and a state that is
// no object changes nothing.
void NoticeBoard::load(const json& state) {
    if (!state.is_object()) return;
    db_.write([&](SqlConnection& c) {
        for (const auto& n : state.value("notices", json::array()))
            if (n.is_object() && idOf(n, "mn_id") > 0) putNotice(c, n, true);
        for (const auto& m : state.value("comments", json::array()))
            if (m.is_object() && idOf(m, "mrc_id") > 0) putComment(c, m, true);
        const json reads = state.value("reads", json::array());
        if (reads.is_array())
            for (const auto& r : reads) {
                // A mark-read request has no id to match on, so these are added behind the ones
                // already stored, in the order given.
                SqlConnection::Query q(c, "INSERT INTO comment_reads (record) VALUES (?1)");
                q.bind(1, r.dump()).run();
            }
    });
}

}  // namespace ivraserver
