// The upload of unsent practice runs.
//
// 1. IvraResultManager::syncResult from the call until the request leaves,
//    against a raw reading of the same rows on one open connection with
//    reused prepared statements that writes the same JSON: 2,000 unsent runs
//    with 20 chunk rows each (one request).
// 2. The whole upload of a backlog of 2,000 and of 100,000 such runs, every
//    request answered at once and its runs marked: peak resident memory and
//    time per run of the 100,000-run upload over those of the 2,000-run one.
//    Each backlog is measured in a process of its own (this program started
//    again with --whole-upload N), so that nothing else lives in its memory.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <sqlcipher/sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ivracore/classes/BuildKey.h"
#include "ivracore/classes/InitializeManager.h"
#include "ivracore/classes/IvraCoreConfig.h"
#include "ivracore/classes/IvraResultManager.h"
#include "platform/Database.h"
#include "platform/Files.h"
#include "platform/HttpClient.h"
#include "platform/RunLoop.h"
#include "ivracore/events/ResultSyncEvent.h"
#include "support/NodeReference.h"
#include "support/Ratio.h"
#include "support/TempDir.h"

namespace {

// This count also sizes the small whole upload, so it divides that backlog's seconds in main to
// give the time per run.
constexpr int kRuns = 2000;
constexpr int kBacklogRuns = 100000;
constexpr int kChunks = 20;

using Json = nlohmann::ordered_json;

// Sends nothing. The reply comes from a task on the loop: a 200 that
// confirms the runs the request lists when `confirm` (the whole upload), none
// of them otherwise (the same runs stay unsent for the next pass, and the
// last request is kept to compare it with the raw upload).
class CapturingHttp : public platform::HttpClient {
public:
    // The loop owns this client once setHttpClient has taken it, so the reference back to the loop
    // stays valid for the client's whole life.
    explicit CapturingHttp(platform::RunLoop& loop, bool confirm) : loop_(loop), confirm_(confirm) {}
    // Nothing is answered inside send: the reply is posted, so the caller holds its handle before
    // onComplete can run.
    platform::HttpRequestHandle send(platform::HttpRequest request, platform::HttpCallbacks callbacks) override {
        std::string localId;
        // The run ids must be copied out here, because the next step may move the request away.
        for (const auto& [k, v] : request.form)
            if (k == "local_id") localId = v;
        // When confirming, the request is dropped as send returns, so no request body stays in
        // this client to raise the measured peak.
        if (!confirm_) last = std::move(request);
        ++requests;
        // The flag is shared by the posted task and the returned handle. Once the handle's
        // function has cleared it, the task still runs but calls nothing back.
        auto alive = std::make_shared<bool>(true);
        loop_.post([alive, callbacks = std::move(callbacks), ids = confirm_ ? localId : std::string()] {
            if (!*alive) return;
            platform::HttpResponse response;
            response.status = 200;
            // The ids are pasted in without escaping, which works because they are numbers and
            // commas. For runs 1 to 3 the body is {"code":200,"local_id":"1,2,3"}; without confirm
            // the list is empty.
            response.body = R"({"code":200,"local_id":")" + ids + R"("})";
            callbacks.onComplete(response);
        });
        return platform::HttpRequestHandle([alive] { *alive = false; });
    }
    // Stays default-constructed when confirm is set.
    platform::HttpRequest last;
    int requests = 0;

private:
    platform::RunLoop& loop_;
    bool confirm_;
};

// Stores `runs` unsent runs of kChunks detail rows each, the same rows for
// every count, in two statements.
void fillRuns(platform::Database& db, int runs) {
    // One transaction covers both statements: 2,000 runs bring 40,000 detail rows, 100,000 runs
    // bring 2,000,000.
    platform::Transaction t(db);
    platform::Statement s(db);
    // The recursion counts n from 0 to runs - 1, and its seed row is unconditional, so runs must
    // be at least 1. Scores mix types so that both number paths are exercised: n = 3 gives 87.5, n
    // = 4 gives 4. The column mrh_synced is left to its default.
    s.setText(
        "WITH RECURSIVE r(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM r WHERE n + 1 < @runs) "
        "INSERT INTO sr_zindra_record_headers (crs_id, mc_id, mrh_created, mrh_created_by, mrh_full_score, "
        "mrh_total_score, mrh_time_used, mrh_mode) SELECT n % 7 + 1, n % 50 + 1, 1700000000 + n, 77, 100, "
        "CASE WHEN n % 3 = 0 THEN 87.5 ELSE n % 100 END, 312, 3 FROM r");
    s.bind("@runs", runs);
    s.execute();
    // The join gives details to every header in the table, not just the new ones, so the table has
    // to be empty beforehand. Chunks 0, 5, 10 and 15 get a NULL input, and every fourth chunk is
    // not done.
    s.setText(
        "WITH RECURSIVE c(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM c WHERE i + 1 < @chunks) "
        "INSERT INTO sr_zindra_record_details (mrh_id, mrd_title, mrd_score, mrd_index, mrd_done, "
        "mrd_record_count, mrd_user_input) SELECT h.mrh_id, 'Line ' || c.i || ': where is the station?', "
        "c.i * 5 % 101, c.i, c.i % 4 != 0, 2, CASE WHEN c.i % 5 = 0 THEN NULL ELSE 'where is the station' END "
        "FROM sr_zindra_record_headers h, c ORDER BY h.mrh_id, c.i");
    // The second text has no @runs, so the old binding is dropped before @chunks is bound.
    s.clearParameters();
    s.bind("@chunks", kChunks);
    s.execute();
    t.commit();
}

// A started core with `runs` unsent runs and a manager whose requests are
// answered from the loop.
struct Setup {
    // Declared first so that it is destroyed last, after the manager, the core and the loop that
    // work inside this directory.
    testing_support::TempDir docs;
    platform::RunLoop loop{platform::RunLoop::ClockKind::Manual};
    // Borrowed from the loop, which owns the client; valid only while the loop lives.
    CapturingHttp* http = nullptr;
    std::unique_ptr<ivracore::InitializeManager> init;
    std::unique_ptr<ivracore::IvraResultManager> manager;
    // Empty while an upload is under way, then the type of the event that ended it. The wait in
    // upload() depends on this.
    std::string outcome;

