#include "ivracore/classes/IvraResultManager.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <exception>
#include <limits>
#include <set>
#include <utility>

#include "BuildSettings.h"
#include "ivracore/classes/IvraCoreConfig.h"
#include "ivracore/classes/SrtParser.h"
#include "common/ValueConvert.h"
#include "ivracore/events/ResultSyncEvent.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"

namespace ivracore {

namespace {

constexpr const char* HEADERS = "sr_zindra_record_headers";
constexpr const char* DETAILS = "sr_zindra_record_details";

constexpr const char* SQL_INSERT_HEADER =
    "INSERT INTO sr_zindra_record_headers (crs_id, mc_id, mrh_created, mrh_created_by, mrh_full_score, "
    "mrh_total_score, mrh_time_used, mrh_mode) VALUES (@crs_id, @mc_id, @mrh_created, @mrh_created_by, "
    "@mrh_full_score, @mrh_total_score, @mrh_time_used, @mrh_mode)";
constexpr const char* SQL_LAST_INSERT_ID = "SELECT MAX(mrh_id) AS mrh_id FROM sr_zindra_record_headers";
constexpr const char* SQL_INSERT_DETAIL =
    "INSERT INTO sr_zindra_record_details (mrh_id, mrd_title, mrd_score, mrd_index, mrd_done, mrd_record_count, "
    "mrd_user_input) VALUES (@mrh_id, @mrd_title, @mrd_score, @mrd_index, @mrd_done, @mrd_record_count, "
    "@mrd_user_input)";
constexpr const char* SQL_COUNT_NOT_SYNC = "SELECT COUNT(*) AS count FROM sr_zindra_record_headers WHERE mrh_synced = 0";
constexpr const char* SQL_LATEST_HEADER =
    "SELECT * FROM sr_zindra_record_headers WHERE crs_id = @crs_id AND mc_id = @mc_id "
    "ORDER BY mrh_created DESC, mrh_id DESC LIMIT 1";
constexpr const char* SQL_DETAILS_OF =
    "SELECT * FROM sr_zindra_record_details WHERE mrh_id = @mrh_id ORDER BY mrd_id";
constexpr const char* SQL_MAX_SCORE =
    "SELECT mrms_score FROM sr_zindra_record_max_score WHERE crs_id = @crs_id AND mc_id = @mc_id "
    "AND mrms_index = @mrms_index LIMIT 1";
constexpr const char* SQL_INSERT_MAX_SCORE =
    "INSERT INTO sr_zindra_record_max_score (crs_id, mc_id, mrms_index, mrms_score, mrms_modified_by, "
    "mrms_modified) VALUES (@crs_id, @mc_id, @mrms_index, @mrms_score, @mrms_modified_by, @mrms_modified)";
constexpr const char* SQL_UPDATE_MAX_SCORE =
    "UPDATE sr_zindra_record_max_score SET mrms_score = @mrms_score, mrms_modified_by = @mrms_modified_by, "
    "mrms_modified = @mrms_modified WHERE crs_id = @crs_id AND mc_id = @mc_id AND mrms_index = @mrms_index";
constexpr const char* SQL_COMPLETE_COUNT =
    "SELECT COUNT(*) AS count FROM sr_zindra_record_headers WHERE crs_id = @crs_id AND mc_id = @mc_id "
    "AND mrh_created_by = @mrh_created_by AND mrh_mode = @mrh_mode AND mrh_total_score > 0";
// The upload. The plan finds the first header id of each request (every
// maxRuns-th unsent run), and, for buckets of consecutive header ids (from
// the first unsent id on), the range of mrd_id of their details: the detail
// table has no index on mrh_id, so that range is what lets a request's
// details be read later without going through the whole table again. Both
// are read page by page in rowid order, which needs neither a sort nor
// memory that grows much with the backlog.
constexpr const char* SQL_UPLOAD_LAST_ID = "SELECT MAX(mrh_id) AS mrh_id FROM sr_zindra_record_headers";
constexpr const char* SQL_UPLOAD_FIRST_ID =
    "SELECT mrh_id FROM sr_zindra_record_headers WHERE mrh_synced = 0 ORDER BY mrh_id LIMIT 1";
constexpr const char* SQL_UPLOAD_UNSENT_PAGE =
    "SELECT mrh_id FROM sr_zindra_record_headers WHERE mrh_synced = 0 AND mrh_id > @after AND mrh_id <= @upto "
    "ORDER BY mrh_id LIMIT @page";
// The details are paged by their own id: the unary + keeps SQLite off the
// index on mrh_id, whose range here (the first unsent run to the last) would
// make every page read all the details after it (a backlog of 100,000 runs
// took 110 s instead of 5).
constexpr const char* SQL_UPLOAD_DETAIL_PAGE =
    "SELECT mrd_id, mrh_id FROM sr_zindra_record_details WHERE mrd_id > @after AND +mrh_id >= @first "
    "AND +mrh_id <= @upto ORDER BY mrd_id LIMIT @page";
constexpr const char* SQL_UPLOAD_HEADERS =
    "SELECT * FROM sr_zindra_record_headers WHERE mrh_synced = 0 AND mrh_id >= @from AND mrh_id < @to "
    "AND mrh_id <= @upto ORDER BY mrh_id";
constexpr const char* SQL_UPLOAD_DETAILS =
    "SELECT * FROM sr_zindra_record_details WHERE mrd_id >= @lo AND mrd_id <= @hi AND mrh_id IN "
    "(SELECT mrh_id FROM sr_zindra_record_headers WHERE mrh_synced = 0 AND mrh_id >= @from AND mrh_id < @to "
    "AND mrh_id <= @upto) ORDER BY mrh_id, mrd_id";
constexpr const char* SQL_MARK_SYNCED = "UPDATE sr_zindra_record_headers SET mrh_synced = 1 WHERE mrh_id = @mrh_id";

using Json = nlohmann::ordered_json;

// Only the declared side is upper-cased, so the word must stay in capitals. "boolean" and
// "Boolean" match, while "BOOL" fails on the size check, which also keeps std::equal from reading
// past the shorter text.
bool declaredBoolean(const std::string& declared) {
    static const std::string word = "BOOLEAN";
    return declared.size() == word.size() &&
           std::equal(declared.begin(), declared.end(), word.begin(),
                      [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) == b; });
}

// Names of the columns of table declared BOOLEAN.
std::set<std::string> booleanColumns(const platform::Schema& schema, const char* table) {
    std::set<std::string> names;
    auto it = schema.find(table);
    // A table the schema does not list gives an empty set, so its values are written by their
    // stored type.
    if (it == schema.end()) return names;
    for (const auto& column : it->second)
        if (declaredBoolean(column.declaredType)) names.insert(column.name);
    return names;
}

// For each column position of rows (all rows share the statement's column
// order), whether the column is declared BOOLEAN.
std::vector<bool> booleanPositions(const std::vector<platform::Row>& rows, const std::set<std::string>& booleans) {
    std::vector<bool> positions;
    if (rows.empty()) return positions;
    for (const auto& column : rows.front().columns) positions.push_back(booleans.count(column.first) > 0);
    return positions;
}

// A text as a JSON string, written as the JSON library writes it (compact,
// characters beyond ASCII as they are, ill-formed UTF-8 replaced).
void appendJsonString(std::string& out, std::string_view text) {
    // Ill-formed text takes the slower way through the JSON library, whose replace handler
    // substitutes the bad bytes. With its default handler, dump would throw and the whole upload
    // would fail on one bad text.
    if (!isValidUtf8(text)) {
        out += Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
        return;
    }
    out += '"';
    // Runs of ordinary characters are appended in one piece. For a"b the quote at index 1 flushes
    // a, then writes the escape and sets plain to 2; the append after the loop writes b.
    size_t plain = 0;  // start of the characters not yet written
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const char* escape = nullptr;
        char code[8];
        switch (c) {
            case '"': escape = "\\\""; break;
            case '\\': escape = "\\\\"; break;
            case '\b': escape = "\\b"; break;
            case '\f': escape = "\\f"; break;
            case '\n': escape = "\\n"; break;
            case '\r': escape = "\\r"; break;
            case '\t': escape = "\\t"; break;
            default:
                // This continue belongs to the for loop, not the switch: an ordinary character
                // skips the flush below and stays part of the pending run. Bytes from 0x80 up also
                // pass here, which keeps UTF-8 sequences whole.
                if (c >= 0x20) continue;
                std::snprintf(code, sizeof code, "\\u%04x", c);
                escape = code;
        }
        out.append(text.substr(plain, i - plain));
        out += escape;
        plain = i + 1;
    }
    out.append(text.substr(plain));
    out += '"';
}

