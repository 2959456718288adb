#include "Session.h"

#include <iostream>

#include "CliError.h"
#include "ivracore/classes/BuildKey.h"
#include "ivracore/classes/InitializeManager.h"
#include "ivracore/classes/IvraCoreConfig.h"
#include "ivracore/classes/LanguageManager.h"
#include "ivracore/classes/ValueConvert.h"
#include "platform/Files.h"

namespace ivracli {

namespace fs = std::filesystem;

Session::Session() : loop_(std::make_unique<platform::RunLoop>(platform::RunLoop::ClockKind::System)) {}

Session::~Session() = default;

void Session::prepare() {
    config.resolve(flags);
    ivracore::LanguageManager::instance().setLang(config.lang);
    platform::files::setDocumentsDirectory(config.data_dir.parent_path());
    platform::files::setStorageDirectory(config.storage_root);
}

void Session::startCore(bool needServer, bool create) {
    if (started_) return;
    fs::path db = config.data_dir / (std::string(DB_NAME) + ".db");
    storeExisted_ = fs::exists(db);
    if (!storeExisted_ && !create)
        throw CliError(EXIT_STORE, tr("No local store: run `ivra init` first.") + " (" + config.data_dir.string() + ")");
    if (needServer) config.requireServer();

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
    } catch (const std::exception& e) {
        throw CliError(EXIT_STORE, tr("Cannot open the database.") + " " + e.what());
    }
    if (ready != 1)
        throw CliError(EXIT_STORE, tr("Cannot open the database.") + " " + db.string() +
                                       " (wrong key, damaged file, or the upgrade failed)");
    started_ = true;
}

void Session::waitFor(const std::function<bool()>& done, const std::string& what) {
    if (done()) return;
    bool finished = loop_->runUntil(done, timeoutSeconds * 1000);
    if (!finished)
        throw CliError(EXIT_FAILED, what + ": " + tr("No answer from the server in time.") + " (" +
                                        std::to_string(timeoutSeconds) + " s)");
}

void Session::settle() {
    loop_->runUntil([] { return false; }, timeoutSeconds * 1000);
}

std::string Session::tr(const std::string& english) { return ivracore::LanguageManager::instance().translate(english); }

std::ostream& Session::out() { return std::cout; }

void Session::printJson(const nlohmann::json& doc) {
    std::cout << doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n" << std::flush;
}

std::vector<platform::Row> Session::readRows(const std::string& sql, const std::map<std::string, platform::Value>& params) {
    const auto& cfg = ivracore::IvraCoreConfig::instance();
    try {
        platform::Database db;
        db.open(cfg.APP_DB.string(), platform::Database::Mode::ReadOnly, cfg.DB_KEY);
        platform::Statement st(db);
        st.setText(sql);
        for (const auto& [name, value] : params) st.bind("@" + name, value);
        st.execute();
        return st.takeRows();
    } catch (const platform::DatabaseError& e) {
        throw CliError(EXIT_STORE, tr("Cannot open the database.") + " " + e.what());
    }
}

nlohmann::json rowJson(const platform::Row& row) {
    nlohmann::json obj = nlohmann::json::object();
    for (const auto& [name, value] : row.columns) obj[name] = ivracore::convert::toJson(value);
    return obj;
}

}  // namespace ivracli
