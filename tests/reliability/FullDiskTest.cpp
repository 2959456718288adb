// A full disk: each writing command of `ivra` on a data folder (and storage
// root) with little room, for a sweep of room that cuts its writes at
// different points. Every run ends done, or with exit 3 and the cause "no
// space left on device"; both databases pass their integrity check; every
// file is its old bytes or its new ones, or absent; no temporary file is
// left; and the same command completes once there is room again, with the
// files and rows of a run that had room all along.
//
// The room is cut two ways: a limit on the size of each file the program
// writes (prlimit --fsize, which any user may set; the write fails with
// EFBIG), and, where the test may make a mount namespace, a small tmpfs that
// the data folder lives in, filled up to the room wanted (ENOSPC, counted
// over every file together). A typed practice run is never lost: the test at
// a terminal makes room while the program waits with the run in memory.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "TracedRun.h"
#include "classes/connectors/CoreConnecter.h"
#include "endtoend/EndToEnd.h"
#include "ivracore/classes/BuildKey.h"
#include "platform/Database.h"
#include "support/TempDir.h"

namespace reliability {
namespace {

namespace fs = std::filesystem;
using endtoend::IvraProgram;
using endtoend::ProcessResult;
using endtoend::ServerProcess;

constexpr const char* kNoSpace = "no space left on device";
const std::string kAnswers = "morning\ngood\nsea\nsoon\n";

struct Step {
    std::vector<std::string> args;
    std::string input;
};

bool endsWith(const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// The databases, their journals, the lock and the installation identifier
// (new on every installation) are looked at apart from the other files.
bool apart(const std::string& name) {
    return name == "ivra.lock" || name == ".UID" || endsWith(name, ".db") || endsWith(name, "-journal");
}

// What a command must not leave behind.
bool temporary(const std::string& name) {
    return endsWith(name, ".partial") || name == "temporary_file" || name == "temporary_assets_file" ||
           endsWith(name, "-journal");
}

using Files = std::map<std::string, std::string>;

Files filesOf(const fs::path& root) {
    Files out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file() && !apart(e.path().filename().string()))
            out[fs::relative(e.path(), root).string()] = endtoend::fileBytes(e.path());
    return out;
}

std::vector<std::string> leftovers(const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (temporary(e.path().filename().string())) out.push_back(fs::relative(e.path(), root).string());
    return out;
}

struct Store {
    fs::path file;
    std::string key;
};

std::vector<Store> storesOf(const fs::path& root) {
    return {{root / "ivra.db", ivracore::appDatabaseKey()},
            {root / "storage/orbenta/core_db_2_5.db", corelib::CoreConnecter().KEY_DB()}};
}

std::vector<platform::Row> rowsOf(const Store& store, const std::string& sql) {
    platform::Database db;
    db.open(store.file.string(), platform::Database::Mode::ReadOnly, store.key);
    platform::Statement st(db);
    st.setText(sql);
    st.execute();
    return st.takeRows();
}

// "" when both databases (those that exist) pass their integrity check.
std::string integrityOf(const fs::path& root) {
    std::string problems;
    for (const Store& store : storesOf(root)) {
        if (!fs::exists(store.file)) continue;
        try {
            const auto rows = rowsOf(store, "PRAGMA integrity_check");
            const std::string verdict = rows.empty() ? "no answer" : rows[0].columns.value(0).text();
            if (verdict != "ok") problems += store.file.filename().string() + ": " + verdict + "; ";
        } catch (const std::exception& e) {
            problems += store.file.filename().string() + ": " + e.what() + "; ";
        }
    }
    return problems;
}

// The number of rows of every table of both databases.
std::map<std::string, int64_t> rowCounts(const fs::path& root) {
    std::map<std::string, int64_t> out;
    for (const Store& store : storesOf(root)) {
        if (!fs::exists(store.file)) continue;
        for (const auto& table : rowsOf(store, "SELECT name FROM sqlite_master WHERE type = 'table'")) {
            const std::string name = table.columns.value(0).text();
            out[store.file.filename().string() + "/" + name] =
                rowsOf(store, "SELECT COUNT(*) FROM \"" + name + "\"")[0].columns.value(0).integer();
        }
    }
    return out;
}

// Every file is its bytes before the command or after a run with room, or absent.
std::vector<std::string> partialFiles(const Files& now, const Files& before, const Files& after) {
    std::vector<std::string> out;
    for (const auto& [name, bytes] : now) {
        auto b = before.find(name);
        auto a = after.find(name);
        if ((b == before.end() || b->second != bytes) && (a == after.end() || a->second != bytes))
            out.push_back(name + " (" + std::to_string(bytes.size()) + " bytes)");
    }
    return out;
}

// The names whose values differ between two maps (or that only one holds).
template <class Map>
std::vector<std::string> differences(const Map& a, const Map& b) {
    std::vector<std::string> out;
    for (const auto& [k, v] : a)
        if (auto it = b.find(k); it == b.end() || it->second != v) out.push_back(k);
    for (const auto& [k, v] : b)
        if (!a.count(k)) out.push_back(k);
    return out;
}

void copyFolder(const fs::path& from, const fs::path& to) {
    fs::create_directories(to);
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

// Runs the data folder in a small tmpfs of its own (a private mount
// namespace), filled up to the room asked for; the command runs, the filler
// goes (the room comes back), the folder is copied out, the command runs
// again and the folder is copied out once more.
const char* kTmpfsScript = R"(#!/bin/sh
size=$1 free=$2 base=$3 data=$4 full=$5 input=$6 out=$7
shift 7
mount -t tmpfs -o size="${size}k,mode=0700" tmpfs "$data" || exit 90
cp -a "$base"/. "$data"/ || exit 91
avail=$(df -B1 --output=avail "$data" | tail -n 1)
fill=$((avail - free))
[ "$fill" -gt 0 ] && head -c "$fill" /dev/zero > "$data/.filler" 2>/dev/null
"$@" < "$input" > "$out.1.out" 2> "$out.1.err"; echo $? > "$out.1.rc"
rm -f "$data/.filler"
mkdir -p "$full" "$full.retry"
cp -a "$data"/. "$full"/
"$@" < "$input" > "$out.2.out" 2> "$out.2.err"; echo $? > "$out.2.rc"
cp -a "$data"/. "$full.retry"/
)";

// The way into a private mount namespace here: "unshare -m" for root,
// "unshare -Urm" for a user that may make user namespaces; empty when the
// test may mount nothing (as on many CI machines).
std::vector<std::string> mountNamespace(const fs::path& probe) {
    const std::string unshare = findProgram("unshare");
    if (unshare.empty()) return {};
    fs::create_directories(probe);
    std::vector<std::vector<std::string>> ways = {{unshare, "-Urm", "--propagation", "private"}};
    if (geteuid() == 0) ways.insert(ways.begin(), {unshare, "-m", "--propagation", "private"});
    for (const auto& way : ways) {
        std::vector<std::string> argv = way;
        argv.insert(argv.end(), {"/bin/sh", "-c", "mount -t tmpfs -o size=64k tmpfs \"$0\"", probe.string()});
        if (endtoend::runProcess(argv, {}, {}, 10000).exitCode == 0) return way;
    }
    return {};
}

struct Case {
    const char* name;
    std::vector<Step> prepare;
    bool secondRevision;  // then the server turns to its second revision and a sync sees it
    Step command;
};

const Step kInit{{"init"}, ""}, kSync{{"sync"}, ""}, kDownload{{"download", "1"}, ""},
    kLogin{{"login", "nok", "--password-stdin"}, "practice123\n"},
    kPractice{{"practice", "1", "--mode", "listen"}, kAnswers}, kSyncLessons{{"--lesson-list", "sync"}, ""};

const Case kCases[] = {
    {"sync", {kInit}, false, kSync},
    {"download", {kInit, kSync}, false, kDownload},
    {"update", {kInit, kSync, kDownload}, true, {{"update"}, ""}},
    {"practice", {kInit, kSync, kDownload}, false, kPractice},
    {"results_sync", {kInit, kSync, kDownload, kPractice}, false, {{"results", "sync"}, ""}},
    {"login", {kInit}, false, kLogin},
    {"notices", {kInit, kLogin}, false, {{"notices"}, ""}},
    // The settings file is there first (shown once): the command replaces it.
    {"settings", {kInit, {{"settings"}, ""}}, false, {{"settings", "--video-sound", "off", "--language", "th"}, ""}},
    {"splash", {kInit, kSync}, false, {{"splash"}, ""}},
    // A test with its questions' pictures and sounds.
    {"test_download", {kInit, kSyncLessons}, false, {{"--lesson-list", "test", "1", "--download"}, ""}},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class FullDisk : public testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        IvraProgram prepare(base, server);
        for (const Step& s : GetParam().prepare) {
            auto r = prepare.run(s.args, s.input);
            ASSERT_EQ(r.exitCode, 0) << testing::PrintToString(s.args) << r.err;
        }
        if (GetParam().secondRevision) {
            server.admin("admin/revision", {{"revision", "2"}});
            auto r = prepare.run({"sync"});
            ASSERT_EQ(r.exitCode, 0) << r.err;
        }
        before = filesOf(base);
        // The same command with room, for what a run must leave.
        const fs::path roomy = dir / "roomy";
        copyFolder(base, roomy);
        auto r = program(roomy).run(GetParam().command.args, GetParam().command.input);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        after = filesOf(roomy);
        rows = rowCounts(roomy);
    }