// A stored value in the upload: numbers as numbers, texts as strings, BOOLEAN
// columns as true or false, NULL as null.
void appendJsonValue(std::string& out, const platform::Value& v, bool boolean) {
    using T = platform::Value::Type;
    if (v.isNull()) {
        out += "null";
        return;
    }
    if (boolean) {
        out += common::convert::toFlag(v) ? "true" : "false";
        return;
    }
    switch (v.type()) {
        case T::Integer: {
            char digits[24];
            auto [end, ec] = std::to_chars(digits, digits + sizeof digits, v.integer());
            out.append(digits, end);
            return;
        }
        case T::Real: out += Json(v.real()).dump(); return;
        case T::Text: appendJsonString(out, v.text()); return;
        case T::Blob: appendJsonString(out, v.blob().bytes); return;
        case T::Null: break;
    }
    out += "null";
}

// A row as the members of a JSON object, without the closing brace (the
// header's "detail" follows).
void appendJsonMembers(std::string& out, const platform::Row& row, const std::vector<bool>& booleans) {
    out += '{';
    for (size_t i = 0; i < row.columns.size(); ++i) {
        const auto& [name, value] = row.columns[i];
        if (i) out += ',';
        appendJsonString(out, name);
        out += ':';
        // The size check makes a column beyond the known positions count as not BOOLEAN instead of
        // reading past the vector.
        appendJsonValue(out, value, i < booleans.size() && booleans[i]);
    }
}

