// ivra-server as a program, at sizes ten times apart, over HTTP:
//
// 1. A result upload of 2,000 runs (20 chunk rows each) with 6,000 and with
//    60,000 runs stored: time per upload and the server's peak memory,
//    beside a raw baseline (the same rows as prepared text, one transaction
//    on one connection, into a bare table with the same key).
// 2. A change (admin/notice) with 10,000 and with 100,000 notices stored:
//    time per change beside a raw baseline (one insert, one transaction,
//    synchronous=FULL); and the slowest read (a notice by id) while changes
//    run.
// 3. The initial data of a 5,000- and a 50,000-item catalogue sent to ten
//    clients in turn: time per item, the server's peak memory while it
//    serves (from the catalogue loaded on), and its peak after ten clients
//    over that after one (a reply that stays in a worker's memory would
//    show there).
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <sqlcipher/sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/ServerChild.h"
#include "support/Ratio.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using servertest::ServerChild;
using Clock = std::chrono::steady_clock;

constexpr int kUploadRuns = 2000;
constexpr int kChunks = 20;

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Resets the peak of a process so that its VmHWM shows what comes next.
void resetPeak(pid_t pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

httplib::Params credentials(bool admin = false) {
    httplib::Params p = {{"app_id", ServerChild::APP_ID}, {"app_secret", ServerChild::APP_SECRET}};
    if (admin) p.emplace("admin_secret", ServerChild::ADMIN_SECRET);
    return p;
}

json post(int port, const std::string& path, httplib::Params fields) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(600, 0);
    client.set_write_timeout(600, 0);
    auto res = client.Post(path.c_str(), fields);
    if (!res) return nullptr;
    return json::parse(res->body, nullptr, false);
}

// The runs a client uploads: headers with their chunk rows, ids from `first`.
std::vector<json> runs(int count, int first) {
    std::vector<json> out;
    for (int k = 0; k < count; ++k) {
        const int i = first + k;
        json detail = json::array();
        for (int c = 0; c < kChunks; ++c)
            detail.push_back({{"mrd_id", i * kChunks + c},
                              {"mrh_id", i},
                              {"mrd_title", "Line " + std::to_string(c) + ": where is the station?"},
                              {"mrd_score", c * 5 % 101},
                              {"mrd_index", c},
                              {"mrd_done", c % 4 != 0},
                              {"mrd_record_count", 2},
                              {"mrd_user_input", "where is the station"}});
        out.push_back({{"mrh_id", i},
                       {"crs_id", i % 7 + 1},
                       {"mc_id", i % 50 + 1},
                       {"mrh_created", 1700000000 + i},
                       {"mrh_created_by", 77},
                       {"mrh_full_score", 100},
                       {"mrh_total_score", i % 100},
                       {"mrh_time_used", 312},
                       {"mrh_mode", 3},
                       {"detail", std::move(detail)}});
    }
    return out;
}

// One upload; its time in seconds (negative when it was not confirmed).
double upload(const ServerChild& server, int first) {
    const json result = runs(kUploadRuns, first);
    httplib::Params fields = credentials();
    fields.emplace("result", result.dump());
    fields.emplace("local_id", "x");
    const auto start = Clock::now();
    const json reply = post(server.apiPort(), "/zindra/zindra_api_v2/sync_result", fields);
    const double took = seconds(start);
    return reply.is_object() && reply.value("code", 0) == 200 ? took : -1;
}

