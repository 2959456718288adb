#include "Session.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "CliError.h"
#include "ivracore/classes/BuildKey.h"
#include "ivracore/classes/InitializeManager.h"
#include "ivracore/classes/IvraCoreConfig.h"
#include "ivracore/classes/LanguageManager.h"
#include "common/ValueConvert.h"
#include "platform/Files.h"

namespace ivracli {

namespace fs = std::filesystem;

namespace {

// Waits have no limit of their own: every request ends by the stall rule of
// the HTTP client. This bounds a run loop that, against all expectation,
// keeps a timer or a transfer alive for ever.
constexpr int64_t kNoLimitMs = int64_t(400) * 24 * 3600 * 1000;

}  // namespace

Session::Session() : loop_(std::make_unique<platform::RunLoop>(platform::RunLoop::ClockKind::System)) {
    auto trace = std::make_unique<HttpTrace>(platform::makeHttpClient(*loop_));
    trace_ = trace.get();
    loop_->setHttpClient(std::move(trace));
}

Session::~Session() = default;

void Session::prepare() {
    config.resolve(flags);
    ivracore::LanguageManager::instance().setLang(config.lang);
    platform::files::setDocumentsDirectory(config.data_dir.parent_path());
    platform::files::setStorageDirectory(config.storage_root);
    loop_->http().setStallTimeoutMs(timeoutSeconds * 1000);
    platform::Database::setBusyTimeoutMs(config.lock_wait_seconds * 1000);
}

void Session::lockDataFolder() { lockDataFolderFor(int64_t(config.lock_wait_seconds) * 1000); }

void Session::lockDataFolderToSave() {
    const auto source = config.sources().find("lock_wait");
    const bool set = source != config.sources().end() && source->second != "default";
    lockDataFolderFor(set ? int64_t(config.lock_wait_seconds) * 1000 : kNoLimitMs);
}

void Session::lockDataFolderFor(int64_t waitMs) {
    if (lock_.held()) return;
    const bool got = lock_.acquire(config.data_dir, waitMs, [] {
        std::cerr << "ivra: another ivra command is using this data folder; waiting..." << std::endl;
    });
    if (!got)
        throw CliError(EXIT_STORE,
                       "Another ivra command is still using the data folder " + config.data_dir.string() +
                           " (waited " + std::to_string(config.lock_wait_seconds) +
                           " s); try again when it has finished.");
}

void Session::lockForCoreWrite() {
    std::error_code ec;
    fs::create_directories(config.data_dir, ec);
    if (ec)
        throw CliError(EXIT_STORE,
                       "Cannot create the data folder " + config.data_dir.string() + " (" + ec.message() + ").");
    lockDataFolder();
}

void Session::startCore(bool needServer, bool create, Access access) {
    if (started_) return;
    fs::path db = config.data_dir / (std::string(DB_NAME) + ".db");
    storeExisted_ = fs::exists(db);
    if (!storeExisted_ && !create)
        throw CliError(EXIT_STORE, tr("No local store: run `ivra init` first.") + " (" + config.data_dir.string() + ")");
    if (needServer) config.requireServer();
    if (create) {
        std::error_code ec;
        fs::create_directories(config.data_dir, ec);
        if (ec)
            throw CliError(EXIT_STORE, "Cannot create the data folder " + config.data_dir.string() + " (" +
                                           ec.message() + ").");
    }
    if (access == Access::Write) lockDataFolder();

    // Commands that never talk to the server still construct the core with
    // every argument present; these stand-ins are never sent anywhere.
    const std::string appId = config.app_id.empty() ? "offline" : config.app_id;
    const std::string secret = config.app_secret.empty() ? "offline" : config.app_secret;
    const std::string server = config.server.empty() ? "http://127.0.0.1:9/" : config.server;

    int ready = 0;
    try {
        ivracore::InitializeManager init(ivracore::appDatabaseKey(), config.data_dir.filename().string(), DB_NAME,
                                         DB_VERSION, appId, secret, server, config.lesson_list);
        storedVersion_ = init.checkDBVersion();
        init.dbVersionCheck([&](int result) { ready = result; });
    } catch (const ivracore::IvraError& e) {
        throw CliError(EXIT_STORE, std::string("Start-up refused: ") + e.what());
    } catch (const platform::DatabaseError& e) {
        throw CliError(EXIT_STORE, tr("Cannot open the database.") + " " + db.string(), Cause{databaseProblem(e)});
    } catch (const std::exception& e) {
        throw CliError(EXIT_STORE, tr("Cannot open the database.") + " " + e.what());
    }
    if (ready != 1) {
        // Tell a locked database from a wrong key, a damaged file and a failed upgrade.
        std::string why;
        try {
            platform::Database probe;
            probe.open(db.string(), platform::Database::Mode::ReadOnly, ivracore::appDatabaseKey());
            platform::Statement st(probe);
            st.setText("SELECT dv_version FROM db_version WHERE dv_id = 1");
            st.execute();
            if (st.rows().empty())
                why = "the database has no version row: it is not a database of this app";
            else if (common::convert::toInt(st.rows().front()["dv_version"]) != DB_VERSION)
                why = "the upgrade from version " + common::convert::toText(st.rows().front()["dv_version"]) +
                      " to version " + std::to_string(DB_VERSION) + " failed (is the data folder writable?)";
            else
                why = "the database could not be read at start-up; another program may have been writing it";
        } catch (const platform::DatabaseError& e) {
            why = databaseProblem(e);
        }
        throw CliError(EXIT_STORE, tr("Cannot open the database.") + " " + db.string(), Cause{why});
    }
    started_ = true;
}

std::string Session::databaseProblem(const platform::DatabaseError& e) {
    using Kind = platform::DatabaseError::Kind;
    const std::string what = e.what();
    switch (e.kind()) {
    case Kind::Busy:
        return "the database is in use by another program (it stayed locked beyond the lock wait); " + what;
    case Kind::NotADatabase:
        return "wrong key, or not a database of this app (" + what + ")";
    case Kind::Corrupt:
        return "the database file is damaged (" + what + ")";
    case Kind::CannotOpen:
        return "the database file cannot be opened (" + what + ")";
    case Kind::ReadOnly:
        return "the database cannot be written (" + what + ")";
    case Kind::Full:
        return "the disk is full (" + what + ")";
    case Kind::Other:
        break;
    }
    return what;
}

std::string Session::storeFault(const std::vector<std::string>& tables) {
    const auto& cfg = ivracore::IvraCoreConfig::instance();
    try {
        platform::Database db;
        db.open(cfg.APP_DB.string(), platform::Database::Mode::ReadOnly, cfg.DB_KEY);
        platform::Statement st(db);
        for (const auto& table : tables) {
            try {
                st.setText("SELECT * FROM " + table);
                st.execute();
            } catch (const platform::DatabaseError& e) {
                return table + ": " + databaseProblem(e);
            }
        }
    } catch (const platform::DatabaseError& e) {
        return databaseProblem(e);
    }
    return "the query failed, though its tables can be read now";
}

std::optional<std::string> Session::writeFault() {
    if (access(config.data_dir.c_str(), W_OK) != 0)
        return "the data folder " + config.data_dir.string() + " cannot be written (" + std::strerror(errno) + ")";
    const auto& cfg = ivracore::IvraCoreConfig::instance();
    return writeFaultOf(config.data_dir, cfg.APP_DB, cfg.DB_KEY);
}

std::optional<std::string> Session::writeFaultOf(const fs::path& folder, const fs::path& database,
                                                 const std::string& key) {
    if (access(folder.c_str(), W_OK) != 0)
        return "the folder " + folder.string() + " cannot be written (" + std::strerror(errno) + ")";
    try {
        platform::Database db;
        db.open(database.string(), platform::Database::Mode::Update, key);
        db.exec("BEGIN IMMEDIATE");
        db.exec("ROLLBACK");
    } catch (const platform::DatabaseError& e) {
        return databaseProblem(e);
    }
    return std::nullopt;
}

void Session::waitFor(const std::function<bool()>& done, const std::string& what) {
    if (done()) return;
    if (!loop_->runUntil(done, kNoLimitMs))
        throw CliError(EXIT_FAILED, what + ": " + tr("The operation ended without an outcome."));
}

void Session::settle() {
    loop_->runUntil([] { return false; }, kNoLimitMs);
}

std::string Session::tr(const std::string& english) { return ivracore::LanguageManager::instance().translate(english); }

std::ostream& Session::out() { return std::cout; }

void Session::printJson(const nlohmann::json& doc) {
    std::cout << doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n" << std::flush;
}

std::vector<platform::Row> Session::readRows(const std::string& sql, const std::map<std::string, platform::Value>& params) {
    const auto& cfg = ivracore::IvraCoreConfig::instance();
    platform::Database db;
    try {
        db.open(cfg.APP_DB.string(), platform::Database::Mode::ReadOnly, cfg.DB_KEY);
    } catch (const platform::DatabaseError& e) {
        throw CliError(EXIT_STORE, tr("Cannot open the database."), Cause{databaseProblem(e)});
    }
    try {
        platform::Statement st(db);
        st.setText(sql);
        for (const auto& [name, value] : params) st.bind("@" + name, value);
        st.execute();
        return st.takeRows();
    } catch (const platform::DatabaseError& e) {
        throw CliError(EXIT_STORE, tr("Cannot read the database."), Cause{databaseProblem(e)});
    }
}

nlohmann::json rowJson(const platform::Row& row) {
    nlohmann::json obj = nlohmann::json::object();
    for (const auto& [name, value] : row.columns) obj[name] = common::convert::toJson(value);
    return obj;
}

}  // namespace ivracli
