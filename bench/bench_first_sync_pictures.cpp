// The pictures of a first sync: ThumbnailFetcher asks a loopback server for
// every course and lesson picture of a catalogue that has none on the device
// yet, at two sizes ten times apart (the courses and lessons of 5,000 and of
// 50,000 items: 100 courses with 500 lessons, 1,000 with 5,000), beside the
// raw form of the same work: one curl multi handle with six transfers at a
// time, the same requests and the same durable file writes (batches of 256
// pictures, as the fetcher's).
//
// One iteration fetches every picture of its size (each iteration starts
// with the picture folders empty). Besides the time, the run loop's thread
// counts its system time (getrusage of the thread: polling the sockets,
// which grew with every socket watched while every request went out at once
// and the poll list was rebuilt per round; and the two flushes to disk of
// each picture's durable write, the same on both sides). Ratios:
//   thumbnail_time_per_picture_50k_vs_5k      flat cost per picture
//   thumbnail_system_time_per_picture_50k_vs_5k  flat polling cost
//   thumbnail_fetch_vs_raw_curl_multi_50k     the client's and the fetcher's overhead
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/QueryResult.h"
#include "ivracore/classes/BuildKey.h"
#include "ivracore/classes/InitializeManager.h"
#include "ivracore/classes/IvraCoreConfig.h"
#include "ivracore/classes/ThumbnailFetcher.h"
#include "platform/Database.h"
#include "platform/Files.h"
#include "platform/HttpClient.h"
#include "platform/RunLoop.h"
#include "support/Ratio.h"
#include "support/TempDir.h"

namespace {

namespace fs = platform::files;

constexpr const char* kCoursePath = "/course/course_api/download_thumbnail";
constexpr const char* kLessonPath = "/lesson/lesson_api/download_thumbnail";
const std::string kPicture(2048, 'p');

double threadSystemSeconds() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return static_cast<double>(u.ru_stime.tv_sec) + static_cast<double>(u.ru_stime.tv_usec) / 1e6;
}

// The server, and one catalogue of each size in a documents folder of its own.
struct World {
    httplib::Server server;
    std::thread serving;
    int port = 0;

    struct Catalogue {
        testing_support::TempDir docs;
        std::unique_ptr<ivracore::InitializeManager> init;
        int courses = 0;
        int lessons = 0;
        int pictures() const { return courses + lessons; }
    };
    std::map<int, std::unique_ptr<Catalogue>> catalogues;  // by item count
    std::unique_ptr<platform::RunLoop> loop;

    World() {
        auto answer = [](const httplib::Request&, httplib::Response& res) {
            res.set_content(kPicture, "application/octet-stream");
        };
        server.Post(kCoursePath, answer);
        server.Post(kLessonPath, answer);
        server.new_task_queue = [] { return new httplib::ThreadPool(8); };
        // Each reply in one segment: without it, the server's second write
        // waits for the client's delayed acknowledgement (about 40 ms a
        // picture), and the benchmark would time that.
        server.set_tcp_nodelay(true);
        port = server.bind_to_any_port("127.0.0.1");
        if (port <= 0) throw std::runtime_error("no loopback port");
        serving = std::thread([this] { server.listen_after_bind(); });
        loop = std::make_unique<platform::RunLoop>(platform::RunLoop::ClockKind::Manual);
    }
    ~World() {
        loop.reset();
        server.stop();
        serving.join();
    }

    std::string base() const { return "http://127.0.0.1:" + std::to_string(port) + "/"; }