int64_t rowInteger(const platform::Row& row, const char* name) {
    const platform::Value& v = row[name];
    return v.isInteger() ? v.integer() : common::convert::toInt(v);
}

// The integer ids of a reply's local_id: a comma-separated text (a single
// number is taken as one id). Elements that are not integers are ignored.
std::vector<int64_t> replyIds(const nlohmann::json& localId) {
    std::vector<int64_t> ids;
    if (localId.is_number_integer()) {
        ids.push_back(localId.get<int64_t>());
        return ids;
    }
    if (!localId.is_string()) return ids;
    const std::string& text = localId.get_ref<const std::string&>();
    size_t start = 0;
    // The comparison is <= so that the element after a trailing comma is visited too; it is empty
    // and adds nothing. The loop ends because the last element sets end to text.size(), which
    // moves start one beyond it.
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        size_t a = start, b = end;
        while (a < b && std::isspace(static_cast<unsigned char>(text[a]))) ++a;
        while (b > a && std::isspace(static_cast<unsigned char>(text[b - 1]))) --b;
        int64_t id = 0;
        auto [ptr, ec] = std::from_chars(text.data() + a, text.data() + b, id);
        // The number must fill the whole trimmed element and fit in int64_t. For " 7 , 8x,,9" the
        // result is 7 and 9: "8x" stops before its end and the third element is empty.
        if (a < b && ec == std::errc() && ptr == text.data() + b) ids.push_back(id);
        start = end + 1;
    }
    return ids;
}

// Consecutive header ids whose runs are read at once.
constexpr int64_t kUploadBucketIds = 100;
// Rows the plan of an upload reads at once.
constexpr int64_t kPlanPage = 5000;
// planUpload takes a remainder by this value, so zero would be a division by zero.
static_assert(buildsettings::kResultUploadMaxRuns > 0, "IVRA_RESULT_UPLOAD_MAX_RUNS must be at least 1");

// Binds the keys of parameters whose parameter ("@" + key) occurs in the
// statement's text, then runs it. Throws DatabaseError.
void executeWithUsedKeys(platform::Statement& st, const std::string& sql, const common::QueryParams& parameters) {
    st.clearParameters();
    st.setText(sql);
    for (const auto& [key, value] : parameters) {
        const std::string name = "@" + key;
        if (st.hasParameter(name)) st.bind(name, value);
    }
    st.execute();
}

}  // namespace

// Which unsent runs the upload sends, request by request: the first header
// id of each request (a request holds the ids up to the next one's first),
// and buckets of consecutive header ids with the range of their details.
struct IvraResultManager::UploadPlan {
    struct Bucket {
        int64_t from = 0;  // header ids from..to-1
        int64_t to = 0;
        bool hasDetails = false;
        int64_t lo = 0;  // mrd_id range of their details
        int64_t hi = 0;
    };
    int64_t upto = 0;  // the last header stored before the upload began
    std::vector<Bucket> buckets;
    std::vector<int64_t> requestFrom;
    // Moved on by the reply handler after a request's confirmed ids are marked, or by
    // sendNextUpload when a request turns out to hold no unsent runs.
    size_t next = 0;  // the request to send next
    std::set<std::string> headerBooleans;
    std::set<std::string> detailBooleans;

    // Exclusive end of request r. With requestFrom {5, 60} and upto 80, request 0 covers ids 5 to
    // 59 and request 1 covers 60 to 80, its end being 81.
    int64_t requestTo(size_t r) const { return r + 1 < requestFrom.size() ? requestFrom[r + 1] : upto + 1; }
};

