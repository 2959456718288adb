#include "support/FuzzApp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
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

// Runs each statement of our own SQL text on its own, so that every one
// keeps its prepared form on a reused connection. REQUIRES: no ";" inside a
// quoted text.
void execEach(platform::Database& db, const std::string& sql) {
    size_t from = 0;
    while (from < sql.size()) {
        size_t to = sql.find(';', from);
        if (to == std::string::npos) to = sql.size();
        const std::string one = sql.substr(from, to - from);
        if (one.find_first_not_of(" \t\n") != std::string::npos) db.exec(one);
        from = to + 1;
    }
}

constexpr int kAppDbVersion = 16;
// Largest slice handed to onData at once: a body of 150000 bytes arrives as 65536, 65536 and
// 18928.
constexpr size_t kPiece = 64 * 1024;

// Shared by the posted task and the request handle, so it lives as long as either still holds it.
struct Exchange {
    platform::HttpCallbacks callbacks;
    bool cancelled = false;
};

void deliver(const std::shared_ptr<Exchange>& x, const CannedHttpClient::Reply& reply) {
    auto& cb = x->callbacks;
    if (cb.onInvoke) cb.onInvoke();
    if (x->cancelled) return;
    const std::string& body = reply.body;
    if (reply.status == 0) {
        if (cb.onFault) cb.onFault(0, "connection lost: canned reply");
        return;
    }
    platform::HttpResponse response;
    response.status = reply.status;
    response.headers = reply.headers;
    const bool lengthGiven = std::any_of(reply.headers.begin(), reply.headers.end(),
                                         [](const auto& h) { return h.first == "content-length"; });
    if (!lengthGiven) response.headers.emplace_back("content-length", std::to_string(body.size()));
    if (cb.onResponse) cb.onResponse(response);
    if (x->cancelled) return;
    if (reply.status >= 400) {
        if (cb.onFault) cb.onFault(reply.status, body);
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
    // A copy of the reply as it stands now: the target may set another one
    // before the loop delivers this.
    Reply reply{status_, {}, body_};
    bool routed = false;
    for (const auto& route : routes_) {
        if (request.url.find(route.urlPart) == std::string::npos) continue;
        reply = {route.status, {}, route.body};
        routed = true;
        break;
    }
    if (!routed && scripted_) {
        if (script_.empty()) {
            reply = {0, {}, {}};
        } else {
            reply = std::move(script_.front());
            script_.pop_front();
        }
    }
    if (watch_) watch_(request);
    requests_.push_back(std::move(request));
    auto x = std::make_shared<Exchange>();
    x->callbacks = std::move(callbacks);
    loop_.post([x, reply = std::move(reply)] {
        if (!x->cancelled) deliver(x, reply);
    });
    return platform::HttpRequestHandle([x] { x->cancelled = true; });
}

size_t CannedHttpClient::requestsTo(std::string_view urlPart) const {
    return static_cast<size_t>(std::count_if(requests_.begin(), requests_.end(), [&](const platform::HttpRequest& r) {
        return r.url.find(urlPart) != std::string::npos;
    }));
}

bool& everyCase() {
    static bool every = false;
    return every;
}

// The harness's way to one database file. Its connections come from those
// kept for reuse, as the library's do, so that one connection (and its
// page cache) serves both. Stamps tell whether anything has written to the
// file since: the path names the same file (device and inode) and no
// connection has committed since (Database::reuseCommitCount).
//
// A reset is named by its text. The first time, it runs its statements in
// one transaction and keeps the bytes of the file; later it puts those
// bytes back (an in-memory copy: every input of a case starts from the same
// file), unless nothing has written since it last ran. A connection kept
// open sees the bytes put back as another connection's commit (the file's
// change counter differs) and reads the pages again.
class FuzzApp::Kept {
public:
    Kept(std::filesystem::path file, std::string key) : file_(std::move(file)), key_(std::move(key)) {}

    struct Stamp {
        bool valid = false;  // false: no file
        dev_t device = 0;
        ino_t inode = 0;
        uint64_t commits = 0;
        bool operator==(const Stamp&) const = default;
    };

    Stamp stamp() const {
        struct stat st {};
        if (::stat(file_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
        return {true, st.st_dev, st.st_ino, platform::Database::reuseCommitCount()};
    }
    // Opens the file for update; throws platform::DatabaseError.
    void open(platform::Database& db) const { db.open(file_.string(), platform::Database::Mode::Update, key_); }

    // Brings the file to the reset named text (see above); write runs its
    // statements on the connection given, inside the transaction. Throws
    // std::exception on failure.
    template <class Write>
    void reset(const std::string& text, Write&& write) {
        if (last_ == text && resetStamp_.valid && stamp() == resetStamp_) return;
        auto found = saved_.find(text);
        if (found != saved_.end() && putBack(found->second.bytes)) {
            last_ = text;
            resetStamp_ = stamp();
            if (found->second.stateTables) remember(*found->second.stateTables, found->second.state, resetStamp_);
            return;
        }
        {
            platform::Database db;
            open(db);
            platform::Transaction transaction(db);
            write(db);
            transaction.commit();
        }
        last_ = text;
        resetStamp_ = stamp();
        if (saved_.size() >= kMaxSaved) saved_.clear();
        saved_[text] = Saved{readAll(), std::nullopt, {}};
    }

    // The state last read, when nothing has written since and it holds the tables.
    const CoreState* remembered(const std::vector<std::string>& tables) const {
        return stateStamp_.valid && stateStamp_ == stamp() && stateTables_ == tables ? &state_ : nullptr;
    }
    // Keeps a state read at the stamp, also as the state of the last reset
    // when that reset is where the file stands.
    void remember(const std::vector<std::string>& tables, const CoreState& state, const Stamp& at) {
        stateTables_ = tables;
        state_ = state;
        stateStamp_ = at;
        if (at == resetStamp_ && saved_.count(last_)) {
            Saved& s = saved_[last_];
            s.stateTables = tables;
            s.state = state;
        }
    }

private:
    static constexpr size_t kMaxSaved = 32;
    struct Saved {
        std::string bytes;
        std::optional<std::vector<std::string>> stateTables;
        CoreState state;
    };

    std::string readAll() const {
        std::ifstream in(file_, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in.good() && !in.eof()) throw std::runtime_error("cannot read " + file_.string());
        return bytes;
    }
    // Writes the bytes over the file in place (its connections keep their
    // handle on it). False when that is not safe: no file, a journal beside
    // it that a connection would roll back over the bytes, or a file of
    // another salt (its first 16 bytes), which a kept connection has keyed
    // for.
    bool putBack(const std::string& bytes) const {
        std::error_code ec;
        if (std::filesystem::exists(file_.string() + "-journal", ec) || ec) return false;
        const int fd = ::open(file_.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) return false;
        char salt[16];
        bool ok = bytes.size() >= sizeof salt && ::pread(fd, salt, sizeof salt, 0) == sizeof salt &&
                  std::memcmp(salt, bytes.data(), sizeof salt) == 0;
        for (size_t at = 0; ok && at < bytes.size();) {
            const ssize_t n = ::pwrite(fd, bytes.data() + at, bytes.size() - at, static_cast<off_t>(at));
            ok = n > 0;
            if (ok) at += static_cast<size_t>(n);
        }
        ok = ok && ::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0;
        ::close(fd);
        return ok;
    }

    std::filesystem::path file_;
    std::string key_;
    std::map<std::string, Saved> saved_;
    std::string last_;
    Stamp resetStamp_;
    std::vector<std::string> stateTables_;
    CoreState state_;
    Stamp stateStamp_;
};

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
    // Every operation opens a database: a connection closed is kept for the
    // next open of the same file, which skips keying and reading the file.
    platform::Database::setConnectionReuse(true);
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
        corelib::ConnecterToken token;
        coreFile_ = token.FILE_DB();
        core_ = std::make_unique<Kept>(coreFile_, token.KEY_DB());
        if (!coreState().intact) throw std::runtime_error("the core database did not install");
        std::ofstream(folder_ / "sentinel", std::ios::binary) << "sentinel";
        static ivracore::InitializeManager init(ivracore::appDatabaseKey(), "ivra", "app", kAppDbVersion, "fuzz-app",
                                                "fuzz-secret", "http://127.0.0.1:9/");
        int result = -1;
        init.dbVersionCheck([&](int r) { result = r; });
        if (result != 1) throw std::runtime_error("the application database did not reach its version");
        app_ = std::make_unique<Kept>(ivracore::IvraCoreConfig::instance().APP_DB, ivracore::appDatabaseKey());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "FuzzApp: start-up failed: %s\n", e.what());
        std::abort();
    }
}