    // The catalogue of items: its courses and lessons (one in fifty and one
    // in ten of the items), made once.
    Catalogue& catalogue(int items) {
        auto& c = catalogues[items];
        if (!c) {
            c = std::make_unique<Catalogue>();
            c->courses = items / 50;
            c->lessons = items / 10;
        }
        // The configuration is process-wide: start this catalogue's core.
        fs::setDocumentsDirectory(c->docs.path());
        c->init = std::make_unique<ivracore::InitializeManager>(ivracore::appDatabaseKey(), "bench", "app", 16, "id",
                                                                "secret", base());
        int ready = 0;
        c->init->dbVersionCheck([&](int r) { ready = r; });
        if (ready != 1) throw std::runtime_error("the application database is not ready");
        platform::Database db;
        db.open(ivracore::IvraCoreConfig::instance().APP_DB.string(), platform::Database::Mode::Update,
                ivracore::appDatabaseKey());
        platform::Statement count(db);
        count.setText("SELECT COUNT(*) AS n FROM sr_courses");
        count.execute();
        if (count.rows()[0]["n"].integer() == 0) {
            platform::Transaction tx(db);
            platform::Statement st(db);
            st.setText("INSERT INTO sr_courses (crs_id, crs_title, crs_modified, crs_expiry, crs_thumbnail) "
                       "VALUES (:id, 'Course', :id, 4102444800, 'courses/' || :id || '.png')");
            for (int i = 1; i <= c->courses; ++i) {
                st.clearParameters();
                st.bind(":id", i);
                st.execute();
            }
            st.setText("INSERT INTO sr_lessons (lss_id, crs_id, lss_title, lss_ordering, lss_thumbnail) "
                       "VALUES (:id, :crs, 'Lesson', :id, 'lessons/' || :id || '.png')");
            for (int i = 1; i <= c->lessons; ++i) {
                st.clearParameters();
                st.bind(":id", i);
                st.bind(":crs", (i - 1) % c->courses + 1);
                st.execute();
            }
            tx.commit();
        }
        return *c;
    }
};

World& world() {
    static World w;
    return w;
}

void emptyPictureFolders() {
    const auto& cfg = ivracore::IvraCoreConfig::instance();
    for (const auto& dir : {cfg.COURSE_DIR, cfg.LESSON_DIR}) {
        fs::remove(dir);
        fs::createDirectories(dir);
    }
}

struct Figures {
    double seconds = 0;
    double systemSeconds = 0;
    int pictures = 0;
};
std::map<std::string, Figures> figures;

// The wall clock and this thread's system time when a fetch began.
struct Clocks {
    std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
    double system = threadSystemSeconds();
};

void record(benchmark::State& state, const std::string& name, const Clocks& began, int pictures) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began.wall).count();
    const double system = threadSystemSeconds() - began.system;
    Figures& f = figures[name];
    f.seconds += seconds;
    f.systemSeconds += system;
    f.pictures += pictures;
    state.SetIterationTime(seconds);
    state.counters["pictures_per_s"] = benchmark::Counter(pictures / seconds);
    state.counters["system_ms"] = benchmark::Counter(system * 1000);
}

void BM_ThumbnailFetcher(benchmark::State& state) {
    World& w = world();
    const int items = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        World::Catalogue& c = w.catalogue(items);
        emptyPictureFolders();
        state.ResumeTiming();
        const Clocks began;
        ivracore::ThumbnailFetcher fetcher;
        std::optional<ivracore::ThumbnailReport> report;
        fetcher.fetchMissing(true, [&](const ivracore::ThumbnailReport& r) { report = r; });
        w.loop->runUntil([&] { return report.has_value(); }, 600000);
        if (!report || report->fetched != c.pictures()) {
            state.SkipWithError("not every picture arrived");
            return;
        }
        record(state, "fetcher/" + std::to_string(items), began, c.pictures());
    }
}