// api_ is built from the members, not from the configuration, and members are initialised in their
// order of declaration. BASE_URL_API, APP_ID and APP_SECRET must therefore stay declared before
// api_ in the class.
IvraResultManager::IvraResultManager()
    : DB_KEY(IvraCoreConfig::instance().DB_KEY),
      APP_DB(IvraCoreConfig::instance().APP_DB),
      BASE_URL_API(IvraCoreConfig::instance().BASE_URL_API),
      APP_ID(IvraCoreConfig::instance().APP_ID),
      APP_SECRET(IvraCoreConfig::instance().APP_SECRET),
      api_(BASE_URL_API, APP_ID, APP_SECRET) {}

// Defined here because UploadPlan is complete only in this source file, and destroying upload_
// needs the complete type.
IvraResultManager::~IvraResultManager() = default;

// ---- database operations ----

common::QueryResult IvraResultManager::query(const std::string& sql, const common::QueryParams& parameters) {
    try {
        return common::openAndQuery(_sqlc, _sqls, APP_DB.string(), DB_KEY, sql, parameters, common::BindRule::WhereUsed);
    } catch (const std::exception& e) {
        // The file could not be opened: a failure like any other database error.
        _sqlc.close();
        common::QueryResult failed;
        failed.message = e.what();
        return failed;
    }
}

int IvraResultManager::count(const std::string& sql, const common::QueryParams& parameters) {
    common::QueryResult r = query(sql, parameters);
    if (!r.ok() || !r.hasRows()) return 0;
    return common::convert::toInt(r.data->front()["count"]);
}

common::QueryResult IvraResultManager::insertRecordHeader(const common::QueryParams& header) { return query(SQL_INSERT_HEADER, header); }

int64_t IvraResultManager::getLastInsertId() {
    common::QueryResult r = query(SQL_LAST_INSERT_ID);
    if (!r.ok() || !r.hasRows()) return 0;
    const platform::Value& id = r.data->front()["mrh_id"];
    return id.isInteger() ? id.integer() : 0;
}

common::QueryResult IvraResultManager::insertRecordDetail(const std::vector<common::QueryParams>& details) {
    common::QueryResult outcome;
    outcome.status = 1;
    outcome.message = "OK";
    if (details.empty()) return outcome;
    try {
        _sqlc.open(APP_DB.string(), platform::Database::Mode::Update, DB_KEY);
    } catch (const std::exception& e) {
        outcome.status = 0;
        outcome.message = e.what();
        return outcome;
    }
    // One connection for the list; each detail is its own statement in its
    // own transaction, as a query of its own would be.
    for (const auto& detail : details) {
        common::QueryResult r = common::runQuery(_sqlc, _sqls, SQL_INSERT_DETAIL, detail, common::BindRule::WhereUsed);
        if (!r.ok() && outcome.ok()) {
            outcome.status = 0;
            outcome.message = r.message;
        }
    }
    _sqlc.close();
    return outcome;
}

common::QueryResult IvraResultManager::saveResultRun(const common::QueryParams& header, const std::vector<common::QueryParams>& details,
                                             const std::vector<common::QueryParams>& maxScores) {
    common::QueryResult outcome;
    try {
        _sqlc.open(APP_DB.string(), platform::Database::Mode::Update, DB_KEY);
        platform::Transaction run(_sqlc);
        executeWithUsedKeys(_sqls, SQL_INSERT_HEADER, header);
        const int64_t mrh_id = _sqlc.lastInsertRowId();
        for (common::QueryParams detail : details) {
            detail["mrh_id"] = mrh_id;
            executeWithUsedKeys(_sqls, SQL_INSERT_DETAIL, detail);
        }
        for (const common::QueryParams& best : maxScores) {
            executeWithUsedKeys(_sqls, SQL_UPDATE_MAX_SCORE, best);
            if (_sqlc.changes() == 0) executeWithUsedKeys(_sqls, SQL_INSERT_MAX_SCORE, best);
        }
        run.commit();
        _sqlc.close();
        outcome.status = 1;
        outcome.message = "OK";
        platform::Row row;
        row.columns.emplace_back("mrh_id", platform::Value(mrh_id));
        outcome.data = std::vector<platform::Row>{std::move(row)};
    } catch (const std::exception& e) {
        // The transaction has rolled back everything of the run.
        _sqlc.close();
        outcome = common::QueryResult();
        outcome.message = e.what();
    }
    return outcome;
}

