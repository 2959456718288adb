#include "ivracore/classes/IvraResultManager.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <exception>
#include <utility>

#include "ivracore/classes/IvraCoreConfig.h"
#include "ivracore/classes/ValueConvert.h"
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
// The upload: unsent headers in table order, and all of their details in one
// read, grouped by header and in ascending mrd_id within each.
constexpr const char* SQL_UNSENT_HEADERS =
    "SELECT * FROM sr_zindra_record_headers WHERE mrh_synced = 0 ORDER BY mrh_id";
constexpr const char* SQL_UNSENT_DETAILS =
    "SELECT * FROM sr_zindra_record_details WHERE mrh_id IN "
    "(SELECT mrh_id FROM sr_zindra_record_headers WHERE mrh_synced = 0) ORDER BY mrh_id, mrd_id";
constexpr const char* SQL_MARK_SYNCED = "UPDATE sr_zindra_record_headers SET mrh_synced = 1 WHERE mrh_id = @mrh_id";

using Json = nlohmann::ordered_json;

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

// A stored value in the upload: numbers as numbers, texts as strings, BOOLEAN
// columns as true or false, NULL as null.
Json uploadValue(const platform::Value& v, bool boolean) {
    using T = platform::Value::Type;
    if (v.isNull()) return nullptr;
    if (boolean) return convert::toFlag(v);
    switch (v.type()) {
        case T::Integer: return v.integer();
        case T::Real: return v.real();
        case T::Text: return v.text();
        case T::Blob: return v.blob().bytes;
        case T::Null: break;
    }
    return nullptr;
}

Json uploadObject(const platform::Row& row, const std::vector<bool>& booleans) {
    Json object = Json::object();
    for (size_t i = 0; i < row.columns.size(); ++i) {
        const auto& [name, value] = row.columns[i];
        object.emplace(name, uploadValue(value, i < booleans.size() && booleans[i]));
    }
    return object;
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
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        size_t a = start, b = end;
        while (a < b && std::isspace(static_cast<unsigned char>(text[a]))) ++a;
        while (b > a && std::isspace(static_cast<unsigned char>(text[b - 1]))) --b;
        int64_t id = 0;
        auto [ptr, ec] = std::from_chars(text.data() + a, text.data() + b, id);
        if (a < b && ec == std::errc() && ptr == text.data() + b) ids.push_back(id);
        start = end + 1;
    }
    return ids;
}

}  // namespace

IvraResultManager::IvraResultManager()
    : DB_KEY(IvraCoreConfig::instance().DB_KEY),
      APP_DB(IvraCoreConfig::instance().APP_DB),
      BASE_URL_API(IvraCoreConfig::instance().BASE_URL_API),
      APP_ID(IvraCoreConfig::instance().APP_ID),
      APP_SECRET(IvraCoreConfig::instance().APP_SECRET),
      api_(BASE_URL_API, APP_ID, APP_SECRET) {}

IvraResultManager::~IvraResultManager() = default;

// ---- database operations ----

QueryResult IvraResultManager::query(const std::string& sql, const QueryParams& parameters) {
    try {
        return openAndQuery(_sqlc, _sqls, APP_DB.string(), DB_KEY, sql, parameters, BindRule::WhereUsed);
    } catch (const std::exception& e) {
        // The file could not be opened: a failure like any other database error.
        _sqlc.close();
        QueryResult failed;
        failed.message = e.what();
        return failed;
    }
}

int IvraResultManager::count(const std::string& sql, const QueryParams& parameters) {
    QueryResult r = query(sql, parameters);
    if (!r.ok() || !r.hasRows()) return 0;
    return convert::toInt(r.data->front()["count"]);
}

QueryResult IvraResultManager::insertRecordHeader(const QueryParams& header) { return query(SQL_INSERT_HEADER, header); }

int64_t IvraResultManager::getLastInsertId() {
    QueryResult r = query(SQL_LAST_INSERT_ID);
    if (!r.ok() || !r.hasRows()) return 0;
    const platform::Value& id = r.data->front()["mrh_id"];
    return id.isInteger() ? id.integer() : 0;
}

