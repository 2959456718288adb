// A realistic backlog of practice runs goes up in one request: 60 runs of a
// dozen lines each, far beyond the 8 KB the HTTP library parses by itself.
#include <gtest/gtest.h>

#include "EndToEnd.h"

namespace endtoend {
namespace {

using ResultUpload = SyncedLearner;

// Builds a backlog of 60 unsent runs, uploads it with one command and checks the result from both
// ends. Two runs come from real practices and 58 are written straight into the database. After the
// upload, the program's report, the server's count, the local mrh_synced flags and the statistics
// must all agree on 60, and a second upload must find nothing left to send.
TEST_F(ResultUpload, BacklogOfSixtyRunsIsUploadedInOneGo) {
    ASSERT_EQ(ivra.run({"download", "1"}).exitCode, 0);
    for (const char* answers : {"morning\ngood\nsea\nsoon\n", "mourning\nfine\nsee\nsoon\n"})
        ASSERT_EQ(ivra.run({"practice", "1", "--mode", "listen"}, answers).exitCode, 0);
    // 58 more runs as the practice screens would have stored them offline.
    ivra.exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 58) "
        "INSERT INTO sr_zindra_record_headers (crs_id, mc_id, mrh_created, mrh_created_by, mrh_full_score, "
        "mrh_total_score, mrh_time_used, mrh_mode) SELECT 1, 1, 1700000000 + i, 1, 1200, 900 + i, 95, 2 FROM n");
    // k counts from 0 to 11, so each inserted run gets 12 lines, 58 × 12 = 696 rows in all. The
    // two practised runs hold ids 1 and 2 and already have their own details, hence mrh_id > 2.
    ivra.exec(
        "WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i < 11) "
        "INSERT INTO sr_zindra_record_details (mrh_id, mrd_title, mrd_score, mrd_index, mrd_done, mrd_record_count, "
        "mrd_user_input) SELECT h.mrh_id, 'Good morning! How _________ you today? I would like a ticket to the "
        "station, please.', 75, k.i, 1, 2, 'good morning how are you today i would like a ticket to the station' "
        "FROM sr_zindra_record_headers h, k WHERE h.mrh_id > 2");
    // The insert leaves mrh_synced out, so this also shows that a new row counts as unsent by
    // default.
    ASSERT_EQ(ivra.scalar("SELECT COUNT(*) FROM sr_zindra_record_headers WHERE mrh_synced = 0"), 60);

    auto upload = ivra.run({"--json", "results", "sync"});
    ASSERT_EQ(upload.exitCode, 0) << upload.err;
    EXPECT_EQ(upload.json()["sent"], 60);
    EXPECT_EQ(upload.json()["results_waiting"], 0);
    // Asks the server itself, so the program's own "sent" figure is not the only evidence.
    EXPECT_EQ(server.admin("admin/state")["results"], 60);
    EXPECT_EQ(ivra.scalar("SELECT COUNT(*) FROM sr_zindra_record_headers WHERE mrh_synced = 1"), 60);

    auto stats = ivra.run({"--json", "stats", "--mode", "listen"});
    ASSERT_EQ(stats.exitCode, 0) << stats.err;
    EXPECT_EQ(stats.json()["statistics"]["practice_count"], 60);
    auto nothing = ivra.run({"results", "sync"});
    EXPECT_EQ(nothing.exitCode, 0);
    EXPECT_NE(nothing.out.find("Nothing to upload."), std::string::npos) << nothing.out;
}

}  // namespace
}  // namespace endtoend