int IvraResultManager::getResultNotSync() { return count(SQL_COUNT_NOT_SYNC, {}); }

common::QueryResult IvraResultManager::getLatestRecordHeader(int64_t crs_id, int64_t mc_id) {
    return query(SQL_LATEST_HEADER, {{"crs_id", crs_id}, {"mc_id", mc_id}});
}

common::QueryResult IvraResultManager::getNewestRecordHeader(int64_t mc_id) {
    if (mc_id == 0)
        return query("SELECT * FROM sr_zindra_record_headers ORDER BY mrh_created DESC, mrh_id DESC LIMIT 1", {});
    return query("SELECT * FROM sr_zindra_record_headers WHERE mc_id = @mc_id ORDER BY mrh_created DESC, mrh_id DESC "
                 "LIMIT 1",
                 {{"mc_id", mc_id}});
}

common::QueryResult IvraResultManager::getNewestRecordHeaders(int64_t mc_id, int64_t limit) {
    const std::string select =
        "SELECT h.*, z.mc_title AS mc_title FROM sr_zindra_record_headers h LEFT JOIN sr_zindra_contents z "
        "ON z.mc_id = h.mc_id ";
    const std::string order = "ORDER BY h.mrh_created DESC, h.mrh_id DESC LIMIT @limit";
    if (mc_id == 0) return query(select + order, {{"limit", limit}});
    return query(select + "WHERE h.mc_id = @mc_id " + order, {{"mc_id", mc_id}, {"limit", limit}});
}

common::QueryResult IvraResultManager::getRecordDetailById(int64_t mrh_id) {
    return query(SQL_DETAILS_OF, {{"mrh_id", mrh_id}});
}

common::QueryResult IvraResultManager::getMaxChunkScore(int64_t crs_id, int64_t mc_id, int64_t mrms_index) {
    return query(SQL_MAX_SCORE, {{"crs_id", crs_id}, {"mc_id", mc_id}, {"mrms_index", mrms_index}});
}

common::QueryResult IvraResultManager::insertMaxChunkScore(const common::QueryParams& record) {
    return query(SQL_INSERT_MAX_SCORE, record);
}

common::QueryResult IvraResultManager::updateMaxChunkScore(const common::QueryParams& record) {
    return query(SQL_UPDATE_MAX_SCORE, record);
}

int IvraResultManager::getCompleteCount(int64_t crs_id, int64_t mc_id, int64_t user, int mode) {
    return count(SQL_COMPLETE_COUNT,
                 {{"crs_id", crs_id}, {"mc_id", mc_id}, {"mrh_created_by", user}, {"mrh_mode", mode}});
}

// ---- upload ----

std::optional<IvraResultManager::UploadPlan> IvraResultManager::planUpload() {
    const int64_t maxRuns = buildsettings::kResultUploadMaxRuns;
    UploadPlan plan;
    try {
        _sqlc.open(APP_DB.string(), platform::Database::Mode::Update, DB_KEY);
        platform::Transaction read(_sqlc);
        executeWithUsedKeys(_sqls, SQL_UPLOAD_FIRST_ID, {});
        if (_sqls.rows().empty()) {
            read.commit();
            _sqlc.close();
            return plan;  // nothing unsent
        }
        const int64_t first = rowInteger(_sqls.rows().front(), "mrh_id");
        executeWithUsedKeys(_sqls, SQL_UPLOAD_LAST_ID, {});
        plan.upto = rowInteger(_sqls.rows().front(), "mrh_id");
        // Every maxRuns-th unsent run begins a request; the buckets that hold unsent runs.
        int64_t unsent = 0;
        for (int64_t after = first - 1;;) {
            executeWithUsedKeys(_sqls, SQL_UPLOAD_UNSENT_PAGE,
                                {{"after", after}, {"upto", plan.upto}, {"page", kPlanPage}});
            const std::vector<platform::Row>& rows = _sqls.rows();
            for (const platform::Row& row : rows) {
                const int64_t id = rowInteger(row, "mrh_id");
                if (unsent++ % maxRuns == 0) plan.requestFrom.push_back(id);
                const int64_t from = first + (id - first) / kUploadBucketIds * kUploadBucketIds;
                if (plan.buckets.empty() || plan.buckets.back().from != from)
                    plan.buckets.push_back({from, from + kUploadBucketIds});
                after = id;
            }
            if (rows.size() < static_cast<size_t>(kPlanPage)) break;
        }
        // The mrd_id range of each bucket's details (of its sent runs too,
        // which only widens the range: the details are read by run later).
        for (int64_t after = std::numeric_limits<int64_t>::min();;) {
            executeWithUsedKeys(_sqls, SQL_UPLOAD_DETAIL_PAGE,
                                {{"after", after}, {"first", first}, {"upto", plan.upto}, {"page", kPlanPage}});
            const std::vector<platform::Row>& rows = _sqls.rows();
            for (const platform::Row& row : rows) {
                after = rowInteger(row, "mrd_id");
                const platform::Value& owner = row["mrh_id"];
                if (!owner.isInteger()) continue;  // a run id no header has
                const int64_t from = first + (owner.integer() - first) / kUploadBucketIds * kUploadBucketIds;
                auto bucket = std::lower_bound(plan.buckets.begin(), plan.buckets.end(), from,
                                               [](const UploadPlan::Bucket& b, int64_t f) { return b.from < f; });
                if (bucket == plan.buckets.end() || bucket->from != from) continue;  // no unsent run there
                if (!bucket->hasDetails) bucket->lo = after;
                bucket->hasDetails = true;
                bucket->hi = after;
            }
            if (rows.size() < static_cast<size_t>(kPlanPage)) break;
        }
        const platform::Schema schema = _sqlc.schema();
        plan.headerBooleans = booleanColumns(schema, HEADERS);
        plan.detailBooleans = booleanColumns(schema, DETAILS);
        read.commit();
        _sqlc.close();
    } catch (const std::exception& e) {
        _sqlc.close();
        platform::log(std::string("[IvraResultManager] cannot read the unsent results: ") + e.what());
        keepStoreError(e);
        return std::nullopt;
    }
    return plan;
}