    IvraProgram program(const fs::path& data) const {
        IvraProgram p(data, server);
        p.env["ASAN_OPTIONS"] = "detect_leaks=0";
        return p;
    }

    // The checks of a run without room (r) and of the same command run
    // again with room (again), on the data folder after each. Gives whether
    // the run without room failed. journalMayStay: under a limit on file
    // sizes even the rollback of a database larger than the limit cannot be
    // written; its journal is played back by the next program that opens
    // the database (which the integrity check does).
    bool check(const std::string& where, const ProcessResult& r, const fs::path& full, const ProcessResult& again,
               const fs::path& retried, bool journalMayStay) {
        SCOPED_TRACE(where);
        const bool failed = r.exitCode != 0;
        if (failed) {
            EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
            EXPECT_NE(r.err.find(kNoSpace), std::string::npos) << r.err;
            if (std::string(GetParam().name) == "practice") {
                // Not lost: the answers and the way to store them.
                EXPECT_NE(r.err.find("--answers FILE"), std::string::npos) << r.err;
                EXPECT_NE(r.err.find("morning\ngood\nsea\nsoon\n"), std::string::npos) << r.err;
            }
        }
        std::vector<std::string> left = leftovers(full);
        if (journalMayStay) std::erase_if(left, [](const std::string& f) { return endsWith(f, "-journal"); });
        EXPECT_EQ(left, std::vector<std::string>{});
        EXPECT_EQ(integrityOf(full), "");
        EXPECT_EQ(partialFiles(filesOf(full), before, after), std::vector<std::string>{});
        EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
        EXPECT_EQ(integrityOf(retried), "");
        // What a run with room leaves: after the run that fit, or after the
        // one that came once there was room.
        const fs::path done = failed ? retried : full;
        EXPECT_EQ(differences(filesOf(done), after), std::vector<std::string>{});
        EXPECT_EQ(differences(rowCounts(done), rows), std::vector<std::string>{});
        return failed;
    }

