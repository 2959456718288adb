// The database routines of the manager base beside the bare SQLCipher calls:
//  - batchReplace of 5,000 content rows with all 73 columns, against one
//    reused single-row prepared INSERT, one transaction each;
//  - one query (open, key, one SELECT by key, close) against the same done
//    with the bare calls.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "ivracore/classes/BaseManager.h"
#include "ivracore/classes/BuildKey.h"
#include "ivracore/classes/InitializeManager.h"
#include "ivracore/classes/IvraCoreConfig.h"
#include "platform/Database.h"
#include "platform/Files.h"
#include "support/BareSqlcipher.h"
#include "support/Collect.h"
#include "support/Ratio.h"
#include "support/TempDir.h"

namespace {

// Times bulk writes and keyed reads on two encrypted databases, one reached through BaseManager
// and the other through bare SQLite calls. A shared World, built on first use, holds both paths,
// the key and the rows, so both sides write the same data. BM_BareQuery reads the rows
// BM_PreparedInsert left in the bare copy and so must run after it, while BM_Query loads its own.
// main turns the collected times into ratios.
constexpr size_t kRows = 5000;

// Subclassing gives replaceAll the base's connection and batch members, and the using declaration
// lets the benchmarks call query.
class BenchManager : public ivracore::BaseManager {
public:
    using BaseManager::query;
    // Opening and closing belong to the measured call, because BM_PreparedInsert also opens and
    // closes its connection in every iteration.
    void replaceAll(const std::vector<std::string>& cols, const std::vector<ivracore::Record>& rows) {
        openDbConncetion();
        _sqlc.begin();
        batchReplace("sr_zindra_contents", cols, rows);
        _sqlc.commit();
        closeDbConncetion();
    }
};

struct World {
    // Declared first so that it is destroyed last, after init, whose database lies in this folder.
    testing_support::TempDir docs;
    std::unique_ptr<ivracore::InitializeManager> init;
    std::string key = ivracore::appDatabaseKey();
    std::vector<std::string> columns;
    std::vector<std::string> types;
    std::vector<ivracore::Record> records;
    std::string oursPath, barePath;