void IvraResultManager::writeUpload(const UploadPlan& plan, size_t request, std::string& result,
                                    std::vector<int64_t>& ids) {
    _sqlc.open(APP_DB.string(), platform::Database::Mode::Update, DB_KEY);
    platform::Transaction read(_sqlc);
    // Headers and details each keep their own prepared statement.
    platform::Statement details(_sqlc);
    static const std::vector<platform::Row> none;
    result = "[";
    const int64_t requestFrom = plan.requestFrom[request];
    const int64_t requestTo = plan.requestTo(request);
    // The buckets that hold ids of this request, each cut to the request's ids.
    auto b = std::upper_bound(plan.buckets.begin(), plan.buckets.end(), requestFrom,
                              [](int64_t id, const UploadPlan::Bucket& bucket) { return id < bucket.to; });
    for (; b != plan.buckets.end() && b->from < requestTo; ++b) {
        const UploadPlan::Bucket& bucket = *b;
        const common::QueryParams range = {{"from", std::max(bucket.from, requestFrom)},
                                   {"to", std::min(bucket.to, requestTo)},
                                   {"upto", plan.upto},
                                   {"lo", bucket.lo},
                                   {"hi", bucket.hi}};
        executeWithUsedKeys(_sqls, SQL_UPLOAD_HEADERS, range);
        const std::vector<platform::Row>& headers = _sqls.rows();
        if (headers.empty()) continue;
        if (bucket.hasDetails) executeWithUsedKeys(details, SQL_UPLOAD_DETAILS, range);
        const std::vector<platform::Row>& rows = bucket.hasDetails ? details.rows() : none;
        const std::vector<bool> headerFlags = booleanPositions(headers, plan.headerBooleans);
        const std::vector<bool> detailFlags = booleanPositions(rows, plan.detailBooleans);
        size_t next = 0;
        for (const platform::Row& header : headers) {
            const platform::Value& id = header["mrh_id"];
            if (!ids.empty()) result += ',';
            appendJsonMembers(result, header, headerFlags);
            result += ",\"detail\":";
            if (next < rows.size() && rows[next]["mrh_id"] == id) {
                result += '[';
                for (bool firstDetail = true; next < rows.size() && rows[next]["mrh_id"] == id; ++next) {
                    if (!firstDetail) result += ',';
                    firstDetail = false;
                    appendJsonMembers(result, rows[next], detailFlags);
                    result += '}';
                }
                result += ']';
            } else {
                result += "null";
            }
            result += '}';
            ids.push_back(rowInteger(header, "mrh_id"));
        }
    }
    result += ']';
    read.commit();
    _sqlc.close();
}

