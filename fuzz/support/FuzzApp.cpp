#include "support/FuzzApp.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "classes/CoreModelLocator.h"
#include "classes/connectors/ConnecterToken.h"
#include "classes/events/TokenExpiredEvent.h"
#include "ivracore/classes/BuildKey.h"
#include "ivracore/classes/InitializeManager.h"
#include "ivracore/classes/IvraCoreConfig.h"
#include "common/ValueConvert.h"
#include "platform/Database.h"
#include "platform/Files.h"
#include "platform/WallClock.h"
#include "support/TempDir.h"

namespace fuzzing {

namespace {

constexpr int kAppDbVersion = 16;
constexpr size_t kPiece = 64 * 1024;

struct Exchange {
    platform::HttpCallbacks callbacks;
    bool cancelled = false;
};

void deliver(const std::shared_ptr<Exchange>& x, const std::string& body, long status) {
    auto& cb = x->callbacks;
    if (cb.onInvoke) cb.onInvoke();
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

platform::HttpRequestHandle CannedHttpClient::send(platform::HttpRequest request, platform::HttpCallbacks callbacks) {
    const std::string* body = &body_;
    long status = status_;
    for (const auto& route : routes_) {
        if (request.url.find(route.urlPart) == std::string::npos) continue;
        body = &route.body;
        status = route.status;
        break;
    }
    urls_.push_back(std::move(request.url));
    auto x = std::make_shared<Exchange>();
    x->callbacks = std::move(callbacks);
    // A copy of the reply as it stands now: the target may set another one
    // before the loop delivers this.
    loop_.post([x, body = *body, status] {
        if (!x->cancelled) deliver(x, body, status);
    });
    return platform::HttpRequestHandle([x] { x->cancelled = true; });
}

size_t CannedHttpClient::requestsTo(std::string_view urlPart) const {
    return static_cast<size_t>(std::count_if(urls_.begin(), urls_.end(), [&](const std::string& url) {
        return url.find(urlPart) != std::string::npos;
    }));
}

CoreOutcome::CoreOutcome(platform::EventDispatcher& service, std::initializer_list<const char*> types)
    : service_(service, types),
      expired_(corelib::CoreModelLocator::instance(), {corelib::TokenExpiredEvent::TOKEN_EXPIRED}) {}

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
    http_ = client.get();
    loop_->setHttpClient(std::move(client));
    try {
        platform::files::setDocumentsDirectory(folder_ / "documents");
        std::filesystem::create_directories(folder_ / "documents");
        std::filesystem::create_directories(folder_ / "scratch");
        // The core library: its storage root, a clock that every run reads
        // alike, the core database installed.
        platform::files::setStorageDirectory(storage());
        std::filesystem::create_directories(storage());
        platform::WallClock::set(kNowMs);
        coreFile_ = corelib::ConnecterToken().FILE_DB();
        if (!coreState().intact) throw std::runtime_error("the core database did not install");
        std::ofstream(folder_ / "sentinel", std::ios::binary) << "sentinel";
        static ivracore::InitializeManager init(ivracore::appDatabaseKey(), "ivra", "app", kAppDbVersion, "fuzz-app",
                                                "fuzz-secret", "http://127.0.0.1:9/");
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
    if (done_.insert(sql).second) exec(sql);
}

bool FuzzApp::outsideUntouched() const {
    std::ifstream in(folder_ / "sentinel", std::ios::binary);
    std::string bytes;
    std::getline(in, bytes);
    return bytes == "sentinel";
}

namespace {

void openCore(platform::Database& db, const std::filesystem::path& file, platform::Database::Mode mode) {
    db.open(file.string(), mode, corelib::ConnecterToken().KEY_DB());
}

std::vector<platform::Row> rowsOf(platform::Database& db, const std::string& sql) {
    platform::Statement st(db);
    st.setText(sql);
    st.execute();
    return st.takeRows();
}

// The state as the connection sees it.
FuzzApp::CoreState stateOf(platform::Database& db, std::initializer_list<const char*> tables) {
    FuzzApp::CoreState state;
    const auto check = rowsOf(db, "PRAGMA integrity_check");
    state.intact = check.size() == 1 && check[0].size() == 1 && check[0].columns[0].second == platform::Value("ok");
    for (const char* table : tables)
        state.tables[table] = FuzzApp::rowsText(rowsOf(db, std::string("SELECT * FROM ") + table + " ORDER BY rowid"));
    const auto pair = rowsOf(db, "SELECT * FROM sr_tokens LIMIT 1");
    if (!pair.empty()) {
        const platform::Row& r = pair.front();
        namespace convert = common::convert;
        state.token = corelib::Token(convert::toFieldText(r["tkn_access_token"]), convert::toNumber(r["tkn_access_token_expired"]),
                                     convert::toFieldText(r["tkn_refresh_token"]),
                                     convert::toNumber(r["tkn_refresh_token_expired"]));
    }
    return state;
}

}  // namespace

std::string FuzzApp::rowsText(const std::vector<platform::Row>& rows) {
    std::string text;
    for (const auto& row : rows) {
        for (const auto& [name, value] : row.columns)
            text += name + "=" +
                    common::convert::toJson(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ";";
        text += "\n";
    }
    return text;
}

FuzzApp::CoreState FuzzApp::coreReset(const std::string& setupSql, const std::optional<corelib::Token>& pair,
                                      std::initializer_list<const char*> tables) {
    try {
        platform::Database db;
        openCore(db, coreFile_, platform::Database::Mode::Update);
        if (!setupSql.empty()) db.exec(setupSql);
        if (pair) {
            db.exec("DELETE FROM sr_tokens");
            platform::Statement st(db);
            st.setText(
                "INSERT INTO sr_tokens (tkn_access_token, tkn_access_token_expired, tkn_refresh_token, "
                "tkn_refresh_token_expired) VALUES (:a, :ae, :r, :re)");
            st.bind(":a", pair->tkn_access_token);
            st.bind(":ae", pair->tkn_access_token_expired);
            st.bind(":r", pair->tkn_refresh_token);
            st.bind(":re", pair->tkn_refresh_token_expired);
            st.execute();
        }
        return stateOf(db, tables);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "FuzzApp: setting up the core database failed: %s\n", e.what());
        std::abort();
    }
}

FuzzApp::CoreState FuzzApp::coreState(std::initializer_list<const char*> tables) {
    if (!std::filesystem::is_regular_file(coreFile_)) return {};
    try {
        platform::Database db;
        openCore(db, coreFile_, platform::Database::Mode::ReadOnly);
        return stateOf(db, tables);
    } catch (const std::exception&) {
        return {};
    }
}

std::vector<platform::Row> FuzzApp::coreRows(const std::string& sql) {
    try {
        platform::Database db;
        openCore(db, coreFile_, platform::Database::Mode::ReadOnly);
        return rowsOf(db, sql);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "FuzzApp: %s failed: %s\n", sql.c_str(), e.what());
        std::abort();
    }
}

std::filesystem::path FuzzApp::writeScratch(const std::string& name, std::string_view bytes) {
    const auto path = folder_ / "scratch" / name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "FuzzApp: cannot write %s\n", path.c_str());
        std::abort();
    }
    return path;
}

}  // namespace fuzzing