QueryResult IvraResultManager::insertRecordDetail(const std::vector<QueryParams>& details) {
    QueryResult outcome;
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
        QueryResult r = runQuery(_sqlc, _sqls, SQL_INSERT_DETAIL, detail, BindRule::WhereUsed);
        if (!r.ok() && outcome.ok()) {
            outcome.status = 0;
            outcome.message = r.message;
        }
    }
    _sqlc.close();
    return outcome;
}

int IvraResultManager::getResultNotSync() { return count(SQL_COUNT_NOT_SYNC, {}); }

QueryResult IvraResultManager::getLatestRecordHeader(int64_t crs_id, int64_t mc_id) {
    return query(SQL_LATEST_HEADER, {{"crs_id", crs_id}, {"mc_id", mc_id}});
}

QueryResult IvraResultManager::getRecordDetailById(int64_t mrh_id) {
    return query(SQL_DETAILS_OF, {{"mrh_id", mrh_id}});
}

QueryResult IvraResultManager::getMaxChunkScore(int64_t crs_id, int64_t mc_id, int64_t mrms_index) {
    return query(SQL_MAX_SCORE, {{"crs_id", crs_id}, {"mc_id", mc_id}, {"mrms_index", mrms_index}});
}

QueryResult IvraResultManager::insertMaxChunkScore(const QueryParams& record) {
    return query(SQL_INSERT_MAX_SCORE, record);
}

QueryResult IvraResultManager::updateMaxChunkScore(const QueryParams& record) {
    return query(SQL_UPDATE_MAX_SCORE, record);
}

int IvraResultManager::getCompleteCount(int64_t crs_id, int64_t mc_id, int64_t user, int mode) {
    return count(SQL_COMPLETE_COUNT,
                 {{"crs_id", crs_id}, {"mc_id", mc_id}, {"mrh_created_by", user}, {"mrh_mode", mode}});
}

// ---- upload ----

bool IvraResultManager::readUpload(Upload& upload) {
    std::vector<platform::Row> headers;
    std::vector<platform::Row> details;
    std::set<std::string> headerBooleans;
    std::set<std::string> detailBooleans;
    try {
        _sqlc.open(APP_DB.string(), platform::Database::Mode::Update, DB_KEY);
        platform::Transaction read(_sqlc);
        _sqls.clearParameters();
        _sqls.setText(SQL_UNSENT_HEADERS);
        _sqls.execute();
        headers = _sqls.takeRows();
        if (!headers.empty()) {
            platform::Schema schema = _sqlc.schema();
            headerBooleans = booleanColumns(schema, HEADERS);
            detailBooleans = booleanColumns(schema, DETAILS);
            _sqls.setText(SQL_UNSENT_DETAILS);
            _sqls.execute();
            details = _sqls.takeRows();
        }
        read.commit();
        _sqlc.close();
    } catch (const std::exception& e) {
        _sqlc.close();
        platform::log(std::string("[IvraResultManager] cannot read the unsent results: ") + e.what());
        return false;
    }

    const std::vector<bool> headerFlags = booleanPositions(headers, headerBooleans);
    const std::vector<bool> detailFlags = booleanPositions(details, detailBooleans);
    Json result = Json::array();
    size_t next = 0;
    for (const auto& header : headers) {
        const platform::Value& id = header["mrh_id"];
        Json object = uploadObject(header, headerFlags);
        Json detail = nullptr;
        while (next < details.size() && details[next]["mrh_id"] == id) {
            if (detail.is_null()) detail = Json::array();
            detail.push_back(uploadObject(details[next], detailFlags));
            ++next;
        }
        object["detail"] = std::move(detail);
        result.push_back(std::move(object));

        int64_t number = id.isInteger() ? id.integer() : convert::toInt(id);
        if (!upload.local_id.empty()) upload.local_id += ',';
        upload.local_id += std::to_string(number);
        upload.ids.insert(number);
    }
    // Texts that are not valid UTF-8 are sent with replacement characters
    // rather than failing the whole upload.
    upload.result = result.dump(-1, ' ', false, Json::error_handler_t::replace);
    return true;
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
        return false;
    }
}

