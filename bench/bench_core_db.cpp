// The connectors of the core database beside the bare SQLCipher calls:
//  - insertCantrel of 5,000 items (fifteen columns) against one connection
//    writing the same rows with a reused prepared INSERT in one transaction;
//  - one getCantrel of a lesson with 50 items (resolve the file, open
//    read-only, key, select, close, records) against the same open, key,
//    select and close done with the bare calls.
//
// Other programs may load the machine while this runs, so each ratio comes
// from rounds that run the two sides back to back (ours, then the baseline),
// where a load falls on both alike; the ratio is the median of the rounds'
// ratios. The Google Benchmark table before it shows the plain times.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "classes/connectors/ConnecterCantrel.h"
#include "platform/Files.h"
#include "support/BareSqlcipher.h"
#include "support/Collect.h"
#include "support/PairedRounds.h"
#include "support/Ratio.h"
#include "support/TempDir.h"

namespace {

constexpr size_t kItems = 5000;
constexpr int kLessons = kItems / 50;  // 50 items per lesson

// Deals the items out to the lessons in turn: i = 0 gives cnl_id 1 in lesson 1, i = 99 gives
// cnl_id 100 in lesson 100, and i = 100 gives cnl_id 101 in lesson 1 again. The 50 rows of a
// lesson thus lie spread over the whole insert order.
corelib::Cantrel item(size_t i) {
    const std::string n = std::to_string(i);
    return corelib::Cantrel(static_cast<int32_t>(i + 1), static_cast<int32_t>(i % kLessons + 1), "CNL-" + n,
                            "Cantrel item title " + n, "A description of the item number " + n, n + ".mp4",
                            "video/mp4", n + "-fallback.mp4", "video/mp4", "pw-" + n, static_cast<int32_t>(60 + i % 600),
                            "thumbnails/" + n + ".jpg", n + ".srt", "pictures/" + n, i % 2 == 0);
}

// The temporary folder is declared first and so destroyed last, after the connecter that works in
// it.
struct World {
    testing_support::TempDir store;
    std::vector<corelib::Cantrel> items;
    std::string oursPath, barePath, key;
    std::unique_ptr<corelib::ConnecterCantrel> connecter;