// The raw baseline of an upload: the same rows as prepared text into a
// table holding `stored` rows, with the key index, one transaction.
double rawUpload(const fs::path& file, int stored) {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_exec(db,
                 "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL;"
                 "CREATE TABLE r (seq INTEGER PRIMARY KEY, created_by TEXT, mrh_id INTEGER, created TEXT, record TEXT);"
                 "CREATE UNIQUE INDEX rk ON r (created_by, mrh_id, created);",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* put = nullptr;
    // (The SQLite under SQLCipher predates upserts; the runs are new, so an insert is what the upsert does.)
    sqlite3_prepare_v2(db, "INSERT OR IGNORE INTO r (created_by, mrh_id, created, record) VALUES (?1, ?2, ?3, ?4)", -1,
                       &put, nullptr);
    auto insert = [&](const std::vector<json>& rows) {
        std::vector<std::string> texts;
        for (const auto& r : rows) texts.push_back(r.dump());
        const auto start = Clock::now();
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        for (size_t i = 0; i < rows.size(); ++i) {
            sqlite3_bind_text(put, 1, "77", -1, SQLITE_STATIC);
            sqlite3_bind_int64(put, 2, rows[i]["mrh_id"].get<int64_t>());
            const std::string created = std::to_string(rows[i]["mrh_created"].get<int64_t>());
            sqlite3_bind_text(put, 3, created.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(put, 4, texts[i].c_str(), static_cast<int>(texts[i].size()), SQLITE_STATIC);
            sqlite3_step(put);
            sqlite3_reset(put);
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        return seconds(start);
    };
    for (int done = 0; done < stored; done += kUploadRuns) insert(runs(kUploadRuns, done + 1));
    const double took = insert(runs(kUploadRuns, stored + 1));
    sqlite3_finalize(put);
    sqlite3_close(db);
    return took;
}

struct UploadFigures {
    double seconds = -1;
    long peakKiB = -1;
};

// Uploads at two sizes of the same server: `small` and `large` runs stored.
void measureUploads(int small, int large, UploadFigures& atSmall, UploadFigures& atLarge) {
    testing_support::TempDir dir;
    ServerChild server({"--state", (dir / "state.db").string()});
    int next = 1;
    auto fillTo = [&](int stored) {
        while (next <= stored) {
            if (upload(server, next) < 0) std::fprintf(stderr, "an upload was not confirmed\n");
            next += kUploadRuns;
        }
    };
    auto measure = [&](UploadFigures& f) {
        resetPeak(server.pid());
        std::vector<double> times;
        for (int i = 0; i < 3; ++i) {
            times.push_back(upload(server, next));
            next += kUploadRuns;
        }
        f.seconds = median(times);
        f.peakKiB = server.peakKb();
    };
    fillTo(small);
    measure(atSmall);
    fillTo(large);
    measure(atLarge);
}

// An earlier JSON state file with `notices` notices, which the server imports.
void writeNotices(const fs::path& file, int notices) {
    json board = {{"notices", json::array()}, {"comments", json::array()}, {"reads", json::array()}};
    for (int i = 0; i < notices; ++i)
        board["notices"].push_back({{"mn_id", 1000 + i},
                                    {"crs_id", i % 3 + 1},
                                    {"mn_message", "Notice number " + std::to_string(i) + " for the learners"},
                                    {"mn_created", 1717000000 + i},
                                    {"mn_created_by", "bench"}});
    std::ofstream(file) << json{{"board", board}}.dump();
}

// The raw baseline of a change: one insert in a table of `rows` notices, one
// transaction, on disk (synchronous=FULL, as the server's).
class RawNotices {
public:
    RawNotices(const fs::path& file, int rows) {
        sqlite3_open(file.c_str(), &db_);
        const std::string fill =
            "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL;"
            "CREATE TABLE n (mn_id INTEGER PRIMARY KEY, crs_id INTEGER, created REAL, record TEXT);"
            "CREATE INDEX nc ON n (crs_id, created, mn_id);"
            "WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i + 1 < " +
            std::to_string(rows) + ") INSERT INTO n SELECT 1000 + i, i % 3 + 1, 1717000000 + i, 'Notice ' || i FROM k;";
        sqlite3_exec(db_, fill.c_str(), nullptr, nullptr, nullptr);
    }
    ~RawNotices() { sqlite3_close(db_); }
    double change() {
        const auto start = Clock::now();
        sqlite3_exec(db_,
                     "BEGIN IMMEDIATE; INSERT INTO n (crs_id, created, record) VALUES (1, 1718000000, "
                     "'{\"mn_message\":\"Change\"}'); COMMIT;",
                     nullptr, nullptr, nullptr);
        return seconds(start);
    }

private:
    sqlite3* db_ = nullptr;
};

struct ChangeFigures {
    double change = -1;     // median seconds of one admin/notice
    double raw = -1;        // median seconds of the raw insert, measured in turn with them
    double worstRead = -1;  // slowest notice read while changes ran
};

ChangeFigures measureChanges(int notices) {
    testing_support::TempDir dir;
    writeNotices(dir / "state.db", notices);
    ServerChild server({"--state", (dir / "state.db").string()});
    RawNotices raw(dir / "raw.db", notices);
    ChangeFigures f;
    // In turn with the raw insert, so that both meet the same disk.
    std::vector<double> times, raws;
    for (int i = 0; i < 31; ++i) {
        httplib::Params fields = credentials(true);
        fields.emplace("crs_id", "1");
        fields.emplace("mn_message", "Change " + std::to_string(i));
        const auto start = Clock::now();
        post(server.apiPort(), "/admin/notice", fields);
        times.push_back(seconds(start));
        raws.push_back(raw.change());
    }
    f.change = median(times);
    f.raw = median(raws);
    // Reads of a notice while changes run.
    const json in = post(server.accountPort(), "/authentication/authentication_api/signin",
                         {{"username", "nok"}, {"password", "practice123"}, {"mac_address", "b"}, {"platform", "b"}});
    const std::string token = in["tokens"]["access_token"];
    std::atomic<bool> changing{true};
    std::thread changer([&] {
        for (int i = 0; i < 50; ++i) {
            httplib::Params fields = credentials(true);
            fields.emplace("crs_id", "2");
            fields.emplace("mn_message", "Meanwhile " + std::to_string(i));
            post(server.apiPort(), "/admin/notice", fields);
        }
        changing = false;
    });
    httplib::Client reader("127.0.0.1", server.accountPort());
    double worst = 0;
    while (changing) {
        const auto start = Clock::now();
        reader.Post("/zindra/zindra_api/get_zindra_notification_by_id", {{"Authorization", "Bearer " + token}},
                    httplib::Params{{"mn_id", "1001"}});
        worst = std::max(worst, seconds(start));
    }
    changer.join();
    f.worstRead = worst;
    return f;
}

// A catalogue folder of `items` content items: 1 course per 50 items, 1 lesson per 10, a quiz with
// three choices per item, and the sample's learners.
void writeCatalogue(const fs::path& folder, int items) {
    fs::create_directories(folder);
    const json sample = json::parse(std::ifstream(fs::path(IVRA_SOURCE_DIR) / "server/sample/catalogue.json"));
    json c = {{"courses", json::array()},       {"tags", json::array()},           {"course_tag_map", json::array()},
              {"categories", json::array()},    {"course_categories_map", json::array()},
              {"course_content_map", json::array()}, {"lessons", json::array()}, {"lesson_content_map", json::array()},
              {"zindra_contents", json::array()}, {"quizs", json::array()},       {"quiz_choices", json::array()},
              {"tests", json::array()},         {"test_questions", json::array()}, {"test_choices", json::array()},
              {"test_choice_attachments", json::array()}, {"application", json::object()},
              {"accounts", sample["accounts"]}};
    for (int k = 1; k <= items / 50; ++k)
        c["courses"].push_back({{"crs_id", k}, {"crs_title", "Course " + std::to_string(k)},
                                {"crs_modified", 1717000000 + k}, {"crs_ordering_number", k},
                                {"crs_description", "A generated course of the size runs"}});
    for (int l = 1; l <= items / 10; ++l)
        c["lessons"].push_back({{"lss_id", l}, {"crs_id", (l - 1) / 5 + 1}, {"lss_title", "Lesson " + std::to_string(l)},
                                {"lss_ordering", l}, {"lss_modified", 1717100000 + l}});
    for (int i = 1; i <= items; ++i) {
        c["zindra_contents"].push_back({{"mc_id", i}, {"mc_title", "Item " + std::to_string(i)},
                                        {"mc_description", "A generated item with a description of some length"},
                                        {"mc_modified", 1717200000 + i}});
        c["lesson_content_map"].push_back(
            {{"lss_id", (i - 1) / 10 + 1}, {"lcm_ordering", i}, {"ctype_id", 1}, {"cnt_mod_pk", i}});
        c["quizs"].push_back({{"quiz_id", i}, {"mc_id", i}, {"quiz_question", "Question " + std::to_string(i) + "?"}});
        for (int q = 0; q < 3; ++q)
            c["quiz_choices"].push_back(
                {{"qc_id", 3 * i + q}, {"quiz_id", i}, {"qc_choice", "Choice " + std::to_string(q)}, {"qc_is_answer", q == 0}});
    }
    std::ofstream(folder / "catalogue.json") << c.dump();
}

struct CatalogueFigures {
    double secondsPerReply = -1;
    long peakAfterOneKiB = -1;
    long peakAfterTenKiB = -1;
    size_t replyBytes = 0;
};

CatalogueFigures measureCatalogue(int items) {
    testing_support::TempDir dir;
    writeCatalogue(dir / "catalogue", items);
    ServerChild server({}, (dir / "catalogue").string());
    resetPeak(server.pid());  // what serving costs, from the resident catalogue on
    CatalogueFigures f;
    std::vector<double> times;
    for (int client = 0; client < 10; ++client) {
        httplib::Client c("127.0.0.1", server.apiPort());
        c.set_read_timeout(600, 0);
        httplib::Params fields = credentials();
        fields.emplace("user_id", std::to_string(100 + client));
        const auto start = Clock::now();
        auto res = c.Post("/zindra/zindra_api_v4/get_zindra_data", fields);
        times.push_back(seconds(start));
        if (res) f.replyBytes = res->body.size();
        if (client == 0) f.peakAfterOneKiB = server.peakKb();
    }
    f.peakAfterTenKiB = server.peakKb();
    f.secondsPerReply = median(times);
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    testing_support::TempDir raw;

    UploadFigures small, large;
    measureUploads(6000, 60000, small, large);
    const double rawLarge = rawUpload(raw / "uploads.db", 60000);
    std::printf("upload of %d runs with 6,000 stored: %.3f s, server peak %.1f MiB\n", kUploadRuns, small.seconds,
                small.peakKiB / 1024.0);
    std::printf("upload of %d runs with 60,000 stored: %.3f s, server peak %.1f MiB; raw upserts %.3f s\n",
                kUploadRuns, large.seconds, large.peakKiB / 1024.0, rawLarge);
    if (small.seconds <= 0 || large.seconds <= 0) return 1;
    benchsupport::printRatio("server_upload_time_60k_vs_6k_stored", large.seconds / small.seconds, "<=", 2.0);
    benchsupport::printRatio("server_upload_peak_60k_vs_6k_stored",
                             static_cast<double>(large.peakKiB) / static_cast<double>(small.peakKiB), "<=", 1.5);
    benchsupport::printRatio("server_upload_vs_raw", large.seconds / rawLarge, "<=", 60.0);

    const ChangeFigures tenK = measureChanges(10000);
    const ChangeFigures hundredK = measureChanges(100000);
    std::printf("a change with 10,000 notices: %.2f ms (raw insert %.2f ms); with 100,000: %.2f ms (raw %.2f ms); "
                "slowest read while changes ran: %.2f ms\n",
                tenK.change * 1e3, tenK.raw * 1e3, hundredK.change * 1e3, hundredK.raw * 1e3, hundredK.worstRead * 1e3);
    // Each over its raw insert of the same moment: the disk's own ups and downs cancel out.
    benchsupport::printRatio("server_change_100k_vs_10k_notices",
                             (hundredK.change / hundredK.raw) / (tenK.change / tenK.raw), "<=", 3.0);
    benchsupport::printRatio("server_change_vs_raw", hundredK.change / hundredK.raw, "<=", 10.0);

    const CatalogueFigures fiveK = measureCatalogue(5000);
    const CatalogueFigures fiftyK = measureCatalogue(50000);
    std::printf("initial data of 5,000 items (%zu bytes): %.3f s, peak %.1f MiB after 1 client, %.1f MiB after 10\n",
                fiveK.replyBytes, fiveK.secondsPerReply, fiveK.peakAfterOneKiB / 1024.0, fiveK.peakAfterTenKiB / 1024.0);
    std::printf("initial data of 50,000 items (%zu bytes): %.3f s, peak %.1f MiB after 1 client, %.1f MiB after 10\n",
                fiftyK.replyBytes, fiftyK.secondsPerReply, fiftyK.peakAfterOneKiB / 1024.0,
                fiftyK.peakAfterTenKiB / 1024.0);
    benchsupport::printRatio("server_catalogue_time_per_item_50k_vs_5k",
                             (fiftyK.secondsPerReply / 50000) / (fiveK.secondsPerReply / 5000), "<=", 2.0);
    benchsupport::printRatio("server_catalogue_peak_ten_clients_vs_one_50k",
                             static_cast<double>(fiftyK.peakAfterTenKiB) / static_cast<double>(fiftyK.peakAfterOneKiB),
                             "<=", 1.25);
    benchsupport::printRatio("server_catalogue_peak_mib_50k", fiftyK.peakAfterTenKiB / 1024.0, "<=", 500.0);
    return 0;
}