    World() {
        platform::files::setDocumentsDirectory(docs.path());
        init = std::make_unique<ivracore::InitializeManager>(key, "bench", "app", 16, "id", "secret", "http://127.0.0.1:1/");
        oursPath = ivracore::IvraCoreConfig::instance().APP_DB.string();
        barePath = (docs.path() / "bare.db").string();
        // Copied before any rows are written, so both databases start with the same schema and
        // open with the same key.
        std::filesystem::copy_file(oursPath, barePath);
        platform::Database db;
        db.open(oursPath, platform::Database::Mode::ReadOnly, key);
        const platform::Schema schema = db.schema();
        for (const auto& c : schema.at("sr_zindra_contents")) {
            columns.push_back(c.name);
            types.push_back(c.declaredType);
        }
        for (size_t r = 0; r < kRows; ++r) {
            ivracore::Record rec;
            for (size_t c = 0; c < columns.size(); ++c) {
                // The first column gets the ids 1 to 5000 that the query benchmarks look up.
                // Integer and boolean columns get 0 or 1: row 0, column 1 gives 1, and row 1,
                // column 1 gives 32 % 2 = 0. Other columns get a text unique to the row and
                // column.
                if (c == 0) rec[columns[c]] = platform::Value(static_cast<long long>(r + 1));
                else if (types[c].rfind("INTEGER", 0) == 0 || types[c].rfind("BOOLEAN", 0) == 0)
                    rec[columns[c]] = platform::Value(static_cast<long long>((r * 31 + c) % 2));
                else rec[columns[c]] = platform::Value("value " + std::to_string(r) + "/" + columns[c]);
            }
            records.push_back(std::move(rec));
        }
    }
};

World& world() {
    // Benchmarks call this before their timed loop, so building the rows is not measured.
    static World w;
    return w;
}

void BM_BatchReplace(benchmark::State& state) {
    auto& w = world();
    BenchManager m;
    for (auto _ : state) m.replaceAll(w.columns, w.records);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
}

void BM_PreparedInsert(benchmark::State& state) {
    auto& w = world();
    std::string sql = "INSERT OR REPLACE INTO sr_zindra_contents (";
    std::string values;
    // Column names and placeholders grow together, so placeholder c + 1 belongs to column c.
    // Columns a, b, c would give "(a,b,c) VALUES (?,?,?)".
    for (size_t c = 0; c < w.columns.size(); ++c) {
        sql += (c ? "," : "") + w.columns[c];
        values += c ? ",?" : "?";
    }
    sql += ") VALUES (" + values + ")";
    for (auto _ : state) {
        sqlite3* db = benchsupport::bareOpen(w.barePath, w.key);
        benchsupport::bareExec(db, "BEGIN");
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
        for (const auto& rec : w.records) {
            for (size_t c = 0; c < w.columns.size(); ++c) {
                const auto& v = rec.at(w.columns[c]);
                int i = static_cast<int>(c + 1);
                // SQLITE_STATIC makes SQLite keep the pointer instead of copying, so the bytes
                // must stay valid until the row is stepped.
                if (v.isInteger()) sqlite3_bind_int64(st, i, v.integer());
                else sqlite3_bind_text(st, i, v.text().data(), static_cast<int>(v.text().size()), SQLITE_STATIC);
            }
            if (sqlite3_step(st) != SQLITE_DONE) state.SkipWithError("insert failed");
            // A stepped statement must be reset before it can be bound again; old bindings survive
            // a reset, but every column is rebound for each row.
            sqlite3_reset(st);
        }
        // Finalized before the close, since sqlite3_close refuses a connection with open
        // statements.
        sqlite3_finalize(st);
        benchsupport::bareExec(db, "COMMIT");
        sqlite3_close(db);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
}

void BM_Query(benchmark::State& state) {
    auto& w = world();
    BenchManager m;
    m.replaceAll(w.columns, w.records);
    long long id = 1;
    for (auto _ : state) {
        auto r = m.query("SELECT * FROM sr_zindra_contents WHERE mc_id = @mc_id", {{"mc_id", id}});
        if (!r.hasRows()) state.SkipWithError("no row");
        benchmark::DoNotOptimize(r);
        // Walks the ids in turn and wraps within the stored range: 4999 gives 5000, and 5000 gives
        // 0 + 1 = 1.
        id = id % kRows + 1;
    }
}

void BM_BareQuery(benchmark::State& state) {
    auto& w = world();
    long long id = 1;
    for (auto _ : state) {
        sqlite3* db = benchsupport::bareOpen(w.barePath, w.key);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "SELECT * FROM sr_zindra_contents WHERE mc_id = @mc_id", -1, &st, nullptr);
        sqlite3_bind_int64(st, 1, id);
        const int rows = benchsupport::bareReadRows(st);
        if (rows != 1) state.SkipWithError("no row");
        sqlite3_finalize(st);
        sqlite3_close(db);
        id = id % kRows + 1;
    }
}

BENCHMARK(BM_BatchReplace)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_PreparedInsert)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Query)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareQuery)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // Times are looked up by full benchmark name. MinTime(1.0) adds "/min_time:1.000" to it, so
    // changing that setting means changing these keys too.
    auto t = benchsupport::runAll(argc, argv);
    // rows/s ratio: ours over the baseline, i.e. baseline time over ours.
    benchsupport::printRatio("batch_replace_vs_prepared_insert",
                             t["BM_PreparedInsert/min_time:1.000"] / t["BM_BatchReplace/min_time:1.000"], ">=", 0.90);
    // Time over time, so lower is better: 130 us against 100 us gives 1.30, just within the limit.
    benchsupport::printRatio("query_vs_bare_sqlcipher", t["BM_Query"] / t["BM_BareQuery"], "<=", 1.30);
    return 0;
}