    // The order matters: the documents directory is set before the core starts, the database is
    // checked before it is filled, and the client is installed before the manager can send
    // anything.
    Setup(int runs, bool confirm) {
        platform::files::setDocumentsDirectory(docs.path());
        init = std::make_unique<ivracore::InitializeManager>(ivracore::appDatabaseKey(), "ivra", "app", 16, "bench-app",
                                                             "bench-secret", "http://127.0.0.1:9/");
        // The result is tested right after the call, so the callback has to run before
        // dbVersionCheck returns.
        int ready = 0;
        init->dbVersionCheck([&](int r) { ready = r; });
        if (ready != 1) throw std::runtime_error("the application database is not ready");
        platform::Database db;
        db.open(ivracore::IvraCoreConfig::instance().APP_DB.string(), platform::Database::Mode::Update,
                ivracore::appDatabaseKey());
        fillRuns(db, runs);
        // The filling connection is closed before the manager exists, so it takes no part in what
        // is measured.
        db.close();
        auto client = std::make_unique<CapturingHttp>(loop, confirm);
        // The pointer is taken before ownership moves to the loop; afterwards client is null.
        http = client.get();
        loop.setHttpClient(std::move(client));
        manager = std::make_unique<ivracore::IvraResultManager>();
        // Both endings must be heard. With success alone, a failed upload would leave outcome
        // empty and the wait in upload() without its end.
        for (const char* type : {ivracore::ResultSyncEvent::SYNC_SUCCESS, ivracore::ResultSyncEvent::SYNC_FAIL})
            manager->on<ivracore::ResultSyncEvent>(type,
                                                   [this](const ivracore::ResultSyncEvent& e) { outcome = e.type; });
    }

