// The content save of a synchronisation: IvraManager::saveContent of 5,000
// server objects with every column, against a table that already holds
// them (so every object is looked up and compared), beside the raw form of
// the same work: on one open connection, read each stored row by key with a
// reused prepared SELECT and write each object with a reused prepared
// single-row INSERT OR REPLACE, in one transaction.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ivracore/classes/BuildKey.h"
#include "ivracore/classes/InitializeManager.h"
#include "ivracore/classes/IvraCoreConfig.h"
#include "ivracore/classes/IvraManager.h"
#include "ivracore/models/IvraModel.h"
#include "platform/Database.h"
#include "platform/Files.h"
#include "support/BareSqlcipher.h"
#include "support/Collect.h"
#include "support/ContentObject.h"
#include "support/Ratio.h"
#include "support/TempDir.h"

namespace {

constexpr int kObjects = 5000;

using nlohmann::json;

// A server object with a value for every column; odd objects carry a new
// item stamp and a new video stamp, so both branches of the comparison run.
json serverObject(int id, int round) { return benchsupport::contentObject(id, id % 2 ? round : 1); }

struct World {
    testing_support::TempDir docs;
    std::unique_ptr<ivracore::InitializeManager> init;
    std::string key = ivracore::appDatabaseKey();
    std::string oursPath, barePath;
    json objects = json::array();

    World() {
        platform::files::setDocumentsDirectory(docs.path());
        init = std::make_unique<ivracore::InitializeManager>(key, "bench", "app", 16, "id", "secret", "http://127.0.0.1:1/");
        int ready = 0;
        init->dbVersionCheck([&](int r) { ready = r; });
        if (ready != 1) throw std::runtime_error("the application database is not ready");
        oursPath = ivracore::IvraCoreConfig::instance().APP_DB.string();
        for (int i = 1; i <= kObjects; ++i) objects.push_back(serverObject(i, 2));
        // Both tables start with the same rows (stamps of round 1).
        json first = json::array();
        for (int i = 1; i <= kObjects; ++i) first.push_back(serverObject(i, 1));
        ivracore::IvraManager m;
        m.saveContent(first);
        barePath = (docs.path() / "bare.db").string();
        std::filesystem::copy_file(oursPath, barePath);
    }
};

World& world() {
    static World w;
    return w;
}

void BM_SaveContent(benchmark::State& state) {
    auto& w = world();
    ivracore::IvraManager m;
    for (auto _ : state) m.saveContent(w.objects);
    state.SetItemsProcessed(state.iterations() * kObjects);
}


void BM_PreparedInsert(benchmark::State& state) {
    auto& w = world();
    const auto& columns = ivracore::IvraModel::columnNames();
    std::string insert = "INSERT OR REPLACE INTO sr_zindra_contents (";
    std::string values;
    for (size_t c = 0; c < columns.size(); ++c) {
        insert += (c ? "," : "") + columns[c];
        values += c ? ",?" : "?";
    }
    insert += ") VALUES (" + values + ")";
    std::string select = "SELECT mc_status, mc_modified, mc_video_filename";
    for (const auto& item : ivracore::ivraMediaItems()) select += std::string(", ") + item.modified_column;
    select += " FROM sr_zindra_contents WHERE mc_id = ?";

    for (auto _ : state) {
        sqlite3* db = benchsupport::bareOpen(w.barePath, w.key);
        sqlite3_stmt* read = nullptr;
        sqlite3_stmt* write = nullptr;
        sqlite3_prepare_v2(db, select.c_str(), -1, &read, nullptr);
        sqlite3_prepare_v2(db, insert.c_str(), -1, &write, nullptr);
        std::vector<int64_t> stored;
        for (const auto& o : w.objects) {
            sqlite3_bind_int64(read, 1, o["mc_id"].get<int64_t>());
            while (sqlite3_step(read) == SQLITE_ROW)
                for (int c = 0; c < sqlite3_column_count(read); ++c) {
                    if (sqlite3_column_type(read, c) == SQLITE_TEXT) benchmark::DoNotOptimize(sqlite3_column_text(read, c));
                    else stored.push_back(sqlite3_column_int64(read, c));
                }
            sqlite3_reset(read);
        }
        benchsupport::bareExec(db, "BEGIN");
        for (const auto& o : w.objects) {
            for (size_t c = 0; c < columns.size(); ++c) benchsupport::bindJson(write, static_cast<int>(c + 1), o[columns[c]]);
            if (sqlite3_step(write) != SQLITE_DONE) state.SkipWithError("insert failed");
            sqlite3_reset(write);
        }
        benchsupport::bareExec(db, "COMMIT");
        sqlite3_finalize(read);
        sqlite3_finalize(write);
        sqlite3_close(db);
        benchmark::DoNotOptimize(stored.data());
    }
    state.SetItemsProcessed(state.iterations() * kObjects);
}

BENCHMARK(BM_SaveContent)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PreparedInsert)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    auto t = benchsupport::runAll(argc, argv);
    benchsupport::printRatio("content_save_vs_prepared_insert",
                             t["BM_SaveContent/min_time:2.000"] / t["BM_PreparedInsert/min_time:2.000"], "<=", 1.25);
    return 0;
}