bool IvraResultManager::markSynced(const std::vector<int64_t>& ids) {
    if (ids.empty()) return true;
    try {
        _sqlc.open(APP_DB.string(), platform::Database::Mode::Update, DB_KEY);
        platform::Transaction mark(_sqlc);
        _sqls.setText(SQL_MARK_SYNCED);
        for (int64_t id : ids) {
            _sqls.clearParameters();
            _sqls.bind("@mrh_id", id);
            _sqls.execute();
        }
        mark.commit();
        _sqlc.close();
        return true;
    } catch (const std::exception& e) {
        _sqlc.close();
        platform::log(std::string("[IvraResultManager] cannot mark the uploaded results: ") + e.what());
        keepStoreError(e);
        return false;
    }
}

void IvraResultManager::finishUpload(const char* type) {
    // The plan is dropped and the timer cancelled before the event goes out. A listener may then
    // call syncResult at once without being refused, and the cancel cannot hit the timer of that
    // new upload.
    upload_.reset();
    nextUpload_.cancel();
    dispatchEvent(ResultSyncEvent(type));
}

void IvraResultManager::keepStoreError(const std::exception& e) {
    if (const auto* database = dynamic_cast<const platform::DatabaseError*>(&e))
        uploadStoreError_ = *database;
    else
        uploadStoreError_ = platform::DatabaseError(e.what());
}

void IvraResultManager::syncResult() {
    dispatchEvent(ResultSyncEvent(ResultSyncEvent::SYNC_INVOKE));
    if (upload_) {
        platform::log("[IvraResultManager] an upload of the results is going on; this one is refused");
        dispatchEvent(ResultSyncEvent(ResultSyncEvent::SYNC_FAIL));
        return;
    }
    uploadStoreError_.reset();
    std::optional<UploadPlan> plan = planUpload();
    if (!plan) {
        dispatchEvent(ResultSyncEvent(ResultSyncEvent::SYNC_FAIL));
        return;
    }
    upload_ = std::make_unique<UploadPlan>(std::move(*plan));
    sendNextUpload();
}

void IvraResultManager::sendNextUpload() {
    UploadPlan& plan = *upload_;
    for (; plan.next < plan.requestFrom.size(); ++plan.next) {
        std::string result;
        std::vector<int64_t> ids;
        try {
            writeUpload(plan, plan.next, result, ids);
        } catch (const std::exception& e) {
            _sqlc.close();
            platform::log(std::string("[IvraResultManager] cannot read the unsent results: ") + e.what());
            keepStoreError(e);
            finishUpload(ResultSyncEvent::SYNC_FAIL);
            return;
        }
        if (ids.empty()) continue;  // uploaded meanwhile by someone else

        std::string localId;
        for (int64_t id : ids) {
            if (!localId.empty()) localId += ',';
            localId += std::to_string(id);
        }
        // ids is ascending: the buckets and the rows in each are in id order.
        auto onReply = [this, sent = std::move(ids)](const ApiReply& reply) {
            bool marked = false;
            if (reply.ok()) {
                std::vector<int64_t> confirmed;
                for (int64_t id : replyIds(common::convert::member(reply.body, "local_id")))
                    if (std::binary_search(sent.begin(), sent.end(), id)) confirmed.push_back(id);
                marked = markSynced(confirmed);
            }
            if (!marked) {
                finishUpload(ResultSyncEvent::SYNC_FAIL);
                return;
            }
            if (++upload_->next == upload_->requestFrom.size()) {
                finishUpload(ResultSyncEvent::SYNC_SUCCESS);
                return;
            }
            // The next request leaves from a task of its own, once this reply is handled.
            nextUpload_ = platform::RunLoop::current().setTimeout(0, [this] {
                try {
                    sendNextUpload();
                } catch (const std::exception& e) {
                    platform::log(std::string("[IvraResultManager] the upload failed: ") + e.what());
                    if (upload_) finishUpload(ResultSyncEvent::SYNC_FAIL);
                }
            });
        };
        post(SYNC_RESULT_PATH, {{"result", std::move(result)}, {"local_id", std::move(localId)}}, nullptr,
             std::move(onReply), [this] {
                 if (upload_) finishUpload(ResultSyncEvent::SYNC_FAIL);
             });
        return;
    }
    finishUpload(ResultSyncEvent::SYNC_SUCCESS);
}

// ---- statistics and graph data ----