// Raw: one multi handle, six transfers at a time over kept connections, each
// reply written as the fetcher writes it.
size_t collect(char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

void BM_RawCurlMulti(benchmark::State& state) {
    World& w = world();
    const int items = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        World::Catalogue& c = w.catalogue(items);
        emptyPictureFolders();
        const auto& cfg = ivracore::IvraCoreConfig::instance();
        struct Job {
            std::string url;
            std::string body;
            std::filesystem::path file;
        };
        std::vector<Job> jobs;
        for (int i = 1; i <= c.courses; ++i)
            jobs.push_back({w.base() + (kCoursePath + 1), "app_id=id&app_secret=secret&path=courses%2F" +
                                                              std::to_string(i) + ".png",
                            cfg.COURSE_DIR / std::to_string(i)});
        for (int i = 1; i <= c.lessons; ++i)
            jobs.push_back({w.base() + (kLessonPath + 1), "app_id=id&app_secret=secret&path=lessons%2F" +
                                                              std::to_string(i) + ".png",
                            cfg.LESSON_DIR / std::to_string(i)});
        state.ResumeTiming();
        const Clocks began;
        CURLM* multi = curl_multi_init();
        curl_slist* noExpect = curl_slist_append(nullptr, "Expect:");
        std::vector<std::string> replies(jobs.size());
        // The same durable writes as the fetcher's: batches of 256 pictures.
        fs::AtomicBatch batch;
        size_t next = 0, done = 0;
        int running = 0;
        auto add = [&] {
            CURL* e = curl_easy_init();
            curl_easy_setopt(e, CURLOPT_URL, jobs[next].url.c_str());
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, jobs[next].body.c_str());
            curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &collect);
            curl_easy_setopt(e, CURLOPT_WRITEDATA, &replies[next]);
            curl_easy_setopt(e, CURLOPT_PRIVATE, reinterpret_cast<char*>(next));
            curl_easy_setopt(e, CURLOPT_HTTPHEADER, noExpect);
            curl_multi_add_handle(multi, e);
            ++next;
        };
        while (next < jobs.size() && next < 6) add();
        while (done < jobs.size()) {
            curl_multi_perform(multi, &running);
            int left = 0;
            bool ended = false;
            while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
                if (m->msg != CURLMSG_DONE) continue;
                char* priv = nullptr;
                curl_easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, &priv);
                const auto index = reinterpret_cast<size_t>(priv);
                batch.add(jobs[index].file, replies[index]);
                if (batch.size() >= 256) batch.commit();
                curl_multi_remove_handle(multi, m->easy_handle);
                curl_easy_cleanup(m->easy_handle);
                ++done;
                ended = true;
                if (next < jobs.size()) add();
            }
            // New transfers start at the next perform; wait only when none did.
            if (!ended && done < jobs.size()) curl_multi_poll(multi, nullptr, 0, 100, nullptr);
        }
        batch.commit();
        curl_multi_cleanup(multi);
        curl_slist_free_all(noExpect);
        record(state, "raw/" + std::to_string(items), began, static_cast<int>(jobs.size()));
    }
}

BENCHMARK(BM_ThumbnailFetcher)->Arg(5000)->Arg(50000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RawCurlMulti)->Arg(50000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

double perPicture(const Figures& f, double Figures::*what) { return f.*what / f.pictures; }

}  // namespace

int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    const Figures& small = figures["fetcher/5000"];
    const Figures& large = figures["fetcher/50000"];
    const Figures& raw = figures["raw/50000"];
    if (small.pictures == 0 || large.pictures == 0 || raw.pictures == 0) return 1;
    for (const auto& [name, f] : figures)
        std::printf("%s: %d pictures, %.0f pictures/s, %.1f ms system time (%.1f us per picture)\n", name.c_str(),
                    f.pictures, f.pictures / f.seconds, f.systemSeconds * 1000, f.systemSeconds / f.pictures * 1e6);
    benchsupport::printRatio("thumbnail_time_per_picture_50k_vs_5k",
                             perPicture(large, &Figures::seconds) / perPicture(small, &Figures::seconds), "<=", 1.30);
    // System time per picture; a little is added to both sides so that a
    // figure near zero does not make the ratio noise.
    const double floor = 2e-6;
    benchsupport::printRatio("thumbnail_system_time_per_picture_50k_vs_5k",
                             (perPicture(large, &Figures::systemSeconds) + floor) /
                                 (perPicture(small, &Figures::systemSeconds) + floor),
                             "<=", 1.50);
    benchsupport::printRatio("thumbnail_fetch_vs_raw_curl_multi_50k",
                             perPicture(large, &Figures::seconds) / perPicture(raw, &Figures::seconds), "<=", 2.00);
    benchmark::Shutdown();
    curl_global_cleanup();
    return 0;
}
