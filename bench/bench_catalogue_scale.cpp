// The cost of the learner's main paths at two sizes ten times apart, through
// the real programs: ivra-server serving a generated catalogue
// (tools/make_catalogue.py: 5,000 and 50,000 items with 100 / 1,000 courses
// and 500 / 5,000 lessons, in lesson lists, without pictures) and ivra in a
// data folder of its own, each command timed and its peak memory read from
// the kernel (ru_maxrss of the finished process).
//
// Each line compares the cost per unit (item, lesson, course) at the larger
// size with that at the smaller one: 1.0 is flat, 10 would be quadratic. A
// change that brings back a lookup per row, or a whole list held in memory,
// shows as a ratio well above its target. Practice runs (10,000 / 100,000)
// are written straight into the application database and push messages
// (10,000 / 100,000) added from one file, as many practice sessions and
// received messages would leave them. `results` and `push add` print the
// number of runs waiting and of messages stored: counted by SQL from an
// index, which still reads every entry of that index (some 1,800 pages at
// 100,000), so their targets allow that linear floor while a return to
// reading whole records (ten times as much work at the larger size, and far
// more in each unit) would still fail them.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ivracore/classes/BuildKey.h"
#include "support/BareSqlcipher.h"
#include "support/Ratio.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

struct Outcome {
    int exitCode = -1;
    double seconds = 0;
    long peakKb = 0;
};