    // One whole upload; false unless it ended with "SYNC_SUCCESS".
    bool upload() {
        // Without this, the outcome of the previous pass would end the wait at once and be
        // returned as the result of this one.
        outcome.clear();
        manager->syncResult();
        loop.runUntil([this] { return !outcome.empty(); });
        return outcome == ivracore::ResultSyncEvent::SYNC_SUCCESS;
    }
};

// The same upload written straight on the database library.
class RawUpload {
public:
    // The key text is hashed with SHA-256 and handed over as 64 hex digits in the x'...' form,
    // which SQLCipher takes as the raw key without deriving one from a passphrase.
    RawUpload(const std::string& path, const std::string& key) {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            throw std::runtime_error("cannot open");
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_Digest(key.data(), key.size(), digest, &length, EVP_sha256(), nullptr);
        static const char* hex = "0123456789abcdef";
        std::string pragma = "PRAGMA key = \"x'";
        for (unsigned i = 0; i < length; ++i) {
            // The high half of the byte comes first: 0x3c adds "3" and then "c".
            pragma += hex[digest[i] >> 4];
            pragma += hex[digest[i] & 15];
        }
        // The page size must match the one the file was written with, and has to be set after the
        // key but before the first read of the file.
        pragma += "'\"; PRAGMA cipher_page_size = 1024;";
        exec(pragma.c_str());
        // Preparing reads the schema, so a wrong key or page size shows up here as an exception,
        // not later in a timed pass.
        headers_ = prepare("SELECT * FROM sr_zindra_record_headers WHERE mrh_synced = 0 ORDER BY mrh_id");
        // The order by mrh_id must be the same as in the header query, because build() joins the
        // two results in a single forward pass.
        details_ = prepare(
            "SELECT * FROM sr_zindra_record_details WHERE mrh_id IN "
            "(SELECT mrh_id FROM sr_zindra_record_headers WHERE mrh_synced = 0) ORDER BY mrh_id, mrd_id");
        begin_ = prepare("BEGIN");
        commit_ = prepare("COMMIT");
    }
    // Statements go first: sqlite3_close refuses to close a connection that still has unfinalized
    // ones.
    ~RawUpload() {
        for (auto* s : {headers_, details_, begin_, commit_}) sqlite3_finalize(s);
        sqlite3_close(db_);
    }

    // Reads all unsent headers, then all their details, joins them in memory and writes the JSON
    // text and the comma-separated ids. Both strings are overwritten, so a caller can reuse them.
    void build(std::string& result, std::string& localId) {
        // One read transaction spans both queries, so the details belong to exactly the headers
        // that were read.
        step(begin_);
        std::vector<Json> headers;
        std::vector<int64_t> ids;
        readAll(headers_, [&](Json&& row) {
            // The id is copied out before the row is moved; ids and headers therefore keep
            // matching positions.
            ids.push_back(row["mrh_id"].get<int64_t>());
            headers.push_back(std::move(row));
        });
        std::vector<std::pair<int64_t, Json>> details;
        readAll(details_, [&](Json&& row) {
            int64_t owner = row["mrh_id"].get<int64_t>();
            details.emplace_back(owner, std::move(row));
        });
        step(commit_);

        Json array = Json::array();
        // Index of the first detail not yet handed out; it only moves forward. With runs 1, 2, 3
        // and details owned by 1, 1, 3, run 1 takes two, run 2 none and run 3 the last.
        size_t next = 0;
        localId.clear();
        for (size_t i = 0; i < headers.size(); ++i) {
            // A run without details gets null, not an empty array. The text is compared byte for
            // byte with the manager's, so the difference counts.
            Json detail = nullptr;
            while (next < details.size() && details[next].first == ids[i]) {
                if (detail.is_null()) detail = Json::array();
                detail.push_back(std::move(details[next].second));
                ++next;
            }
            // The ordered JSON type keeps insertion order, so "detail" comes after the table's own
            // columns. Adding it earlier would change the text.
            headers[i]["detail"] = std::move(detail);
            array.push_back(std::move(headers[i]));
            if (i) localId += ',';
            localId += std::to_string(ids[i]);
        }
        // Compact output; invalid UTF-8 is replaced by U+FFFD where the default handler would
        // throw.
        result = array.dump(-1, ' ', false, Json::error_handler_t::replace);
    }

private:
    void exec(const char* sql) {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db_));
    }
    sqlite3_stmt* prepare(const char* sql) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db_));
        return s;
    }
    // For statements that return no rows; the reset makes them ready for the next build.
    void step(sqlite3_stmt* s) {
        sqlite3_step(s);
        sqlite3_reset(s);
    }
    // Steps through the whole result and hands each row to `take` as an object with its keys in
    // column order. Names and declared types are looked up once per pass, not once per row.
    template <class F>
    void readAll(sqlite3_stmt* s, F&& take) {
        const int n = sqlite3_column_count(s);
        std::vector<std::string> names(n);
        std::vector<bool> boolean(n);
        for (int i = 0; i < n; ++i) {
            names[i] = sqlite3_column_name(s, i);
            // SQLite has no boolean storage, so the declared type decides: a stored 1 becomes true
            // in a BOOLEAN column and stays 1 elsewhere. The pointer is null for a column that is
            // an expression.
            const char* declared = sqlite3_column_decltype(s, i);
            boolean[i] = declared && sqlite3_stricmp(declared, "BOOLEAN") == 0;
        }
        while (sqlite3_step(s) == SQLITE_ROW) {
            Json row = Json::object();
            for (int i = 0; i < n; ++i) {
                switch (sqlite3_column_type(s, i)) {
                    case SQLITE_NULL: row.emplace(names[i], nullptr); break;
                    case SQLITE_INTEGER:
                        if (boolean[i]) row.emplace(names[i], sqlite3_column_int64(s, i) != 0);
                        else row.emplace(names[i], static_cast<int64_t>(sqlite3_column_int64(s, i)));
                        break;
                    case SQLITE_FLOAT:
                        if (boolean[i]) row.emplace(names[i], sqlite3_column_double(s, i) != 0);
                        else row.emplace(names[i], sqlite3_column_double(s, i));
                        break;
                    default:
                        // The byte count is passed along so that text with a zero byte inside is
                        // kept whole.
                        row.emplace(names[i], std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, i)),
                                                          static_cast<size_t>(sqlite3_column_bytes(s, i))));
                }
            }
            take(std::move(row));
        }
        sqlite3_reset(s);
    }

    sqlite3* db_ = nullptr;
    sqlite3_stmt* headers_ = nullptr;
    sqlite3_stmt* details_ = nullptr;
    sqlite3_stmt* begin_ = nullptr;
    sqlite3_stmt* commit_ = nullptr;
};

