// Any reply body to the practice record upload (and to the statistics and
// graph requests): each ends with exactly one outcome; a failed upload marks
// nothing, and a successful one marks only records that were sent.
//
// Byte 0 picks the case (fuzzing::runCases): "a" the upload, "b" the
// statistics, "c" the graph data; the rest is the reply body.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ivracore/classes/IvraResultManager.h"
#include "ivracore/events/ResultSyncEvent.h"
#include "support/FuzzApp.h"

using namespace ivracore;

namespace {

// Three records waiting for upload (ids 1 to 3, one detail row each) and
// id 4, already uploaded.
constexpr const char* kRecords =
    "DELETE FROM sr_zindra_record_headers; DELETE FROM sr_zindra_record_details; "
    "INSERT INTO sr_zindra_record_headers (mrh_id, crs_id, mc_id, mrh_created, mrh_created_by, "
    "mrh_full_score, mrh_total_score, mrh_time_used, mrh_synced, mrh_mode) VALUES "
    "(1, 1, 1, 1717200000, 1, 100, 50, 10, 0, 1), (2, 1, 2, 1717200001, 1, 100, 60, 11, 0, 2), "
    "(3, 2, 3, 1717200002, 1, 100, 70, 12, 0, 1), (4, 2, 3, 1717200003, 1, 100, 80, 13, 1, 1); "
    "INSERT INTO sr_zindra_record_details (mrd_id, mrh_id, mrd_title, mrd_score, mrd_index, "
    "mrd_done, mrd_record_count) VALUES (1, 1, 'a', 5, 0, 1, 1), (2, 2, 'b', 6, 0, 1, 1), (3, 3, 'c', 7, 0, 1, 1)";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto& app = fuzzing::FuzzApp::instance();
    fuzzing::runCases(data, size, 3, [&](size_t k, const std::string& body) {
        app.appReset(kRecords);
        app.http().answer(body);
        IvraResultManager results;
        if (k == 0) {
            fuzzing::EventCount upload(results, {ResultSyncEvent::SYNC_SUCCESS, ResultSyncEvent::SYNC_FAIL});
            results.syncResult();
            app.loop().run();
            FUZZ_CHECK(upload.total() == 1);
            const int waiting = results.getResultNotSync();
            if (upload.of(ResultSyncEvent::SYNC_FAIL) == 1) FUZZ_CHECK(waiting == 3);
            FUZZ_CHECK(waiting >= 0 && waiting <= 3);
            return;
        }
        fuzzing::EventCount reply(results, {ResultSyncEvent::GET_STATISTICS_RESULT, ResultSyncEvent::GET_GRAPH_DATA_RESULT});
        if (k == 1)
            results.getStatistics(1, "week", 1);
        else
            results.getGraphData(1, 1);
        app.loop().run();
        FUZZ_CHECK(reply.total() == 1);
        FUZZ_CHECK(reply.of(k == 1 ? ResultSyncEvent::GET_STATISTICS_RESULT : ResultSyncEvent::GET_GRAPH_DATA_RESULT) == 1);
    });
    return 0;
}