// Runs argv with the environment env added, its output into a file. The
// child's peak (ru_maxrss) starts at what this process holds when it forks,
// so nothing large is kept here: the output stays in its file.
Outcome runProgram(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                   const fs::path& outputFile) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
        if (!freopen(outputFile.c_str(), "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(126);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    Outcome o;
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    o.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    o.peakKb = usage.ru_maxrss;
    return o;
}

const std::string kBin = IVRA_BINARY_DIR;
const std::string kSource = IVRA_SOURCE_DIR;

// One learner's folder against one server with a generated catalogue.
class Learner {
public:
    Learner(const fs::path& root, int items) : root_(root) {
        const fs::path catalogue = root / "catalogue";
        const std::string gen = "python3 " + kSource + "/tools/make_catalogue.py " + catalogue.string() +
                                " --items " + std::to_string(items) + " --courses " + std::to_string(items / 50) +
                                " --lessons " + std::to_string(items / 10) + " --no-pictures > /dev/null";
        if (std::system(gen.c_str()) != 0) throw std::runtime_error("the catalogue generator failed");
        env_ = {{"IVRA_APP_ID", "bench"}, {"IVRA_APP_SECRET", "bench-secret"}, {"IVRA_ADMIN_SECRET", "bench-admin"},
                {"IVRA_DATA_DIR", (root / "data").string()}, {"IVRA_LESSON_LIST", "true"}};
        startServer(catalogue);
        expectOk(ivra({"--server", api_, "--account-server", account_, "init"}), "init");
        const Outcome login = ivraWithInput({"login", "nok", "--password-stdin"}, "practice123\n");
        if (login.exitCode != 0) throw std::runtime_error("login failed");
    }
    ~Learner() {
        if (server_ > 0) {
            kill(server_, SIGTERM);
            waitpid(server_, nullptr, 0);
        }
    }

    Outcome ivra(std::vector<std::string> args) {
        args.insert(args.begin(), kBin + "/app/ivra");
        return runProgram(args, env_, root_ / "out.txt");
    }
    Outcome ivraWithInput(std::vector<std::string> args, const std::string& input) {
        const fs::path in = root_ / "in.txt";
        std::ofstream(in) << input;
        std::string cmd = kBin + "/app/ivra";
        for (const auto& a : args) cmd += " " + a;
        args = {"/bin/sh", "-c", cmd + " < " + in.string()};
        return runProgram(args, env_, root_ / "out.txt");
    }
    static void expectOk(const Outcome& o, const std::string& what) {
        if (o.exitCode != 0) throw std::runtime_error(what + " failed (exit " + std::to_string(o.exitCode) + ")");
    }
    fs::path appDb() const { return root_ / "data" / "ivra.db"; }
    fs::path coreDb() const { return root_ / "data" / "storage" / "orbenta" / "core_db_2_5.db"; }

private:
    void startServer(const fs::path& catalogue) {
        const fs::path listening = root_ / "listening.txt";
        server_ = fork();
        if (server_ == 0) {
            for (const auto& [k, v] : env_) setenv(k.c_str(), v.c_str(), 1);
            if (!freopen(listening.c_str(), "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(126);
            const std::string bin = kBin + "/server/ivra-server", cat = catalogue.string();
            execl(bin.c_str(), bin.c_str(), "--port", "0", "--media-port", "0", "--account-port", "0", "--catalogue",
                  cat.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 600; ++i) {
            std::ifstream in(listening);
            std::string line;
            std::getline(in, line);
            const auto api = line.find("api="), account = line.find("account=");
            if (api != std::string::npos && account != std::string::npos) {
                api_ = line.substr(api + 4, line.find(' ', api) - api - 4);
                account_ = line.substr(account + 8, line.find(' ', account) - account - 8);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        throw std::runtime_error("ivra-server did not start");
    }

    fs::path root_;
    std::map<std::string, std::string> env_;
    pid_t server_ = -1;
    std::string api_, account_;
};

// Writes n practice runs (a header each) straight into the application database.
void storeRuns(const fs::path& appDb, int n) {
    sqlite3* db = benchsupport::bareOpen(appDb.string(), ivracore::appDatabaseKey());
    benchsupport::bareExec(db, "BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO sr_zindra_record_headers (crs_id, mc_id, mrh_created, mrh_created_by, "
                       "mrh_full_score, mrh_total_score, mrh_time_used, mrh_synced) VALUES (?, ?, ?, 1, 100, ?, 30, 0)",
                       -1, &insert, nullptr);
    for (int i = 1; i <= n; ++i) {
        sqlite3_bind_int(insert, 1, 1 + i % 100);
        sqlite3_bind_int(insert, 2, 1 + i % 5000);
        sqlite3_bind_int64(insert, 3, 1700000000000LL + i);
        sqlite3_bind_int(insert, 4, i % 101);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    benchsupport::bareExec(db, "COMMIT");
    sqlite3_close(db);
}

struct Figures {
    double syncSecondsPerItem = 0, syncPeakMb = 0;
    double lessonsSecondsPerLesson = 0, lessonsPeakKbPerLesson = 0;
    double coursesSecondsPerCourse = 0;
    double contentsPeakKbPerItem = 0, contentsPeakMb = 0, jsonContentsPeakMb = 0;
    double resultsSeconds = 0;
    double pushAddSeconds = 0;
};

// The median of five runs of a command, in seconds.
double medianSeconds(Learner& l, const std::vector<std::string>& args, Outcome* last = nullptr) {
    std::vector<double> t;
    for (int i = 0; i < 5; ++i) {
        Outcome o = l.ivra(args);
        Learner::expectOk(o, args.front());
        t.push_back(o.seconds);
        if (last) *last = o;
    }
    std::sort(t.begin(), t.end());
    return t[2];
}

Figures measure(int items, int runs, int pushes) {
    testing_support::TempDir dir;
    Learner l(dir.path(), items);
    Figures f;
    Outcome sync = l.ivra({"sync"});
    Learner::expectOk(sync, "the first sync");
    sync = l.ivra({"sync"});  // the steady state: the catalogue is stored already
    Learner::expectOk(sync, "sync");
    f.syncSecondsPerItem = sync.seconds / items;
    f.syncPeakMb = sync.peakKb / 1024.0;

    // Memory per unit above what a command that lists nothing takes.
    Outcome o;
    medianSeconds(l, {"whoami"}, &o);
    const long baseKb = o.peakKb;
    f.lessonsSecondsPerLesson = medianSeconds(l, {"lessons"}, &o) / (items / 10);
    f.lessonsPeakKbPerLesson = static_cast<double>(o.peakKb - baseKb) / (items / 10);
    f.coursesSecondsPerCourse = medianSeconds(l, {"courses"}) / (items / 50);
    medianSeconds(l, {"contents"}, &o);
    f.contentsPeakKbPerItem = static_cast<double>(o.peakKb - baseKb) / items;
    f.contentsPeakMb = o.peakKb / 1024.0;
    medianSeconds(l, {"--json", "contents"}, &o);
    f.jsonContentsPeakMb = o.peakKb / 1024.0;

    storeRuns(l.appDb(), runs);
    f.resultsSeconds = medianSeconds(l, {"results"});

    // The push log: one file of many messages, then single adds.
    const fs::path many = dir.path() / "push_many.json", one = dir.path() / "push_one.json";
    {
        nlohmann::json list = nlohmann::json::array();
        for (int i = 1; i <= pushes; ++i)
            list.push_back({{"pnl_id", i}, {"pnl_message", "message " + std::to_string(i)}});
        std::ofstream(many) << list.dump();
    }
    Learner::expectOk(l.ivra({"push", "add", many.string()}), "push add");
    std::vector<double> adds;
    for (int i = 0; i < 5; ++i) {
        std::ofstream(one) << nlohmann::json{{"pnl_id", pushes + 1 + i}, {"pnl_message", "one more"}}.dump();
        Outcome add = l.ivra({"push", "add", one.string()});
        Learner::expectOk(add, "push add");
        adds.push_back(add.seconds);
    }
    std::sort(adds.begin(), adds.end());
    f.pushAddSeconds = adds[2];
    std::printf("%6d items: sync %.2f s (%.0f MB peak), lessons %.3f s, courses %.3f s, contents %.0f MB peak, "
                "results %.3f s (%d runs), push add %.3f s (%d messages)\n",
                items, f.syncSecondsPerItem * items, f.syncPeakMb, f.lessonsSecondsPerLesson * (items / 10),
                f.coursesSecondsPerCourse * (items / 50), f.contentsPeakKbPerItem * items / 1024, f.resultsSeconds,
                runs, f.pushAddSeconds, pushes);
    std::fflush(stdout);
    return f;
}

}  // namespace

int main() {
    try {
        const Figures small = measure(5000, 10000, 10000);
        const Figures large = measure(50000, 100000, 100000);
        using benchsupport::printRatio;
        printRatio("sync_time_per_item_50k_vs_5k", large.syncSecondsPerItem / small.syncSecondsPerItem, "<=", 1.5);
        printRatio("sync_peak_mb_50k", large.syncPeakMb, "<=", 200);
        printRatio("lessons_time_per_lesson_50k_vs_5k", large.lessonsSecondsPerLesson / small.lessonsSecondsPerLesson,
                   "<=", 1.5);
        printRatio("lessons_memory_per_lesson_50k_vs_5k", large.lessonsPeakKbPerLesson / small.lessonsPeakKbPerLesson,
                   "<=", 1.5);
        printRatio("courses_time_per_course_50k_vs_5k", large.coursesSecondsPerCourse / small.coursesSecondsPerCourse,
                   "<=", 1.5);
        printRatio("contents_memory_per_item_50k_vs_5k", large.contentsPeakKbPerItem / small.contentsPeakKbPerItem,
                   "<=", 1.5);
        // The listings stream: their peak stays near that of a command that lists nothing.
        printRatio("contents_peak_mb_50k", large.contentsPeakMb, "<=", 64);
        printRatio("json_contents_peak_mb_50k", large.jsonContentsPeakMb, "<=", 64);
        printRatio("results_time_100k_vs_10k_runs", large.resultsSeconds / small.resultsSeconds, "<=", 5.0);
        printRatio("push_add_time_100k_vs_10k_messages", large.pushAddSeconds / small.pushAddSeconds, "<=", 5.0);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_catalogue_scale: %s\n", e.what());
        return 1;
    }
    return 0;
}
