// The upload of unsent practice runs: IvraResultManager::syncResult, from the
// call until the request leaves, against a raw reading of the same rows on
// one open connection with reused prepared statements that writes the same
// JSON. 2,000 unsent runs with 20 chunk rows each.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <sqlcipher/sqlite3.h>

#include <cstdio>
#include <cstdlib>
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
#include "support/Ratio.h"
#include "support/TempDir.h"

namespace {

constexpr int kRuns = 2000;
constexpr int kChunks = 20;

using Json = nlohmann::ordered_json;

// Keeps the last request that would have gone out; nothing is sent.
class CapturingHttp : public platform::HttpClient {
public:
    platform::HttpRequestHandle send(platform::HttpRequest request, platform::HttpCallbacks) override {
        last = std::move(request);
        return {};
    }
    platform::HttpRequest last;
};

struct Setup {
    testing_support::TempDir docs;
    platform::RunLoop loop{platform::RunLoop::ClockKind::Manual};
    CapturingHttp* http = nullptr;
    std::unique_ptr<ivracore::InitializeManager> init;
    std::unique_ptr<ivracore::IvraResultManager> manager;

    Setup() {
        platform::files::setDocumentsDirectory(docs.path());
        init = std::make_unique<ivracore::InitializeManager>(ivracore::appDatabaseKey(), "ivra", "app", 16, "bench-app",
                                                             "bench-secret", "http://127.0.0.1:9/");
        int ready = 0;
        init->dbVersionCheck([&](int r) { ready = r; });
        if (ready != 1) throw std::runtime_error("the application database is not ready");
        fill();
        auto client = std::make_unique<CapturingHttp>();
        http = client.get();
        loop.setHttpClient(std::move(client));
        manager = std::make_unique<ivracore::IvraResultManager>();
    }

    void fill() {
        platform::Database db;
        db.open(ivracore::IvraCoreConfig::instance().APP_DB.string(), platform::Database::Mode::Update,
                ivracore::appDatabaseKey());
        platform::Transaction t(db);
        platform::Statement h(db), d(db);
        h.setText(
            "INSERT INTO sr_zindra_record_headers (crs_id, mc_id, mrh_created, mrh_created_by, mrh_full_score, "
            "mrh_total_score, mrh_time_used, mrh_mode) VALUES (@c, @m, @t, 77, 100, @s, 312, 3)");
        d.setText(
            "INSERT INTO sr_zindra_record_details (mrh_id, mrd_title, mrd_score, mrd_index, mrd_done, "
            "mrd_record_count, mrd_user_input) VALUES (@h, @title, @score, @i, @done, 2, @input)");
        for (int r = 0; r < kRuns; ++r) {
            h.clearParameters();
            h.bind("@c", r % 7 + 1);
            h.bind("@m", r % 50 + 1);
            h.bind("@t", 1700000000 + r);
            h.bind("@s", (r % 3 == 0) ? platform::Value(87.5) : platform::Value(r % 100));
            h.execute();
            const int64_t id = db.lastInsertRowId();
            for (int c = 0; c < kChunks; ++c) {
                d.clearParameters();
                d.bind("@h", id);
                d.bind("@title", "Line " + std::to_string(c) + ": where is the station?");
                d.bind("@score", c * 5 % 101);
                d.bind("@i", c);
                d.bind("@done", c % 4 != 0);
                d.bind("@input", c % 5 == 0 ? platform::Value() : platform::Value("where is the station"));
                d.execute();
            }
        }
        t.commit();
    }
};

// The same upload written straight on the database library.
class RawUpload {
public:
    RawUpload(const std::string& path, const std::string& key) {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            throw std::runtime_error("cannot open");
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_Digest(key.data(), key.size(), digest, &length, EVP_sha256(), nullptr);
        static const char* hex = "0123456789abcdef";
        std::string pragma = "PRAGMA key = \"x'";
        for (unsigned i = 0; i < length; ++i) {
            pragma += hex[digest[i] >> 4];
            pragma += hex[digest[i] & 15];
        }
        pragma += "'\"; PRAGMA cipher_page_size = 1024;";
        exec(pragma.c_str());
        headers_ = prepare("SELECT * FROM sr_zindra_record_headers WHERE mrh_synced = 0 ORDER BY mrh_id");
        details_ = prepare(
            "SELECT * FROM sr_zindra_record_details WHERE mrh_id IN "
            "(SELECT mrh_id FROM sr_zindra_record_headers WHERE mrh_synced = 0) ORDER BY mrh_id, mrd_id");
        begin_ = prepare("BEGIN");
        commit_ = prepare("COMMIT");
    }
    ~RawUpload() {
        for (auto* s : {headers_, details_, begin_, commit_}) sqlite3_finalize(s);
        sqlite3_close(db_);
    }

    void build(std::string& result, std::string& localId) {
        step(begin_);
        std::vector<Json> headers;
        std::vector<int64_t> ids;
        readAll(headers_, [&](Json&& row) {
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
        size_t next = 0;
        localId.clear();
        for (size_t i = 0; i < headers.size(); ++i) {
            Json detail = nullptr;
            while (next < details.size() && details[next].first == ids[i]) {
                if (detail.is_null()) detail = Json::array();
                detail.push_back(std::move(details[next].second));
                ++next;
            }
            headers[i]["detail"] = std::move(detail);
            array.push_back(std::move(headers[i]));
            if (i) localId += ',';
            localId += std::to_string(ids[i]);
        }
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
    void step(sqlite3_stmt* s) {
        sqlite3_step(s);
        sqlite3_reset(s);
    }
    template <class F>
    void readAll(sqlite3_stmt* s, F&& take) {
        const int n = sqlite3_column_count(s);
        std::vector<std::string> names(n);
        std::vector<bool> boolean(n);
        for (int i = 0; i < n; ++i) {
            names[i] = sqlite3_column_name(s, i);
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

Setup* gSetup = nullptr;
RawUpload* gRaw = nullptr;

std::string field(const platform::HttpRequest& r, const std::string& name) {
    for (const auto& [k, v] : r.form)
        if (k == name) return v;
    return {};
}

void BM_SyncResultUpload(benchmark::State& state) {
    for (auto _ : state) {
        gSetup->manager->syncResult();
        benchmark::DoNotOptimize(gSetup->http->last.form.data());
    }
}

void BM_RawUpload(benchmark::State& state) {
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
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs)
            if (r.run_type == Run::RT_Iteration && !r.error_occurred)
                seconds[r.run_name.function_name] = r.real_accumulated_time / static_cast<double>(r.iterations);
    }
    std::map<std::string, double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Setup setup;
    RawUpload raw(ivracore::IvraCoreConfig::instance().APP_DB.string(), ivracore::appDatabaseKey());
    gSetup = &setup;
    gRaw = &raw;

    // Both must write the same upload.
    setup.manager->syncResult();
    std::string result, localId;
    raw.build(result, localId);
    if (field(setup.http->last, "result") != result || field(setup.http->last, "local_id") != localId) {
        std::fprintf(stderr, "the raw upload differs from the manager's\n");
        return 1;
    }

    KeepingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const double manager = reporter.seconds["BM_SyncResultUpload"];
    const double baseline = reporter.seconds["BM_RawUpload"];
    if (manager <= 0 || baseline <= 0) return 1;
    benchsupport::printRatio("result_upload_vs_raw", manager / baseline, "<=", 3.0);
    return 0;
}
