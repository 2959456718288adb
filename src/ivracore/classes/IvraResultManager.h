// The practice results store and its upload.
//
// Every finished practice run leaves a header row and one detail row per
// chunk in the application database, and the best score of each chunk is
// kept in a table of its own. IvraResultManager stores and reads these rows,
// counts completed runs and runs waiting for upload, uploads every run not
// yet sent and marks the runs the server confirms, and asks the server for
// the learner's statistics and graph data.
//
// Database operations are synchronous. Each opens the application database
// (file and key copied from IvraCoreConfig at construction), runs one
// statement in its own transaction, commits and closes; saveResultRun runs
// all the statements of one practice run in one transaction. Parameters are
// named "@" plus the keys of the record passed in, and only keys whose
// parameter occurs in the statement are bound, so a caller may pass a whole
// record with further keys. Database errors, also a file that cannot be
// opened, are never raised: the operation reports status 0 and no rows,
// counts give 0.
//
// Web requests follow the catalogue web API convention (app_id and app_secret
// with every POST, replies judged by their code) and report through
// ResultSyncEvent notifications on this object; nothing is raised for a
// failed request, and an error while a reply is handled ends the operation
// with its failure notification. Destroying the manager cancels its requests
// in flight and no notification follows.
//
// Thread: the event thread only; construct after InitializeManager.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ivracore/classes/CatalogueApi.h"
#include "common/QueryResult.h"
#include "common/QueryRoutine.h"
#include "platform/Database.h"
#include "platform/EventDispatcher.h"
#include "platform/HttpClient.h"
#include "platform/RunLoop.h"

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
    common::QueryResult insertRecordHeader(const common::QueryParams& header);
    // The largest mrh_id, 0 when there is no header (or the read fails).
    int64_t getLastInsertId();
    // Inserts each detail in list order, one statement each (in its own
    // transaction), from mrh_id, mrd_title, mrd_score, mrd_index, mrd_done,
    // mrd_record_count and mrd_user_input. Status 1 when every insert ran;
    // otherwise status 0 with the first error (the other inserts still ran).
    common::QueryResult insertRecordDetail(const std::vector<common::QueryParams>& details);
    // Stores one whole practice run in one transaction, so that it is stored
    // whole or not at all (also when the program is killed meanwhile): the
    // header (keys as insertRecordHeader), each detail in list order (keys as
    // insertRecordDetail; mrh_id is the new header's, whatever the detail
    // holds), and each best score (keys as insertMaxChunkScore: the stored row
    // of that crs_id, mc_id and mrms_index gets the record's score, modifier
    // and time, or a row is inserted when there is none; scores are stored as
    // given). Status 1 with one row holding the new header's mrh_id; status 0
    // with the error text when anything failed, and then nothing is stored.
    common::QueryResult saveResultRun(const common::QueryParams& header, const std::vector<common::QueryParams>& details,
                              const std::vector<common::QueryParams>& maxScores);
    // Number of headers not yet uploaded (0 when the count fails).
    int getResultNotSync();
    // The header of that course and item with the latest mrh_created, of any
    // learner and any mode (the newest row when several share that time).
    common::QueryResult getLatestRecordHeader(int64_t crs_id, int64_t mc_id);
    // The header with the latest mrh_created of every item, or of the item
    // mc_id when it is not 0 (the newest row when several share that time):
    // one indexed query, whatever the number of runs.
    common::QueryResult getNewestRecordHeader(int64_t mc_id = 0);
    // The latest headers, newest first (by mrh_created, then mrh_id), at
    // most limit of them, of every item or of the item mc_id when it is not
    // 0; each with the mc_title of its item (NULL when the catalogue lacks
    // it). One indexed query.
    common::QueryResult getNewestRecordHeaders(int64_t mc_id, int64_t limit);
    // The number of headers not uploaded yet, as the row {"n": count}.
    common::QueryResult queryResultNotSync();
    // The detail rows of the header in ascending mrd_id.
    common::QueryResult getRecordDetailById(int64_t mrh_id);
    // One row holding only mrms_score for that chunk; no data when none is stored.
    common::QueryResult getMaxChunkScore(int64_t crs_id, int64_t mc_id, int64_t mrms_index);
    // Inserts a best score from crs_id, mc_id, mrms_index, mrms_score,
    // mrms_modified_by and mrms_modified. Scores are stored as given.
    common::QueryResult insertMaxChunkScore(const common::QueryParams& record);
    // Sets mrms_score, mrms_modified_by and mrms_modified of the row with the
    // record's crs_id, mc_id and mrms_index.
    common::QueryResult updateMaxChunkScore(const common::QueryParams& record);
    // Number of runs of that course, item, creator and mode whose total score
    // is above 0 (0 when the count fails).
    int getCompleteCount(int64_t crs_id, int64_t mc_id, int64_t user, int mode);

    // Uploads every unsent run. Sends "SYNC_INVOKE" at once; with nothing to
    // send, "SYNC_SUCCESS" follows at once and no request is made. The runs
    // stored before the call go in table order, at most the build setting
    // IVRA_RESULT_UPLOAD_MAX_RUNS (2,000 unless set otherwise) per request:
    // a normal backlog in one request, a larger one in consecutive requests,
    // each sent after the reply to the one before has been handled. A reply
    // with code 200 marks the runs of its own request whose ids its local_id
    // lists (only integer ids); after the last request "SYNC_SUCCESS" follows.
    // Any other reply, a failed request, or a database that cannot be read or
    // marked ends the upload with "SYNC_FAIL" (the runs that earlier requests
    // marked stay marked). One notification ends every call. Runs stored
    // while the upload goes on stay unsent for the next upload. A call while
    // an upload is going on is refused: "SYNC_INVOKE" and "SYNC_FAIL" at once,
    // and the upload going on carries on.
    //
    // Each request is written straight from the rows into the form text (a
    // few hundred runs are read at a time), so memory follows one request,
    // not the backlog.
    void syncResult();
    // Why the last upload ended in "SYNC_FAIL" when the reason was the local
    // store (the unsent runs could not be read, or the confirmed ones not
    // marked): the database error with its kind. None after an upload that
    // failed for another reason (the server, the network) or succeeded.
    const std::optional<platform::DatabaseError>& uploadStoreError() const { return uploadStoreError_; }
    // "GET_STATISTICS_INVOKE" when the request goes out, then
    // "GET_STATISTICS_RESULT" with { status "1", statistics: the first element
    // of the reply's list (absent when the list is empty) } or { status "0" }.
    void getStatistics(int64_t user_id, const std::string& duration, int mode);
    // "GET_GRAPH_DATA_INVOKE" when the request goes out, then
    // "GET_GRAPH_DATA_RESULT" with { status "1", graph_data } or { status "0" }.
    void getGraphData(int64_t user_id, int mode);

