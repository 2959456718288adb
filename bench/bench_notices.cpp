// Storing a large reply of the latest notices, through the notice service,
// beside the bare work of the same storing.
//
// A cpp-httplib server on loopback answers POST /latest with 5,000 notices
// (about 0.8 MB of JSON, English with Thai, times with fractions). One
// iteration:
//   - ours: ServiceZindraNotification::getLatestZindraNotificationByUser to
//     its "result": the last fetch time read from the settings table, the
//     request through the web service base (token check, bearer header, the
//     run loop's HTTP client), the reply judged by the reply conventions, each
//     notice converted through the conversion module, all rows replaced in
//     one transaction by the connector, the last fetch time set;
//   - baseline: the same body parsed with nlohmann::json and the rows written
//     with one reused prepared INSERT OR REPLACE in one transaction over the
//     bare SQLCipher calls (open, raw key, page size, close).
// Ratio: time of ours over the baseline's, the median of paired rounds.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "classes/connectors/ConnecterToken.h"
#include "classes/connectors/ConnecterZindraNotification.h"
#include "classes/events/ZindraGetNotificationEvent.h"
#include "classes/models/Token.h"
#include "classes/services/ServiceZindraNotification.h"
#include "platform/Files.h"
#include "platform/RunLoop.h"
#include "platform/WallClock.h"
#include "support/BareSqlcipher.h"
#include "support/Collect.h"
#include "support/PairedRounds.h"
#include "support/Ratio.h"
#include "support/TempDir.h"

namespace {

constexpr int kNotices = 5000;

std::string replyBody() {
    nlohmann::json list = nlohmann::json::array();
    for (int i = 1; i <= kNotices; ++i)
        list.push_back({{"mn_id", i},
                        {"crs_id", i % 3 + 1},
                        {"mn_message", "Notice " + std::to_string(i) +
                                           ": practise the taxi phrases before Friday. ฝึกวลีเรียกแท็กซี่ก่อนวันศุกร์นะคะ"},
                        {"mn_created", 1717232400.0 + i * 60.5},
                        {"mn_created_by", i % 2 ? "Ajarn Malee" : "Khun Dao"}});
    return nlohmann::json{{"code", 200}, {"message", "5000 new notices."}, {"zindra_notification", list}}.dump();
}

struct World {
    testing_support::TempDir storage;
    httplib::Server server;
    std::thread serving;
    std::string url;
    std::string body = replyBody();
    std::string corePath, barePath;
    std::string key;
    std::unique_ptr<platform::RunLoop> loop;
    std::unique_ptr<corelib::ServiceZindraNotification> service;
    size_t received = 0;
    bool done = false;

    World() {
        server.Post("/latest", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(body, "application/json");
        });
        int port = server.bind_to_any_port("127.0.0.1");
        if (port <= 0) throw std::runtime_error("no loopback port");
        serving = std::thread([this] { server.listen_after_bind(); });
        url = "http://127.0.0.1:" + std::to_string(port) + "/latest";

        platform::files::setStorageDirectory(storage.path());
        corelib::ConnecterToken tokens;
        const double now = platform::WallClock::nowMs() / 1000.0;
        if (!tokens.insertToken(corelib::Token("bench-access-token", now + 86400, "bench-refresh-token", now + 864000)))
            throw std::runtime_error("cannot store the token pair");
        corePath = tokens.FILE_DB().string();
        key = tokens.KEY_DB();
        barePath = (storage.path() / "bare.db").string();
        std::filesystem::copy_file(corePath, barePath);

        loop = std::make_unique<platform::RunLoop>(platform::RunLoop::ClockKind::System);
        service = std::make_unique<corelib::ServiceZindraNotification>();
        service->on<corelib::ZindraGetNotificationEvent>(corelib::ZindraGetNotificationEvent::RESULT,
                                                         [this](const corelib::ZindraGetNotificationEvent& e) {
                                                             received = e.zindraNotification.size();
                                                             done = true;
                                                         });
        service->on<platform::Event>("fault", [this](const platform::Event&) { done = true; });
    }
    ~World() {
        service.reset();
        loop.reset();  // the client and its idle connection first
        server.stop();
        serving.join();
    }

    // One fetch of the latest notices through the service; false when it failed.
    bool serviceRound() {
        done = false;
        received = 0;
        service->getLatestZindraNotificationByUser("", "", 7, url);
        loop->runUntil([&] { return done; }, 60000);
        return received == static_cast<size_t>(kNotices);
    }

    // The same body parsed and written with the bare calls.
    bool bareRound() {
        const nlohmann::json reply = nlohmann::json::parse(body);
        const auto& list = reply["zindra_notification"];
        sqlite3* db = benchsupport::bareOpen(barePath, key);
        benchsupport::bareExec(db, "BEGIN IMMEDIATE");
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db,
                           "INSERT OR REPLACE INTO sr_zindra_notification (mn_id, crs_id, mn_message, mn_created, "
                           "mn_created_by, mn_readed) VALUES (?, ?, ?, ?, ?, 0)",
                           -1, &st, nullptr);
        bool ok = true;
        for (const auto& n : list) {
            benchsupport::bindJson(st, 1, n["mn_id"]);
            benchsupport::bindJson(st, 2, n["crs_id"]);
            benchsupport::bindJson(st, 3, n["mn_message"]);
            benchsupport::bindJson(st, 4, n["mn_created"]);
            benchsupport::bindJson(st, 5, n["mn_created_by"]);
            ok = ok && sqlite3_step(st) == SQLITE_DONE;
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        benchsupport::bareExec(db, "COMMIT");
        sqlite3_close(db);
        return ok;
    }
};

World& world() {
    static World w;
    return w;
}

void BM_ServiceLatestNotices(benchmark::State& state) {
    auto& w = world();
    for (auto _ : state)
        if (!w.serviceRound()) {
            state.SkipWithError("the fetch failed");
            return;
        }
    state.SetItemsProcessed(state.iterations() * kNotices);
}

void BM_ParseAndPreparedInsert(benchmark::State& state) {
    auto& w = world();
    for (auto _ : state)
        if (!w.bareRound()) {
            state.SkipWithError("an insert failed");
            return;
        }
    state.SetItemsProcessed(state.iterations() * kNotices);
}

BENCHMARK(BM_ServiceLatestNotices)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_ParseAndPreparedInsert)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchsupport::runAll(argc, argv);
    auto& w = world();
    const double ratio = benchsupport::pairedRatio(
        15, [] {}, [&] { w.serviceRound(); }, [&] { w.bareRound(); });
    benchsupport::printRatio("notices_fetch_vs_parse_and_insert", ratio, "<=", 1.30);
    return 0;
}