    World() {
        platform::files::setStorageDirectory(store.path());
        for (size_t i = 0; i < kItems; ++i) items.push_back(item(i));
        connecter = std::make_unique<corelib::ConnecterCantrel>();
        oursPath = connecter->FILE_DB().string();
        key = connecter->KEY_DB();
        barePath = (store.path() / "bare.db").string();
        // Copied before any insertCantrel call. The copy brings the table sr_cantrels along, which
        // the bare side uses but does not create.
        std::filesystem::copy_file(oursPath, barePath);
    }
};

// Built on the first call and shared from then on, so a case finds the rows that earlier cases
// left.
World& world() {
    static World w;
    return w;
}

// --- the four workloads ---

void emptyBoth() {
    auto& w = world();
    // Every insert run writes the same 5,000 ids, so the rows of the run before have to go first.
    w.connecter->clearCantrel();
    sqlite3* db = benchsupport::bareOpen(w.barePath, w.key);
    benchsupport::bareExec(db, "DELETE FROM sr_cantrels");
    sqlite3_close(db);
}

bool oursInsert() { return world().connecter->insertCantrel(world().items); }

bool bareInsert() {
    auto& w = world();
    const char* sql =
        "INSERT INTO sr_cantrels (cnl_id, lss_id, cnl_code, cnl_title, cnl_description, cnl_url, cnl_filetype, "
        "cnl_fallback_url, cnl_fallback_filetype, cnl_password, cnl_duration, cnl_thumbnail, cnl_subtitles, "
        "cnl_picture_folder, cnl_picture_random) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
    sqlite3* db = benchsupport::bareOpen(w.barePath, w.key);
    // Without one transaction around the loop, each of the 5,000 steps would commit on its own.
    benchsupport::bareExec(db, "BEGIN");
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    auto text = [&](int i, const std::string& s) {
        // SQLITE_STATIC makes SQLite use the bytes in place without a copy, so they have to stay
        // valid until the step is done.
        sqlite3_bind_text(st, i, s.data(), static_cast<int>(s.size()), SQLITE_STATIC);
    };
    bool ok = true;
    for (const auto& c : w.items) {
        sqlite3_bind_int(st, 1, c.cnl_id());
        sqlite3_bind_int(st, 2, c.lss_id());
        text(3, c.cnl_code());
        text(4, c.cnl_title());
        text(5, c.cnl_description());
        text(6, c.cnl_url());
        text(7, c.cnl_filetype());
        text(8, c.cnl_fallback_url());
        text(9, c.cnl_fallback_filetype());
        text(10, c.cnl_password());
        sqlite3_bind_int(st, 11, c.cnl_duration());
        text(12, c.cnl_thumbnail());
        text(13, c.cnl_subtitles());
        text(14, c.cnl_picture_folder());
        sqlite3_bind_int(st, 15, c.cnl_picture_random() ? 1 : 0);
        // The step stands left of &&, so it still runs after an earlier failure, while one failure
        // keeps ok false to the end.
        ok = sqlite3_step(st) == SQLITE_DONE && ok;
        // A statement has to be reset before it can be bound and stepped again.
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    benchsupport::bareExec(db, "COMMIT");
    sqlite3_close(db);
    return ok;
}

bool oursQuery(int lesson) {
    auto items = world().connecter->getCantrel(lesson);
    // Keeps the compiler from dropping the records as unused.
    benchmark::DoNotOptimize(items);
    return items.size() == 50;
}

bool bareQuery(int lesson) {
    sqlite3* db = benchsupport::bareOpen(world().barePath, world().key);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT cnl_id, lss_id, cnl_code, cnl_title, cnl_description, cnl_url, cnl_filetype, "
                       "cnl_fallback_url, cnl_fallback_filetype, cnl_password, cnl_duration, cnl_thumbnail, "
                       "cnl_subtitles, cnl_picture_folder, cnl_picture_random FROM sr_cantrels "
                       "WHERE lss_id = ? ORDER BY cnl_title",
                       -1, &st, nullptr);
    sqlite3_bind_int(st, 1, lesson);
    const int rows = benchsupport::bareReadRows(st);
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows == 50;
}

// The query cases need this whatever ran before: after BM_PreparedInsert, for one, only the bare
// table holds rows, since emptyBoth cleared both and bareInsert filled one.
void fillBoth() {
    emptyBoth();
    oursInsert();
    bareInsert();
}

// --- Google Benchmark cases ---

void BM_InsertCantrel(benchmark::State& state) {
    for (auto _ : state) {
        // Keeps the deletion out of the measured time.
        state.PauseTiming();
        emptyBoth();
        state.ResumeTiming();
        if (!oursInsert()) state.SkipWithError("insert failed");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kItems));
}

void BM_PreparedInsert(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        emptyBoth();
        state.ResumeTiming();
        if (!bareInsert()) state.SkipWithError("insert failed");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kItems));
}

void BM_GetCantrel(benchmark::State& state) {
    // Runs before the loop over state, where the timing starts, so the filling is not measured.
    fillBoth();
    int lesson = 1;
    for (auto _ : state) {
        if (!oursQuery(lesson)) state.SkipWithError("not 50 items");
        // Walks through the lessons in a circle: 99 gives 100, and 100 gives 100 % 100 + 1 = 1.
        lesson = lesson % kLessons + 1;
    }
}

void BM_BareQuery(benchmark::State& state) {
    fillBoth();
    int lesson = 1;
    for (auto _ : state) {
        if (!bareQuery(lesson)) state.SkipWithError("not 50 rows");
        lesson = lesson % kLessons + 1;
    }
}

BENCHMARK(BM_InsertCantrel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreparedInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetCantrel)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareQuery)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchsupport::runAll(argc, argv);
    // With 31 rounds, an odd number, the median is the ratio of one real round.
    benchsupport::printRatio("core_insert_vs_prepared_insert",
                             benchsupport::pairedRatio(31, emptyBoth, [] { oursInsert(); }, [] { bareInsert(); }), "<=", 1.20);
    // The query rounds only read and have an empty set-up step, so one filling serves them all.
    fillBoth();
    auto queries = [](bool (*query)(int)) {
        // Captures the function pointer by value, since the parameter query is gone once the outer
        // lambda returns. One call of the result sweeps all 100 lessons and so reads 5,000 rows.
        return [query] {
            for (int lesson = 1; lesson <= kLessons; ++lesson) query(lesson);
        };
    };
    benchsupport::printRatio("core_query_vs_bare_sqlcipher",
                             benchsupport::pairedRatio(31, [] {}, queries(oursQuery), queries(bareQuery)), "<=", 1.30);
    return 0;
}