void FuzzApp::setLessonList(bool on) { ivracore::IvraCoreConfig::instance().ENABLE_LESSON_LIST = on; }

void FuzzApp::exec(const std::string& sql) {
    try {
        platform::Database db;
        app_->open(db);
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

void FuzzApp::appReset(const std::string& sql) {
    try {
        app_->reset(sql, [&](platform::Database& db) { execEach(db, sql); });
    } catch (const std::exception& e) {
        std::fprintf(stderr, "FuzzApp: %s failed: %s\n", sql.c_str(), e.what());
        std::abort();
    }
}

bool FuzzApp::outsideUntouched() const {
    std::ifstream in(folder_ / "sentinel", std::ios::binary);
    std::string bytes;
    // A missing file leaves bytes empty, so deletion fails the comparison just as changed content
    // does.
    std::getline(in, bytes);
    return bytes == "sentinel";
}

namespace {

std::vector<platform::Row> rowsOf(platform::Database& db, const std::string& sql) {
    platform::Statement st(db);
    st.setText(sql);
    st.execute();
    return st.takeRows();
}

// The state as the connection sees it; intact without a check unless checkIntegrity.
FuzzApp::CoreState stateOf(platform::Database& db, const std::vector<std::string>& tables, bool checkIntegrity) {
    FuzzApp::CoreState state;
    state.intact = true;
    if (checkIntegrity) {
        const auto check = rowsOf(db, "PRAGMA integrity_check");
        state.intact = check.size() == 1 && check[0].size() == 1 && check[0].columns[0].second == platform::Value("ok");
    }
    for (const std::string& table : tables) {
        auto rows = rowsOf(db, "SELECT * FROM " + table + " ORDER BY rowid");
        state.tables[table] = FuzzApp::rowsText(rows);
        state.rows[table] = std::move(rows);
    }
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

namespace {

// The text of a reset, to tell one from another.
std::string resetText(const std::string& setupSql, const std::optional<corelib::Token>& pair) {
    std::string text = setupSql;
    if (pair) {
        char expiries[64];
        std::snprintf(expiries, sizeof expiries, "%.17g %.17g", pair->tkn_access_token_expired,
                      pair->tkn_refresh_token_expired);
        text += "\n" + pair->tkn_access_token + "\n" + pair->tkn_refresh_token + "\n" + expiries;
    }
    return text;
}

}  // namespace

FuzzApp::CoreState FuzzApp::coreReset(const std::string& setupSql, const std::optional<corelib::Token>& pair,
                                      std::initializer_list<const char*> tables) {
    const std::vector<std::string> names(tables.begin(), tables.end());
    try {
        core_->reset(resetText(setupSql, pair), [&](platform::Database& db) {
            execEach(db, setupSql);
            if (!pair) return;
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
        });
        if (const CoreState* known = core_->remembered(names)) return *known;
        // What the reset wrote is taken as sound; every later state is checked.
        const Kept::Stamp at = core_->stamp();
        platform::Database db;
        core_->open(db);
        CoreState state = stateOf(db, names, false);
        core_->remember(names, state, at);
        return state;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "FuzzApp: setting up the core database failed: %s\n", e.what());
        std::abort();
    }
}

FuzzApp::CoreState FuzzApp::coreState(std::initializer_list<const char*> tables) {
    const std::vector<std::string> names(tables.begin(), tables.end());
    if (const CoreState* known = core_->remembered(names)) return *known;
    const Kept::Stamp at = core_->stamp();
    if (!at.valid) return {};
    try {
        platform::Database db;
        core_->open(db);
        CoreState state = stateOf(db, names, true);
        core_->remember(names, state, at);
        return state;
    } catch (const std::exception&) {
        return {};
    }
}

std::vector<platform::Row> FuzzApp::coreRows(const std::string& sql) {
    try {
        platform::Database db;
        core_->open(db);
        return rowsOf(db, sql);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "FuzzApp: %s failed: %s\n", sql.c_str(), e.what());
        std::abort();
    }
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
