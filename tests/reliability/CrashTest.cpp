// Crash tests: `ivra` operations against `ivra-server`, each killed with
// SIGKILL at a random instant of its run, again and again.
//
// After every kill: PRAGMA integrity_check of both databases is ok; no file
// at a destination (media, thumbnails, test assets, splash pictures, the
// user's picture) holds anything but the whole of a file the server serves;
// each catalogue table holds the old or the new revision of its list, never
// a mix; a practice run that `practice` reported saved is there, whole; a
// run marked uploaded is on the server, and the server holds no run twice
// and none the device does not have; and the next run of the same command
// completes. The video of the sample catalogue is replaced by a large one,
// so that kills land in the middle of its transfer.
//
// IVRA_CRASH_KILLS sets the kills per operation (default 20, `./run crash`
// gives 200) and IVRA_CRASH_SEED the seed of the random instants (default:
// a new one, printed at the start of each operation so that a failure can
// be replayed).
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "endtoend/EndToEnd.h"
#include "corelib/CoreStoreFixture.h"
#include "ivracore/classes/BuildKey.h"
#include "common/ValueConvert.h"
#include "ivracore/models/IvraModel.h"
#include "platform/Database.h"
#include "platform/Files.h"
#include "support/TempDir.h"

namespace endtoend {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int64_t kBigVideoBytes = 48ll * 1024 * 1024;
constexpr const char* kVideo = "media/common/street_scenes.mp4";

int killsPerOperation() {
    const char* v = std::getenv("IVRA_CRASH_KILLS");
    const int n = v ? std::atoi(v) : 0;
    return n > 0 ? n : 20;
}

// The seed of every run of the test without IVRA_CRASH_SEED, for its first
// half of the kills.
constexpr uint64_t kFixedSeed = 20240521;

// One series of kills: the seed of its random instants and how many kills.
struct Series {
    uint64_t seed;
    int kills;
};

std::vector<Series> chosenSeries(int kills) {
    if (const char* v = std::getenv("IVRA_CRASH_SEED"); v && *v) return {{std::strtoull(v, nullptr, 10), kills}};
    return {{kFixedSeed, kills / 2}, {std::random_device{}(), kills - kills / 2}};
}

// The text of every row of a query, one line each, sorted: a table's content
// whatever the order of its rows.
std::string describe(const std::vector<platform::Row>& rows, const std::set<std::string>& skipped = {}) {
    std::multiset<std::string> lines;
    for (const auto& row : rows) {
        std::string line;
        for (const auto& [name, value] : row.columns) {
            if (skipped.count(name)) continue;
            line += name + "=" + (value.isNull() ? "NULL" : common::convert::toText(value)) + ";";
        }
        lines.insert(line);
    }
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

class Crash : public testing::Test {
protected:
    void SetUp() override {
        kills_ = killsPerOperation();
        series_ = chosenSeries(kills_);
        const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        std::string seeds;
        for (const Series& s : series_)
            seeds += (seeds.empty() ? "" : ", then ") + std::to_string(s.kills) + " with IVRA_CRASH_SEED=" +
                     std::to_string(s.seed);
        std::cout << "crash " << name << ": " << kills_ << " kills, " << seeds << std::endl;
        RecordProperty("seed", std::to_string(series_.back().seed));

        // The sample catalogue with one large video that every item names.
        fs::copy(sampleCatalogue(), catalogue_, fs::copy_options::recursive);
        json records = json::parse(platform::files::readFile(catalogue_ / "catalogue.json").value_or(""));
        for (auto& item : records["zindra_contents"]) item["mc_video_filename"] = fs::path(kVideo).filename().string();
        platform::files::writeFile(catalogue_ / "catalogue.json", records.dump(1));
        fs::create_directories((catalogue_ / kVideo).parent_path());
        std::string video(static_cast<size_t>(kBigVideoBytes), '\0');
        uint32_t x = 12345;
        for (auto& c : video) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
        platform::files::writeFile(catalogue_ / kVideo, video);
        for (const auto& entry : fs::recursive_directory_iterator(catalogue_))
            if (entry.is_regular_file()) served_.insert(fingerprint(platform::files::readFile(entry.path()).value_or("")));

        server_ = std::make_unique<ServerProcess>(std::vector<std::string>{"--state", state_.string()}, catalogue_);
        ivra_ = std::make_unique<IvraProgram>(data_, *server_);
        ASSERT_NO_FATAL_FAILURE(complete({"init"}));
        ASSERT_NO_FATAL_FAILURE(complete({"device"}));  // the core database is there from now on
    }
    void TearDown() override {
        std::cout << "crash " << testing::UnitTest::GetInstance()->current_test_info()->name() << ": " << survived_
                  << " of " << done_ << " kills survived with nothing lost" << std::endl;
        RecordProperty("kills", std::to_string(done_));
        RecordProperty("survived", std::to_string(survived_));
    }

    // --- running ---

    // Runs a command to its end; it must succeed. Gives its output.
    ProcessResult complete(const std::vector<std::string>& args, const std::string& input = {}) {
        ProcessResult r = ivra_->run(args, input);
        EXPECT_EQ(r.exitCode, 0) << "ivra " << testing::PrintToString(args) << " " << where() << "\n" << r.err;
        return r;
    }
    // Real milliseconds a complete run of the command takes.
    int64_t duration(const std::vector<std::string>& args, const std::string& input = {}) {
        const auto started = std::chrono::steady_clock::now();
        complete(args, input);
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    }
    // Starts the command and kills it with SIGKILL at a random instant in
    // the first windowMs of its run; gives what it wrote until then.
    ProcessResult killAtRandom(const std::vector<std::string>& args, int64_t windowMs, const std::string& input = {}) {
        // Kill number kill_ (from 1) is kill seriesKill_ of series seriesIndex_.
        int first = 1;
        for (size_t i = 0; i < series_.size(); ++i) {
            if (kill_ < first + series_[i].kills || i + 1 == series_.size()) {
                if (i != seriesIndex_ || kill_ == 1) random_.seed(series_[i].seed);
                seriesIndex_ = i;
                seriesKill_ = kill_ - first + 1;
                break;
            }
            first += series_[i].kills;
        }
        delay_ = std::uniform_int_distribution<int64_t>(0, std::max<int64_t>(windowMs, 1))(random_);
        auto child = ivra_->start(args, input);
        child->waitForOutput("\x01 never printed", static_cast<int>(delay_));  // reads its output meanwhile
        child->signal(SIGKILL);
        return child->finish();
    }
    // Runs one kill: the killed command, the read-only commands, the checks
    // after it, then the command once more to its end and the checks after
    // that. Counts the kill as survived when no check failed.
    void kill(int number, const std::vector<std::string>& args, int64_t windowMs,
              const std::function<void(const ProcessResult&)>& afterKill,
              const std::function<void()>& afterRerun = [] {}, const std::string& input = {}) {
        kill_ = number;
        const auto* result = testing::UnitTest::GetInstance()->current_test_info()->result();
        const int failuresBefore = result->total_part_count();
        ++done_;
        const ProcessResult killed = killAtRandom(args, windowMs, input);
        readOnlyCommandsWork();
        checkStores();
        afterKill(killed);
        complete(args, input);
        checkStores();
        afterRerun();
        if (result->total_part_count() == failuresBefore) {
            ++survived_;
        } else {
            std::cout << "  failed at " << where() << std::endl;
        }
    }
    std::string where() const {
        return "(kill " + std::to_string(kill_) + " at " + std::to_string(delay_) + " ms; replay: IVRA_CRASH_SEED=" +
               std::to_string(series_[seriesIndex_].seed) + ", its kill " + std::to_string(seriesKill_) + ")";
    }

    // What a learner runs first after a crash: commands that only read, which
    // open both databases read-only before anything opens them for update. A
    // store that a killed command left half written is never a reason for
    // them to fail: whoami says who is signed in or that nobody is (exit 1),
    // and a data folder without its application database says so (exit 3).
    void readOnlyCommandsWork() {
        const ProcessResult who = ivra_->run({"whoami"});
        EXPECT_TRUE(who.exitCode == 0 || (who.exitCode == 1 && who.err.find("Not signed in") != std::string::npos))
            << "whoami after the kill exits " << who.exitCode << " " << where() << "\n" << who.err;
        const ProcessResult push = ivra_->run({"push", "list"});
        EXPECT_EQ(push.exitCode, 0) << "push list after the kill " << where() << "\n" << push.err;
        const ProcessResult courses = ivra_->run({"courses"});
        if (fs::exists(appDb())) {
            EXPECT_EQ(courses.exitCode, 0) << "courses after the kill " << where() << "\n" << courses.err;
        } else {
            EXPECT_EQ(courses.exitCode, 3) << where();
            EXPECT_NE(courses.err.find("run `ivra init` first"), std::string::npos) << where() << "\n" << courses.err;
        }
    }

    // --- the stores ---

    // The database opened for update, as the next command opens it (which
    // rolls back what a killed one left half done).
    std::unique_ptr<platform::Database> open(const fs::path& file, const std::string& key) {
        auto db = std::make_unique<platform::Database>();
        db->open(file.string(), platform::Database::Mode::Update, key);
        return db;
    }
    fs::path appDb() const { return data_ / "ivra.db"; }
    fs::path coreDb() const { return data_ / "storage" / "orbenta" / "core_db_2_5.db"; }
    std::vector<platform::Row> rows(const fs::path& file, const std::string& key, const std::string& sql) {
        auto db = open(file, key);
        platform::Statement st(*db);
        st.setText(sql);
        st.execute();
        return st.takeRows();
    }
    std::vector<platform::Row> app(const std::string& sql) { return rows(appDb(), ivracore::appDatabaseKey(), sql); }
    std::vector<platform::Row> core(const std::string& sql) {
        return rows(coreDb(), testing_support::CoreStoreFixture::key(), sql);
    }
    int64_t count(const std::vector<platform::Row>& r) {
        return r.empty() ? -1 : common::convert::toInt(r.front().columns.front().second);
    }

    static std::pair<size_t, size_t> fingerprint(const std::string& bytes) {
        return {bytes.size(), std::hash<std::string>{}(bytes)};
    }

    // Both databases sound; every file at a destination whole.
    // A test of the first instants of a command lets the application
    // database be missing (init killed before it was placed).
    void checkStores() {
        if (!appDbMayBeMissing_ || fs::exists(appDb())) {
            EXPECT_EQ(describe(app("PRAGMA integrity_check")), "integrity_check=ok;\n") << "application database " << where();
        }
        EXPECT_EQ(describe(core("PRAGMA integrity_check")), "integrity_check=ok;\n") << "core database " << where();
        for (const char* folder : {"content", "course", "lesson", "test", "splashscreen", "storage"}) {
            if (!fs::exists(data_ / folder)) continue;
            for (const auto& entry : fs::recursive_directory_iterator(data_ / folder)) {
                if (!entry.is_regular_file()) continue;
                const fs::path& p = entry.path();
                const std::string name = p.filename().string();
                // The databases, the installation identifier, the temporary
                // names that downloads move into place and the validators
                // kept beside them.
                if (name.find(".db") != std::string::npos || name == ".UID" || name.ends_with(".partial") ||
                    name.ends_with(".partial.validator"))
                    continue;
                const std::string bytes = platform::files::readFile(p).value_or("");
                EXPECT_TRUE(served_.count(fingerprint(bytes)))
                    << fs::relative(p, data_) << " (" << bytes.size() << " bytes) is not a file the server sends "
                    << where();
            }
        }
    }

    // The files of an item that its row says it has, when its status says
    // downloaded (1): each is there (the partial check sees its bytes).
    void checkDownloaded(int mc_id) {
        const auto item = app("SELECT * FROM sr_zindra_contents WHERE mc_id = " + std::to_string(mc_id));
        ASSERT_EQ(item.size(), 1u);
        if (common::convert::toInt(item[0]["mc_status"]) != 1) return;
        for (const auto& media : ivracore::ivraMediaItems()) {
            const platform::Value& value = item[0][media.filename_column];
            const std::string name = value.isNull() ? "" : common::convert::toText(value);
            if (!ivracore::IvraModel::hasFile(name)) continue;
            EXPECT_TRUE(fs::exists(data_ / "content" / std::to_string(mc_id) / name.substr(0, name.find('.'))))
                << "item " << mc_id << " is marked downloaded without its " << name << " " << where();
        }
    }

    std::vector<Series> series_;
    size_t seriesIndex_ = 0;
    int seriesKill_ = 0;
    bool appDbMayBeMissing_ = false;
    int kills_ = 0;
    int kill_ = 0;
    int64_t delay_ = 0;
    int done_ = 0;
    int survived_ = 0;
    std::mt19937_64 random_;

    testing_support::TempDir dir_;
    fs::path catalogue_ = dir_ / "catalogue";
    fs::path state_ = dir_ / "server-state.json";
    fs::path data_ = dir_ / "data";
    std::set<std::pair<size_t, size_t>> served_;
    std::unique_ptr<ServerProcess> server_;
    std::unique_ptr<IvraProgram> ivra_;
};

// The catalogue tables of the plain organisation and the columns the device
// owns (statuses and fetch-again flags), which are not the server's list.
const std::vector<std::string> kCatalogueTables = {
    "sr_courses",         "sr_tags",     "sr_course_tag_map", "sr_course_categories_map", "sr_course_categories",
    "sr_zindra_contents", "sr_course_zindra_content_map",     "sr_quizs",                 "sr_quiz_choices"};

TEST_F(Crash, SyncLeavesEachListOldOrNew) {
    // The row numbers that the quiz tables give each stored row are the
    // device's too.
    std::set<std::string> deviceColumns = {"mc_status", "id"};
    for (const auto& r : app("PRAGMA table_info(sr_zindra_contents)")) {
        const std::string column = common::convert::toText(r["name"]);
        if (column.ends_with("_redownload")) deviceColumns.insert(column);
    }
    auto tables = [&] {
        std::map<std::string, std::string> t;
        for (const auto& table : kCatalogueTables) t[table] = describe(app("SELECT * FROM " + table), deviceColumns);
        return t;
    };
    const int64_t window = duration({"sync"});
    std::map<int, std::map<std::string, std::string>> revision;
    revision[1] = tables();
    server_->admin("admin/revision", {{"revision", "2"}});
    complete({"sync"});
    revision[2] = tables();
    ASSERT_TRUE(revision[1] != revision[2]);
    complete({"sync"});
    ASSERT_TRUE(tables() == revision[2]) << "a sync of the same revision gives other tables";
    int current = 2;
    for (int k = 1; k <= kills_; ++k) {
        const int target = current == 1 ? 2 : 1;
        server_->admin("admin/revision", {{"revision", std::to_string(target)}});
        kill(
            k, {"sync"}, window,
            [&](const ProcessResult&) {
                for (const auto& [table, now] : tables())
                    EXPECT_TRUE(now == revision[current][table] || now == revision[target][table])
                        << table << " holds a mix of revisions " << current << " and " << target << " " << where();
            },
            [&] {
                for (const auto& [table, now] : tables())
                    EXPECT_TRUE(now == revision[target][table]) << table << " is not revision " << target << " " << where();
            });
        current = target;
    }
}

TEST_F(Crash, DownloadOfALargeVideoLeavesNoPartFile) {
    complete({"sync"});
    const int64_t window = duration({"download", "1"});
    for (int k = 1; k <= kills_; ++k) {
        complete({"delete", "1"});
        kill(
            k, {"download", "1"}, window, [&](const ProcessResult&) { checkDownloaded(1); },
            [&] {
                EXPECT_EQ(count(app("SELECT mc_status FROM sr_zindra_contents WHERE mc_id = 1")), 1) << where();
                checkDownloaded(1);
            });
    }
}

TEST_F(Crash, UpdateLeavesOldOrNewFiles) {
    complete({"sync"});
    complete({"download", "1", "3"});
    // Items 1 and 3 wait for an update of their video, script and thumbnail.
    auto pending = [&] {
        auto db = open(appDb(), ivracore::appDatabaseKey());
        db->exec("UPDATE sr_zindra_contents SET mc_status = 2, mc_video_redownload = 1, mc_thumbnail_redownload = 1,"
                 " mc_subtitle_listen_redownload = 1 WHERE mc_id IN (1, 3)");
    };
    pending();
    const int64_t window = duration({"update"});
    for (int k = 1; k <= kills_; ++k) {
        pending();
        kill(
            k, {"update"}, window,
            [&](const ProcessResult&) {
                checkDownloaded(1);
                checkDownloaded(3);
            },
            [&] {
                EXPECT_EQ(count(app("SELECT COUNT(*) FROM sr_zindra_contents WHERE mc_id IN (1, 3) AND mc_status = 1")), 2)
                    << where();
            });
    }
}

// The first 100 ms of a command on a data folder that holds nothing yet:
// init installs the application database's template, login the core
// database's and writes the first user, sync writes the first catalogue.
// Every third kill starts a fresh data folder, which then sees a killed
// init, a killed login and a killed sync, each followed by the read-only
// commands (kill() runs them) and a complete run. A command that ends
// sooner is killed within its own run.
TEST_F(Crash, FirstInstantsOnAFreshDataFolderLeaveEveryCommandWorking) {
    const std::string password = "practice123\n";  // sample user 1, "nok"
    const std::vector<std::vector<std::string>> commands = {
        {"init"}, {"login", "nok", "--password-stdin"}, {"sync"}};
    auto inputOf = [&](const std::vector<std::string>& command) { return command[0] == "login" ? password : ""; };
    std::vector<int64_t> windows;
    data_ = dir_ / "timed";
    ivra_ = std::make_unique<IvraProgram>(data_, *server_);
    for (const auto& command : commands) windows.push_back(std::min<int64_t>(duration(command, inputOf(command)), 100));
    appDbMayBeMissing_ = true;
    for (int k = 1; k <= kills_; ++k) {
        const size_t step = static_cast<size_t>(k - 1) % commands.size();
        if (step == 0) {
            fs::remove_all(data_);
            data_ = dir_ / ("fresh" + std::to_string(k));
            ivra_ = std::make_unique<IvraProgram>(data_, *server_);
        }
        const auto& command = commands[step];
        kill(
            k, command, windows[step], [&](const ProcessResult&) {},
            [&] {
                EXPECT_EQ(ivra_->run({"courses"}).exitCode, 0) << where();
                if (command[0] != "init") {
                    EXPECT_EQ(ivra_->run({"whoami"}).exitCode, 0) << where();
                }
            },
            inputOf(command));
    }
}

// Practice runs: every stored run has its header and all its lines.
class CrashWithRuns : public Crash {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(Crash::SetUp());
        ASSERT_NO_FATAL_FAILURE(complete({"sync"}));
        ASSERT_NO_FATAL_FAILURE(complete({"download", "1"}));
        const std::string answers = (dir_ / "answers.txt").string();
        platform::files::writeFile(answers, "morning\nfine\nsee\nlater\n");
        practice_ = {"--json", "practice", "1", "--mode", "listen", "--answers", answers};
    }
    int64_t runs() { return count(app("SELECT COUNT(*) FROM sr_zindra_record_headers")); }
    void checkRunsWhole() {
        const auto partial = app(
            "SELECT h.mrh_id, COUNT(d.mrd_id) AS lines FROM sr_zindra_record_headers h LEFT JOIN sr_zindra_record_details d"
            " ON d.mrh_id = h.mrh_id GROUP BY h.mrh_id HAVING COUNT(d.mrd_id) <> 4");
        EXPECT_EQ(describe(partial), "") << "runs stored without all their lines " << where();
    }
    // The practice runs the server holds, by (creator, id, time).
    std::multiset<std::string> serverRuns() {
        std::multiset<std::string> keys;
        const json stored = server_->admin("admin/results");
        for (const auto& r : stored["results"])
            keys.insert(common::convert::toText(r.value("mrh_created_by", json())) + "/" +
                        common::convert::toText(r.value("mrh_id", json())) + "/" +
                        common::convert::toText(r.value("mrh_created", json())));
        return keys;
    }
    std::map<std::string, bool> localRuns() {
        std::map<std::string, bool> runs;
        for (const auto& r : app("SELECT mrh_created_by, mrh_id, mrh_created, mrh_synced FROM sr_zindra_record_headers"))
            runs[common::convert::toText(r["mrh_created_by"]) + "/" + common::convert::toText(r["mrh_id"]) + "/" +
                 common::convert::toText(r["mrh_created"])] = common::convert::toFlag(r["mrh_synced"]);
        return runs;
    }
    // Each run the device marked uploaded is on the server once; the server
    // holds no run twice and none that the device does not have.
    void checkUploads(bool allSent) {
        const auto server = serverRuns();
        const auto local = localRuns();
        for (const auto& key : std::set<std::string>(server.begin(), server.end())) {
            EXPECT_EQ(server.count(key), 1u) << "run " << key << " is on the server twice " << where();
            EXPECT_TRUE(local.count(key)) << "the server holds run " << key << ", which the device lacks " << where();
        }
        for (const auto& [key, synced] : local) {
            if (synced) {
                EXPECT_TRUE(server.count(key)) << "run " << key << " is marked sent but never arrived " << where();
            }
            if (allSent) {
                EXPECT_TRUE(synced) << "run " << key << " still waits after a complete upload " << where();
            }
        }
    }

    std::vector<std::string> practice_;
};

TEST_F(CrashWithRuns, PracticeKeepsEveryRunItReportsSaved) {
    const int64_t window = duration(practice_);
    for (int k = 1; k <= kills_; ++k) {
        const int64_t before = runs();
        kill(
            k, practice_, window,
            [&](const ProcessResult& killed) {
                const json report = killed.json();
                if (report.is_object() && report.contains("mrh_id")) {
                    EXPECT_EQ(count(app("SELECT COUNT(*) FROM sr_zindra_record_headers WHERE mrh_id = " +
                                        report["mrh_id"].dump())),
                              1)
                        << "a run reported saved is gone " << where();
                }
                const int64_t after = runs();
                EXPECT_TRUE(after == before || after == before + 1) << before << " runs before, " << after << " after";
                checkRunsWhole();
            },
            [&] { checkRunsWhole(); });
    }
}

TEST_F(CrashWithRuns, ResultsSyncSendsEachRunOnce) {
    for (int i = 0; i < 3; ++i) complete(practice_);
    const int64_t window = duration({"results", "sync"});
    for (int k = 1; k <= kills_; ++k) {
        complete(practice_);
        kill(
            k, {"results", "sync"}, window, [&](const ProcessResult&) { checkUploads(false); },
            [&] { checkUploads(true); });
    }
}

TEST_F(Crash, SignInStoresTheUserWithItsTokensOrNothing) {
    const std::string password = "practice123\n";  // sample user 1, "nok"
    const std::vector<std::string> login = {"login", "nok", "--password-stdin"};
    const int64_t window = duration(login, password);
    auto consistent = [&] {
        const int64_t users = count(core("SELECT COUNT(*) FROM sr_users"));
        const int64_t tokens = count(core("SELECT COUNT(*) FROM sr_tokens"));
        EXPECT_EQ(users > 0, tokens > 0) << users << " users with " << tokens << " token pairs " << where();
    };
    for (int k = 1; k <= kills_; ++k) {
        complete({"logout"});
        kill(
            k, login, window, [&](const ProcessResult&) { consistent(); },
            [&] {
                consistent();
                EXPECT_EQ(count(core("SELECT COUNT(*) FROM sr_users")), 1) << where();
            },
            password);
    }
}

TEST_F(Crash, NoticesNeverSkipANotice) {
    ASSERT_NO_FATAL_FAILURE(complete({"login", "nok", "--password-stdin"}, "practice123\n"));
    complete({"notices"});  // the first fetch sets the time from which the next ones ask
    const int64_t window = duration({"notices"});
    // Every notice the server added before the stored fetch time is stored.
    auto nothingSkipped = [&](const std::map<int64_t, double>& added) {
        const auto time = core("SELECT value FROM settings WHERE key = 'zindra_notification_latest_get_timestamp'");
        ASSERT_EQ(time.size(), 1u);
        const double fetchedUpToMs = common::convert::toNumber(time[0]["value"]);
        for (const auto& [mn_id, createdS] : added) {
            if (createdS * 1000.0 >= fetchedUpToMs) continue;
            EXPECT_EQ(count(core("SELECT COUNT(*) FROM sr_zindra_notification WHERE mn_id = " + std::to_string(mn_id))), 1)
                << "notice " << mn_id << " was added before the last fetch time and is not stored " << where();
        }
    };
    std::map<int64_t, double> added;
    for (int k = 1; k <= kills_; ++k) {
        const json notice =
            server_->admin("admin/notice", {{"crs_id", "1"}, {"mn_message", "Notice " + std::to_string(k)}})["notice"];
        added[notice["mn_id"].get<int64_t>()] = notice["mn_created"].get<double>();
        kill(
            k, {"notices"}, window, [&](const ProcessResult&) { nothingSkipped(added); },
            [&] {
                nothingSkipped(added);
                EXPECT_EQ(count(core("SELECT COUNT(*) FROM sr_zindra_notification WHERE mn_id = " +
                                     std::to_string(notice["mn_id"].get<int64_t>()))),
                          1)
                    << where();
            });
    }
}

}  // namespace
}  // namespace endtoend