// The benchmark functions take no arguments of ours, so main passes both objects through these
// pointers. They are valid only inside the block in main that owns the objects.
Setup* gSetup = nullptr;
RawUpload* gRaw = nullptr;

// Gives the first field of that name, or an empty string when there is none.
std::string field(const platform::HttpRequest& r, const std::string& name) {
    for (const auto& [k, v] : r.form)
        if (k == name) return v;
    return {};
}

// From the call until the request leaves, and its (empty) reply handled.
void BM_SyncResultUpload(benchmark::State& state) {
    for (auto _ : state) {
        if (!gSetup->upload()) state.SkipWithError("the upload failed");
        benchmark::DoNotOptimize(gSetup->http->last.form.data());
    }
}

void BM_RawUpload(benchmark::State& state) {
    // Declared outside the loop, so their capacity can be reused between iterations.
    std::string result, localId;
    for (auto _ : state) {
        gRaw->build(result, localId);
        benchmark::DoNotOptimize(result.data());
    }
}

BENCHMARK(BM_SyncResultUpload)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawUpload)->Unit(benchmark::kMillisecond);

// Prints as usual and keeps the real time per iteration of each benchmark.
class KeepingReporter : public benchmark::ConsoleReporter {
public:
    KeepingReporter() : ConsoleReporter(OO_None) {}
    // Aggregates and failed runs are skipped. The library's total is divided by the iterations:
    // 0.6 s over 20 gives 0.03 s. With repetitions the last one stays.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs)
            if (r.run_type == Run::RT_Iteration && !r.error_occurred)
                seconds[r.run_name.function_name] = r.real_accumulated_time / static_cast<double>(r.iterations);
    }
    std::map<std::string, double> seconds;
};

// Peak resident memory of this process in KiB (VmHWM), and its reset.
long peakResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    // The number follows the six characters of the label; strtol skips the blanks and stops at the
    // unit. Without such a line the result is -1, which main rejects.
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}
// Writing 5 makes Linux lower the recorded peak to the current resident size. The temporary stream
// is flushed and closed at the end of the statement, so the reset is done on return.
void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// In a process of its own: the whole upload of `runs` runs, printed as
// "whole_upload <runs> <peak KiB> <seconds> <requests>".
int measureWholeUpload(int runs) {
    // Filling the database comes before the reset and the clock, so it counts neither in the peak
    // nor in the time.
    Setup setup(runs, /*confirm=*/true);
    resetPeakResident();
    const auto start = std::chrono::steady_clock::now();
    const bool ok = setup.upload();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Read before getResultNotSync below, so that query cannot raise the peak.
    const long peak = peakResidentKiB();
    // A success event is not enough: no unsent run may remain. On failure the result line is not
    // printed, which the parent sees as values of -1.
    if (!ok || setup.manager->getResultNotSync() != 0) {
        std::fprintf(stderr, "the upload of %d runs did not complete\n", runs);
        return 1;
    }
    // wholeUploadInChild scans this exact layout, so the two formats have to change together.
    std::printf("whole_upload %d %ld %.6f %d\n", runs, peak, seconds, setup.http->requests);
    return 0;
}