void IvraResultManager::getStatistics(int64_t user_id, const std::string& duration, int mode) {
    auto delivered = std::make_shared<bool>(false);
    post(
        STATISTICS_PATH, {{"user_id", std::to_string(user_id)}, {"duration", duration}, {"mode", std::to_string(mode)}},
        [this] { dispatchEvent(ResultSyncEvent(ResultSyncEvent::GET_STATISTICS_INVOKE)); },
        [this, delivered](const ApiReply& reply) {
            nlohmann::json params = {{"status", "0"}};
            if (reply.ok()) {
                params["status"] = "1";
                const nlohmann::json& list = common::convert::member(reply.body, "statistics");
                if (list.is_array() && !list.empty()) params["statistics"] = list.front();
            }
            *delivered = true;
            dispatchEvent(ResultSyncEvent(ResultSyncEvent::GET_STATISTICS_RESULT, std::move(params)));
        },
        [this, delivered] {
            if (!*delivered)
                dispatchEvent(ResultSyncEvent(ResultSyncEvent::GET_STATISTICS_RESULT, {{"status", "0"}}));
        });
}

void IvraResultManager::getGraphData(int64_t user_id, int mode) {
    auto delivered = std::make_shared<bool>(false);
    post(
        GRAPH_DATA_PATH, {{"user_id", std::to_string(user_id)}, {"mode", std::to_string(mode)}},
        [this] { dispatchEvent(ResultSyncEvent(ResultSyncEvent::GET_GRAPH_DATA_INVOKE)); },
        [this, delivered](const ApiReply& reply) {
            nlohmann::json params = {{"status", "0"}};
            if (reply.ok()) {
                params["status"] = "1";
                params["graph_data"] = common::convert::member(reply.body, "graph_data");
            }
            *delivered = true;
            dispatchEvent(ResultSyncEvent(ResultSyncEvent::GET_GRAPH_DATA_RESULT, std::move(params)));
        },
        [this, delivered] {
            if (!*delivered) dispatchEvent(ResultSyncEvent(ResultSyncEvent::GET_GRAPH_DATA_RESULT, {{"status", "0"}}));
        });
}

// Common path of the web requests. A completed response and a transport fault both reach onReply
// as an ApiReply, so callers tell them apart through the reply; onError runs only when onReply
// throws.
void IvraResultManager::post(const char* path, platform::FormFields fields, std::function<void()> onInvoke,
                             std::function<void(const ApiReply&)> onReply, std::function<void()> onError) {
    const uint64_t id = nextRequest_++;
    platform::HttpRequest request;
    request.method = platform::HttpRequest::Method::Post;
    request.url = BASE_URL_API + path;
    // app_id and app_secret first; the fields are moved, not copied (the
    // upload's text is the largest thing the manager holds).
    request.form = api_.formFor({});
    for (auto& field : fields) request.form.push_back(std::move(field));

    // The handle is taken out of inFlight_ before the reply is handled, so a
    // listener may destroy this manager or start the next request. An error
    // while the reply is handled ends the operation with its failure
    // notification (onError), never with silence.
    struct Handlers {
        std::function<void(const ApiReply&)> reply;
        std::function<void()> error;
    };
    // Held through a shared pointer because both callbacks below need the handlers, and each
    // callback takes its own reference before its request is erased.
    auto handlers = std::make_shared<Handlers>(Handlers{std::move(onReply), std::move(onError)});
    const auto handle = [](const std::shared_ptr<Handlers>& h, const ApiReply& reply) {
        try {
            h->reply(reply);
        } catch (const std::exception& e) {
            platform::log(std::string("[IvraResultManager] a reply could not be handled: ") + e.what());
            h->error();
        } catch (...) {
            platform::log("[IvraResultManager] a reply could not be handled");
            h->error();
        }
    };
    platform::HttpCallbacks callbacks;
    callbacks.onInvoke = std::move(onInvoke);
    callbacks.onComplete = [this, id, handlers, handle](const platform::HttpResponse& response) {
        // Erasing the request may destroy this callback together with what it captured. The local
        // copy keeps the handlers alive until the reply has been handled.
        auto keep = handlers;
        inFlight_.erase(id);
        handle(keep, CatalogueApi::judge(response.body));
    };
    callbacks.onFault = [this, id, handlers, handle](long status, const std::string& body) {
        auto keep = handlers;
        inFlight_.erase(id);
        ApiReply reply;
        // Builds a reply by hand for a fault, as there is no service answer to judge; the status
        // and body are kept for the handler.
        reply.kind = ApiReply::Kind::TransportError;
        reply.httpStatus = status;
        reply.raw = body;
        handle(keep, reply);
    };
    // The handle is stored under the id the callbacks captured, which is how each callback removes
    // exactly its own request when several are running.
    inFlight_.emplace(id, platform::RunLoop::current().http().send(std::move(request), std::move(callbacks)));
}

common::QueryResult IvraResultManager::queryResultNotSync() {
    return query("SELECT COUNT(*) AS n FROM sr_zindra_record_headers WHERE mrh_synced = 0");
}

}  // namespace ivracore