    // One run of the command without room and the same command again once
    // there is room, each in folders of its own.
    struct Point {
        std::string label;
        bool journalMayStay = false;
        std::function<void(Point&)> run;
        ProcessResult first, again;
        fs::path full, retried;  // the data folder after each
        std::string problem;     // the harness itself failed
    };

    // Runs the points four at a time (the server answers them all).
    static void runAll(std::vector<Point>& points) {
        std::atomic<size_t> next{0};
        std::vector<std::thread> workers;
        for (int i = 0; i < 4; ++i)
            workers.emplace_back([&] {
                for (size_t k; (k = next++) < points.size();) {
                    try {
                        points[k].run(points[k]);
                    } catch (const std::exception& e) {
                        points[k].problem = e.what();
                    }
                }
            });
        for (auto& t : workers) t.join();
    }

    // Checks every point and prints where each run was cut.
    void report(const char* how, const std::vector<Point>& points) {
        int failed = 0;
        std::string cuts;
        for (const Point& p : points) {
            if (!p.problem.empty()) {
                ADD_FAILURE() << p.label << ": " << p.problem;
                continue;
            }
            const bool cut = check(p.label, p.first, p.full, p.again, p.retried, p.journalMayStay);
            failed += cut;
            cuts += " " + p.label.substr(0, p.label.find(' ')) + ":" + (cut ? cutFile(p.first.err) : "fit");
        }
        std::cout << "[full disk] " << GetParam().name << ", " << how << ": " << points.size() << " runs, " << failed
                  << " ended with no space, " << points.size() - failed << " fit;" << cuts << std::endl;
        EXPECT_GT(failed, 0) << "no run was cut";
    }