// The negative defaults mean "not measured" and survive when the child prints no result line.
struct WholeUpload {
    long peakKiB = -1;
    double seconds = -1;
    int requests = 0;
};

// Runs this program again to measure one backlog.
WholeUpload wholeUploadInChild(const char* self, int runs) {
    const std::string command = benchsupport::shellQuoted(self) + " --whole-upload " + std::to_string(runs);
    WholeUpload w;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return w;
    char line[256];
    // Other output of the child is passed over until a line yields all four values.
    while (std::fgets(line, sizeof line, pipe)) {
        int n = 0;
        if (std::sscanf(line, "whole_upload %d %ld %lf %d", &n, &w.peakKiB, &w.seconds, &w.requests) == 4) break;
    }
    pclose(pipe);
    return w;
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before everything else: the child would otherwise run the benchmarks and start
    // children of its own.
    if (argc == 3 && std::strcmp(argv[1], "--whole-upload") == 0) return measureWholeUpload(std::atoi(argv[2]));

    benchmark::Initialize(&argc, argv);
    {
        // The block ends the setup and the raw connection before the children start. The raw
        // connection, declared later, is closed before the directory goes.
        Setup setup(kRuns, /*confirm=*/false);
        RawUpload raw(ivracore::IvraCoreConfig::instance().APP_DB.string(), ivracore::appDatabaseKey());
        gSetup = &setup;
        gRaw = &raw;

        // Both must write the same upload.
        if (!setup.upload()) {
            std::fprintf(stderr, "the upload failed\n");
            return 1;
        }
        std::string result, localId;
        raw.build(result, localId);
        // The first upload confirmed no run, so the raw reading finds the same unsent rows and the
        // texts can be compared as they are.
        if (field(setup.http->last, "result") != result || field(setup.http->last, "local_id") != localId) {
            std::fprintf(stderr, "the raw upload differs from the manager's\n");
            return 1;
        }

        KeepingReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        benchmark::Shutdown();
        // A benchmark that was filtered out or failed has no entry, so the lookup gives 0 and main
        // stops below without dividing.
        const double manager = reporter.seconds["BM_SyncResultUpload"];
        const double baseline = reporter.seconds["BM_RawUpload"];
        if (manager <= 0 || baseline <= 0) return 1;
        benchsupport::printRatio("result_upload_vs_raw", manager / baseline, "<=", 3.0);
    }

    // The children run one after the other, so they do not compete for memory or processor time.
    const WholeUpload small = wholeUploadInChild(argv[0], kRuns);
    const WholeUpload large = wholeUploadInChild(argv[0], kBacklogRuns);
    if (small.peakKiB <= 0 || large.peakKiB <= 0 || small.seconds <= 0 || large.seconds <= 0) {
        std::fprintf(stderr, "a whole upload could not be measured\n");
        return 1;
    }
    std::printf("whole upload of %d runs: %d request(s), peak %.1f MiB, %.3f s (%.1f us per run)\n", kRuns,
                small.requests, small.peakKiB / 1024.0, small.seconds, small.seconds / kRuns * 1e6);
    std::printf("whole upload of %d runs: %d request(s), peak %.1f MiB, %.3f s (%.1f us per run)\n", kBacklogRuns,
                large.requests, large.peakKiB / 1024.0, large.seconds, large.seconds / kBacklogRuns * 1e6);
    // The cast keeps the division from being done in whole KiB.
    benchsupport::printRatio("result_upload_rss_100k_vs_2k", static_cast<double>(large.peakKiB) / small.peakKiB, "<=",
                             3.0);
    // Both times are divided by their own run count, so a cost that grows in step with the backlog
    // gives a ratio of 1.
    benchsupport::printRatio("result_upload_time_per_run_100k_vs_2k",
                             (large.seconds / kBacklogRuns) / (small.seconds / kRuns), "<=", 1.5);
    return 0;
}