void IvraResultManager::syncResult() {
    dispatchEvent(ResultSyncEvent(ResultSyncEvent::SYNC_INVOKE));
    Upload upload;
    if (!readUpload(upload)) {
        dispatchEvent(ResultSyncEvent(ResultSyncEvent::SYNC_FAIL));
        return;
    }
    if (upload.ids.empty()) {
        dispatchEvent(ResultSyncEvent(ResultSyncEvent::SYNC_SUCCESS));
        return;
    }
    std::set<int64_t> sent = std::move(upload.ids);
    post(SYNC_RESULT_PATH, {{"result", std::move(upload.result)}, {"local_id", std::move(upload.local_id)}}, nullptr,
         [this, sent = std::move(sent)](const ApiReply& reply) {
             bool marked = false;
             if (reply.ok()) {
                 std::vector<int64_t> ids;
                 for (int64_t id : replyIds(convert::member(reply.body, "local_id")))
                     if (sent.count(id)) ids.push_back(id);
                 marked = markSynced(ids);
             }
             dispatchEvent(ResultSyncEvent(marked ? ResultSyncEvent::SYNC_SUCCESS : ResultSyncEvent::SYNC_FAIL));
         });
}

// ---- statistics and graph data ----

void IvraResultManager::getStatistics(int64_t user_id, const std::string& duration, int mode) {
    post(
        STATISTICS_PATH, {{"user_id", std::to_string(user_id)}, {"duration", duration}, {"mode", std::to_string(mode)}},
        [this] { dispatchEvent(ResultSyncEvent(ResultSyncEvent::GET_STATISTICS_INVOKE)); },
        [this](const ApiReply& reply) {
            nlohmann::json params = {{"status", "0"}};
            if (reply.ok()) {
                params["status"] = "1";
                const nlohmann::json& list = convert::member(reply.body, "statistics");
                if (list.is_array() && !list.empty()) params["statistics"] = list.front();
            }
            dispatchEvent(ResultSyncEvent(ResultSyncEvent::GET_STATISTICS_RESULT, std::move(params)));
        });
}

void IvraResultManager::getGraphData(int64_t user_id, int mode) {
    post(
        GRAPH_DATA_PATH, {{"user_id", std::to_string(user_id)}, {"mode", std::to_string(mode)}},
        [this] { dispatchEvent(ResultSyncEvent(ResultSyncEvent::GET_GRAPH_DATA_INVOKE)); },
        [this](const ApiReply& reply) {
            nlohmann::json params = {{"status", "0"}};
            if (reply.ok()) {
                params["status"] = "1";
                params["graph_data"] = convert::member(reply.body, "graph_data");
            }
            dispatchEvent(ResultSyncEvent(ResultSyncEvent::GET_GRAPH_DATA_RESULT, std::move(params)));
        });
}

void IvraResultManager::post(const char* path, const platform::FormFields& fields, std::function<void()> onInvoke,
                             std::function<void(const ApiReply&)> onReply) {
    const uint64_t id = nextRequest_++;
    platform::HttpRequest request;
    request.method = platform::HttpRequest::Method::Post;
    request.url = BASE_URL_API + path;
    request.form = api_.formFor(fields);

    // The handle is taken out of inFlight_ before the reply is handled, so a
    // listener may destroy this manager or start the next request.
    auto handler = std::make_shared<std::function<void(const ApiReply&)>>(std::move(onReply));
    platform::HttpCallbacks callbacks;
    callbacks.onInvoke = std::move(onInvoke);
    callbacks.onComplete = [this, id, handler](const platform::HttpResponse& response) {
        auto keep = handler;
        inFlight_.erase(id);
        (*keep)(CatalogueApi::judge(response.body));
    };
    callbacks.onFault = [this, id, handler](long status, const std::string& body) {
        auto keep = handler;
        inFlight_.erase(id);
        ApiReply reply;
        reply.kind = ApiReply::Kind::TransportError;
        reply.httpStatus = status;
        reply.raw = body;
        (*keep)(reply);
    };
    inFlight_.emplace(id, platform::RunLoop::current().http().send(std::move(request), std::move(callbacks)));
}

}  // namespace ivracore