    // The file named by the cause of a run cut short ("ivra.db", "temporary_file").
    static std::string cutFile(const std::string& err) {
        const size_t at = err.find(std::string(kNoSpace) + ": ");
        if (at == std::string::npos) return "?";
        const size_t start = at + std::string(kNoSpace).size() + 2;
        const std::string path = err.substr(start, err.find(' ', start) - start);
        return fs::path(path).filename().string();
    }

    testing_support::TempDir dir;
    ServerProcess server;
    fs::path base = dir / "base";
    Files before, after;
    std::map<std::string, int64_t> rows;
};

TEST_P(FullDisk, EndsWithTheCauseKeepsTheStoreWholeAndCompletesOnceThereIsRoom) {
    const Case& c = GetParam();
    const std::string tool = findProgram("prlimit");
    ASSERT_FALSE(tool.empty()) << "prlimit (util-linux) is missing";

    // Each file the program writes may grow to at most this many KiB.
    std::vector<Point> points;
    for (int limit : {0, 1, 4, 12, 24, 36, 44, 48, 56, 72, 96, 160}) {
        Point& point = points.emplace_back();
        point.label = std::to_string(limit) + "K files";
        point.journalMayStay = true;
        const fs::path work = dir / ("limit" + std::to_string(limit));
        point.full = dir / ("limit" + std::to_string(limit) + ".full");
        point.retried = work;
        point.run = [this, tool, limit, work, &c](Point& pt) {
            copyFolder(base, work);
            const IvraProgram p = program(work);
            std::vector<std::string> argv = {tool, "--fsize=" + std::to_string(limit * 1024), "--",
                                             endtoend::ivraBinary().string()};
            argv.insert(argv.end(), c.command.args.begin(), c.command.args.end());
            pt.first = endtoend::runProcess(argv, p.env, c.command.input);
            copyFolder(work, pt.full);
            pt.again = p.run(c.command.args, c.command.input);
        };
    }
    runAll(points);
    report("file size limit", points);

    // The room of a small file system, shared by every file.
    const std::vector<std::string> unshare = mountNamespace(dir / "probe");
    if (unshare.empty()) {
        std::cout << "[full disk] " << c.name << ": no mount namespace here; the tmpfs sweep is left out" << std::endl;
        return;
    }
    const fs::path script = dir / "tmpfs-run.sh";
    std::ofstream(script) << kTmpfsScript;
    const fs::path input = dir / "input";
    std::ofstream(input) << c.command.input;
    uintmax_t size = 0;
    for (const auto& e : fs::recursive_directory_iterator(base))
        if (e.is_regular_file()) size += e.file_size() + 4096;
    const std::string sizeKb = std::to_string(size / 1024 + 2048);
    points.clear();
    for (int room : {0, 4, 8, 12, 16, 24, 32, 48, 64, 96, 128, 256}) {  // KiB free
        Point& point = points.emplace_back();
        point.label = std::to_string(room) + "K free";
        const fs::path folder = dir / ("room" + std::to_string(room));
        point.full = folder / "full";
        point.retried = folder / "full.retry";
        point.run = [this, unshare, script, input, sizeKb, room, folder, &c](Point& pt) {
            const fs::path data = folder / "data";
            const fs::path out = folder / "out";
            fs::create_directories(data);
            std::vector<std::string> argv = unshare;
            argv.insert(argv.end(), {"/bin/sh", script.string(), sizeKb, std::to_string(room * 1024), base.string(),
                                     data.string(), pt.full.string(), input.string(), out.string(),
                                     endtoend::ivraBinary().string()});
            argv.insert(argv.end(), c.command.args.begin(), c.command.args.end());
            const ProcessResult ran = endtoend::runProcess(argv, program(data).env, {}, 240000);
            if (ran.exitCode != 0) throw std::runtime_error("the tmpfs run did not run: " + ran.err);
            auto result = [&](const char* n) {
                ProcessResult r;
                r.exitCode = std::stoi(endtoend::fileBytes(out.string() + "." + n + ".rc"));
                r.out = endtoend::fileBytes(out.string() + "." + n + ".out");
                r.err = endtoend::fileBytes(out.string() + "." + n + ".err");
                return r;
            };
            pt.first = result("1");
            pt.again = result("2");
        };
    }
    runAll(points);
    report("tmpfs", points);
}

INSTANTIATE_TEST_SUITE_P(Commands, FullDisk, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// At a terminal, a practice run that cannot be stored waits in memory: the
// learner makes room and presses Enter, and the run is stored.
TEST(FullDiskPractice, ATypedRunWaitsForRoomAndIsStored) {
    const std::string tool = findProgram("prlimit");
    ASSERT_FALSE(tool.empty());
    testing_support::TempDir dir;
    ServerProcess server;
    IvraProgram ivra(dir / "data", server);
    for (const Step& s : {kInit, kSync, kDownload}) ASSERT_EQ(ivra.run(s.args, s.input).exitCode, 0);
    // No file may grow beyond 1 KiB: the save's journal cannot be written.
    endtoend::ChildProcess practice({tool, "--fsize=1024:unlimited", "--", endtoend::ivraBinary().string(),
                                     "practice", "1", "--mode", "listen"},
                                    ivra.env, {}, endtoend::SpawnOptions{false, true});
    ASSERT_TRUE(practice.waitForOutput("Your answer: ")) << practice.out() << practice.err();
    practice.type(kAnswers);
    ASSERT_TRUE(practice.waitForOutput("press Enter to save the run again")) << practice.out() << practice.err();
    EXPECT_NE(practice.out().find(kNoSpace), std::string::npos) << practice.out();
    EXPECT_EQ(ivra.scalar("SELECT COUNT(*) FROM sr_zindra_record_headers"), 0);
    // The learner makes room, and saves.
    const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    ASSERT_EQ(::prlimit(practice.pid(), RLIMIT_FSIZE, &unlimited, nullptr), 0) << std::strerror(errno);
    practice.type("\n");
    const ProcessResult r = practice.finish();
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Practice saved."), std::string::npos) << r.out;
    EXPECT_EQ(ivra.scalar("SELECT COUNT(*) FROM sr_zindra_record_headers"), 1);
    EXPECT_EQ(ivra.scalar("SELECT COUNT(*) FROM sr_zindra_record_details"), 4);
    EXPECT_EQ(integrityOf(ivra.dataDir()), "");
}

}  // namespace
}  // namespace reliability