private:
    struct UploadPlan;
    // Keeps e as the reason of a failed upload (a database error with its kind).
    void keepStoreError(const std::exception& e);

    common::QueryResult query(const std::string& sql, const common::QueryParams& parameters = {});
    int count(const std::string& sql, const common::QueryParams& parameters);
    // Reads which unsent runs go into which request; nullopt when the
    // database cannot be read.
    std::optional<UploadPlan> planUpload();
    // Reads the runs of the plan's next request and sends it; ends the
    // upload when nothing is left or the database cannot be read.
    void sendNextUpload();
    // Writes the runs of request `batch` of the plan: the JSON text of the
    // form field "result", and their ids. Throws DatabaseError.
    void writeUpload(const UploadPlan& plan, size_t batch, std::string& result, std::vector<int64_t>& ids);
    void finishUpload(const char* type);
    bool markSynced(const std::vector<int64_t>& ids);
    void post(const char* path, platform::FormFields fields, std::function<void()> onInvoke,
              std::function<void(const ApiReply&)> onReply, std::function<void()> onError);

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
    // The upload going on, and the task that sends its next request.
    std::unique_ptr<UploadPlan> upload_;
    std::optional<platform::DatabaseError> uploadStoreError_;
    platform::RunLoop::Timer nextUpload_;
};

}  // namespace ivracore
