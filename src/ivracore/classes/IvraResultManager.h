// The practice results store and its upload.
//
// Every finished practice run leaves a header row and one detail row per
// chunk in the application database, and the best score of each chunk is
// kept in a table of its own. IvraResultManager stores and reads these rows,
// counts completed runs and runs waiting for upload, uploads every run not
// yet sent in one request and marks the runs the server confirms, and asks
// the server for the learner's statistics and graph data.
//
// Database operations are synchronous. Each opens the application database
// (file and key copied from IvraCoreConfig at construction), runs one
// statement in its own transaction, commits and closes. Parameters are named
// "@" plus the keys of the record passed in, and only keys whose parameter
// occurs in the statement are bound, so a caller may pass a whole record with
// further keys. Database errors, also a file that cannot be opened, are never
// raised: the operation reports status 0 and no rows, counts give 0.
//
// Web requests follow the catalogue web API convention (app_id and app_secret
// with every POST, replies judged by their code) and report through
// ResultSyncEvent notifications on this object; nothing is raised for a
// failed request. Destroying the manager cancels its requests in flight and
// no notification follows.
//
// Thread: the event thread only; construct after InitializeManager.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ivracore/classes/CatalogueApi.h"
#include "ivracore/classes/QueryResult.h"
#include "ivracore/classes/QueryRoutine.h"
#include "platform/Database.h"
#include "platform/EventDispatcher.h"
#include "platform/HttpClient.h"

namespace ivracore {

class IvraResultManager : public platform::EventDispatcher {
public:
    static constexpr const char* SYNC_RESULT_PATH = "zindra/zindra_api_v2/sync_result";
    static constexpr const char* STATISTICS_PATH = "zindra/zindra_api/get_result_statistics";
    static constexpr const char* GRAPH_DATA_PATH = "zindra/zindra_api/get_result_graph_data";

    IvraResultManager();
    ~IvraResultManager() override;

    // Inserts one header from crs_id, mc_id, mrh_created, mrh_created_by,
    // mrh_full_score, mrh_total_score, mrh_time_used and mrh_mode; the row
    // starts unsent (mrh_synced 0).
    QueryResult insertRecordHeader(const QueryParams& header);
    // The largest mrh_id, 0 when there is no header (or the read fails).
    int64_t getLastInsertId();
    // Inserts each detail in list order, one statement each (in its own
    // transaction), from mrh_id, mrd_title, mrd_score, mrd_index, mrd_done,
    // mrd_record_count and mrd_user_input. Status 1 when every insert ran;
    // otherwise status 0 with the first error (the other inserts still ran).
    QueryResult insertRecordDetail(const std::vector<QueryParams>& details);
    // Number of headers not yet uploaded (0 when the count fails).
    int getResultNotSync();
    // The header of that course and item with the latest mrh_created, of any
    // learner and any mode (the newest row when several share that time).
    QueryResult getLatestRecordHeader(int64_t crs_id, int64_t mc_id);
    // The detail rows of the header in ascending mrd_id.
    QueryResult getRecordDetailById(int64_t mrh_id);
    // One row holding only mrms_score for that chunk; no data when none is stored.
    QueryResult getMaxChunkScore(int64_t crs_id, int64_t mc_id, int64_t mrms_index);
    // Inserts a best score from crs_id, mc_id, mrms_index, mrms_score,
    // mrms_modified_by and mrms_modified. Scores are stored as given.
    QueryResult insertMaxChunkScore(const QueryParams& record);
    // Sets mrms_score, mrms_modified_by and mrms_modified of the row with the
    // record's crs_id, mc_id and mrms_index.
    QueryResult updateMaxChunkScore(const QueryParams& record);
    // Number of runs of that course, item, creator and mode whose total score
    // is above 0 (0 when the count fails).
    int getCompleteCount(int64_t crs_id, int64_t mc_id, int64_t user, int mode);

    // Uploads every unsent run. Sends "SYNC_INVOKE" at once; with nothing to
    // send, "SYNC_SUCCESS" follows at once and no request is made. Otherwise
    // one request carries all unsent runs; a reply with code 200 marks the
    // runs whose ids its local_id lists (only integer ids of runs in this
    // upload) and sends "SYNC_SUCCESS". Any other reply, a failed request, or
    // a database that cannot be read or marked sends "SYNC_FAIL". Runs stored
    // while the request is on its way stay unsent for the next upload.
    void syncResult();
    // "GET_STATISTICS_INVOKE" when the request goes out, then
    // "GET_STATISTICS_RESULT" with { status "1", statistics: the first element
    // of the reply's list (absent when the list is empty) } or { status "0" }.
    void getStatistics(int64_t user_id, const std::string& duration, int mode);
    // "GET_GRAPH_DATA_INVOKE" when the request goes out, then
    // "GET_GRAPH_DATA_RESULT" with { status "1", graph_data } or { status "0" }.
    void getGraphData(int64_t user_id, int mode);

private:
    // The upload of the unsent runs: the form fields "result" and "local_id".
    struct Upload {
        std::string result;      // JSON array of the headers, each with its "detail"
        std::string local_id;    // the header ids, decimal, joined by commas
        std::set<int64_t> ids;   // the same ids
    };
    // Reads the unsent runs into upload in one read transaction; false when
    // the database cannot be read.
    bool readUpload(Upload& upload);
    QueryResult query(const std::string& sql, const QueryParams& parameters = {});
    int count(const std::string& sql, const QueryParams& parameters);
    bool markSynced(const std::vector<int64_t>& ids);
    void post(const char* path, const platform::FormFields& fields, std::function<void()> onInvoke,
              std::function<void(const ApiReply&)> onReply);

    std::string DB_KEY;
    std::filesystem::path APP_DB;
    std::string BASE_URL_API;
    std::string APP_ID;
    std::string APP_SECRET;

    platform::Database _sqlc;
    platform::Statement _sqls{_sqlc};
    CatalogueApi api_;
    uint64_t nextRequest_ = 1;
    std::map<uint64_t, platform::HttpRequestHandle> inFlight_;
};

}  // namespace ivracore
