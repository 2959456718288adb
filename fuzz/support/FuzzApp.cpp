/*
 * Builds one application core per process inside a temporary folder and plays a canned reply to
 * every request sent from it. A target sets the reply, the code under test sends its request, and
 * the reply waits as a task on the loop until the target runs that loop; only then do the
 * callbacks fire. The loop must therefore be run after each action, before its outcome is checked.
 * Start-up, SQL and scratch file errors abort the process instead of reaching the target.
 */
#include "support/FuzzApp.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "ivracore/classes/BuildKey.h"
#include "ivracore/classes/InitializeManager.h"
#include "ivracore/classes/IvraCoreConfig.h"
#include "platform/Database.h"
#include "platform/Files.h"
#include "support/TempDir.h"

namespace fuzzing {

namespace {

constexpr int kAppDbVersion = 16;
// Largest slice handed to onData at once: a body of 150000 bytes arrives as 65536, 65536 and
// 18928.
constexpr size_t kPiece = 64 * 1024;

// Shared by the posted task and the request handle, so it lives as long as either still holds it.
struct Exchange {
    platform::HttpCallbacks callbacks;
    bool cancelled = false;
};

void deliver(const std::shared_ptr<Exchange>& x, const std::string& body, long status) {
    auto& cb = x->callbacks;
    if (cb.onInvoke) cb.onInvoke();
    // Any callback may cancel its own request, so the flag is read again after each one before the
    // next is called.
    if (x->cancelled) return;
    if (status == 0) {
        if (cb.onFault) cb.onFault(0, "connection lost: canned reply");
        return;
    }
    platform::HttpResponse response;
    response.status = status;
    response.headers = {{"content-length", std::to_string(body.size())}};
    if (cb.onResponse) cb.onResponse(response);
    if (x->cancelled) return;
    if (status >= 400) {
        if (cb.onFault) cb.onFault(status, body);
        return;
    }
    const auto total = static_cast<int64_t>(body.size());
    // With onData set, response.body stays empty and the bytes come through onData alone. An empty
    // body skips the loop and goes straight to onComplete, without data or progress.
    if (cb.onData) {
        for (size_t at = 0; at < body.size(); at += kPiece) {
            const size_t n = std::min(kPiece, body.size() - at);
            cb.onData(std::string_view(body).substr(at, n));
            if (x->cancelled) return;
            if (cb.onProgress) cb.onProgress(static_cast<int64_t>(at + n), total);
            if (x->cancelled) return;
        }
    } else {
        response.body = body;
        if (cb.onProgress && total > 0) cb.onProgress(total, total);
        if (x->cancelled) return;
    }
    if (cb.onComplete) cb.onComplete(response);
}

}  // namespace

platform::HttpRequestHandle CannedHttpClient::send(platform::HttpRequest, platform::HttpCallbacks callbacks) {
    ++requests_;
    auto x = std::make_shared<Exchange>();
    x->callbacks = std::move(callbacks);
    // A copy of the reply as it stands now: the target may set another one
    // before the loop delivers this.
    loop_.post([x, body = body_, status = status_] {
        if (!x->cancelled) deliver(x, body, status);
    });
    // Cancelling does not take the task off the loop; the task still runs, finds the flag set and
    // calls nothing.
    return platform::HttpRequestHandle([x] { x->cancelled = true; });
}

FuzzApp& FuzzApp::instance() {
    // Never destroyed: the loop must not outlive the thread's own state,
    // which goes before static objects at exit.
    static FuzzApp* app = new FuzzApp;
    return *app;
}

FuzzApp::FuzzApp() {
    // A memory-backed folder keeps the database writes of every run cheap.
    if (!std::getenv("TMPDIR") && ::access("/dev/shm", W_OK) == 0) ::setenv("TMPDIR", "/dev/shm", 0);
    static testing_support::TempDir dir;  // removed at exit
    folder_ = dir.path();
    loop_ = std::make_unique<platform::RunLoop>(platform::RunLoop::ClockKind::Manual);
    auto client = std::make_unique<CannedHttpClient>(*loop_);
    // The loop takes ownership of the client on the next line; this plain pointer stays usable
    // only while the loop keeps it.
    http_ = client.get();
    loop_->setHttpClient(std::move(client));
    try {
        platform::files::setDocumentsDirectory(folder_ / "documents");
        std::filesystem::create_directories(folder_ / "documents");
        std::filesystem::create_directories(folder_ / "scratch");
        // Lies beside documents, not in it, for outsideUntouched to compare later.
        std::ofstream(folder_ / "sentinel", std::ios::binary) << "sentinel";
        static ivracore::InitializeManager init(ivracore::appDatabaseKey(), "ivra", "app", kAppDbVersion, "fuzz-app",
                                                "fuzz-secret", "http://127.0.0.1:9/");
        // Starts at a value that is not 1, so a callback that has not run by the time of the check
        // counts as a failed start-up too.
        int result = -1;
        init.dbVersionCheck([&](int r) { result = r; });
        if (result != 1) throw std::runtime_error("the application database did not reach its version");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "FuzzApp: start-up failed: %s\n", e.what());
        std::abort();
    }
}

void FuzzApp::setLessonList(bool on) { ivracore::IvraCoreConfig::instance().ENABLE_LESSON_LIST = on; }

void FuzzApp::exec(const std::string& sql) {
    try {
        platform::Database db;
        db.open(ivracore::IvraCoreConfig::instance().APP_DB.string(), platform::Database::Mode::Update,
                ivracore::appDatabaseKey());
        db.exec(sql);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "FuzzApp: %s failed: %s\n", sql.c_str(), e.what());
        std::abort();
    }
}

void FuzzApp::execOnce(const std::string& sql) {
    // The exact text is the key: the same statement with one more space runs again.
    if (done_.insert(sql).second) exec(sql);
}

bool FuzzApp::outsideUntouched() const {
    std::ifstream in(folder_ / "sentinel", std::ios::binary);
    std::string bytes;
    // A missing file leaves bytes empty, so deletion fails the comparison just as changed content
    // does.
    std::getline(in, bytes);
    return bytes == "sentinel";
}

std::filesystem::path FuzzApp::writeScratch(const std::string& name, std::string_view bytes) {
    const auto path = folder_ / "scratch" / name;
    // Truncates, so a shorter input leaves no tail of the previous one under the same name.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "FuzzApp: cannot write %s\n", path.c_str());
        std::abort();
    }
    return path;
}

}  // namespace fuzzing
