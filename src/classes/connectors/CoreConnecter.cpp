#include "classes/connectors/CoreConnecter.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <set>
#include <stdexcept>

#include "BuildSettings.h"
#include "classes/EncryptionKeyGenerator.h"
#include "classes/LocalFiles.h"
#include "classes/updatestep/CoreDatabaseUpdater.h"
#include "common/ValueConvert.h"
#include "platform/Files.h"
#include "platform/Log.h"

namespace embedded {
extern const unsigned char ori_core_db[];
extern const std::size_t ori_core_db_size;
}  // namespace embedded

namespace corelib {

namespace fs = std::filesystem;
namespace files = platform::files;

// The view points into the embedded bytes without copying them; the length comes from the separate
// size symbol, so zero bytes inside do not end it.
std::string_view coreTemplateDatabase() {
    return {reinterpret_cast<const char*>(embedded::ori_core_db), embedded::ori_core_db_size};
}

namespace {

std::string lower(std::string s) {
    // The unsigned char parameter matters: tolower is undefined for most negative values, which a
    // plain char can hold for non-ASCII bytes.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::string checkedPrefix(const std::string& databasePrefix) {
    if (databasePrefix.empty()) return CoreConnecter::DEFAULT_PREFIX;
    if (databasePrefix.find('/') != std::string::npos || !files::safeJoin("", databasePrefix))
        throw std::invalid_argument("The database prefix \"" + databasePrefix +
                                    "\" is not one folder name (no separator, \".\", \"..\" or NUL).");
    return databasePrefix;
}

// A file of the folder that may be an older core database.
struct Candidate {
    std::string lowerName;
    std::string name;
};

std::vector<Candidate> candidates(const fs::path& folder) {
    std::vector<Candidate> out;
    for (const std::string& name : files::list(folder)) {
        if (files::fileSize(folder / name) < 0) continue;  // files only
        std::string l = lower(name);
        if (fs::path(l).extension() != ".db" || l.find("core_db") == std::string::npos) continue;
        out.push_back({std::move(l), name});
    }
    // The last lower-cased name first; among equal ones, the file of exactly that name.
    std::sort(out.begin(), out.end(), [](const Candidate& a, const Candidate& b) {
        // Names compare as text, not by number: core_db_9.db comes before core_db_10.db, since the
        // character 9 is greater than 1.
        if (a.lowerName != b.lowerName) return a.lowerName > b.lowerName;
        // Reached for names that differ in case alone, such as Core_DB.db and core_db.db; the
        // second one wins.
        if ((a.name == a.lowerName) != (b.name == b.lowerName)) return a.name == a.lowerName;
        return a.name < b.name;
    });
    return out;
}

// Owner-only, looked at once per process for each database folder: the
// storage root, the folder and its files (databases, the installation
// identifier), which an older installation left readable by others.
void keepPrivate(const fs::path& folder) {
    static std::set<fs::path> seen;
    if (!seen.insert(folder).second) return;
    files::ensurePrivateFolder(folder.parent_path());
    files::ensurePrivateFolder(folder);
    for (const std::string& name : files::list(folder))
        if (files::fileSize(folder / name) >= 0) files::ensurePrivateFile(folder / name);
}

}  // namespace

// A bad prefix throws from the constructor, so FILE_DB can join prefix_ to the storage folder
// without testing it again.
CoreConnecter::CoreConnecter(const std::string& databasePrefix)
    : prefix_(checkedPrefix(databasePrefix)),
      key_(EncryptionKeyGenerator().generateEncryptionKey(buildsettings::kCoreDbKeyConstant)) {}

CoreConnecter::~CoreConnecter() = default;

fs::path CoreConnecter::FILE_DB() {
    const fs::path folder = files::storageDirectory() / prefix_;
    const fs::path target = folder / CURRENT_FILE_NAME;
    if (files::exists(target)) {
        keepPrivate(folder);
        if (files::fileSize(target) != 0) return target;
        // An empty file holds nothing and no database: a write cut short by a
        // power loss can leave one. It is set up again as if it were missing.
        platform::log("[CoreConnecter] " + target.string() + " is empty; setting it up again");
        files::remove(target);
    }
    if (!files::isDirectory(folder) || files::list(folder).empty()) {
        install(target, LOG_FRESH);
        return target;
    }
    const std::vector<Candidate> found = candidates(folder);
    if (found.empty()) {
        install(target, LOG_SEMI_FRESH);
        return target;
    }
    CoreDatabaseUpdater updater(folder / found.front().name, key_, found.front().lowerName, target);
    if (!updater.LATEST_DB()) install(target, LOG_UPDATE_FAULT);
    return target;
}

void CoreConnecter::install(const fs::path& target, const char* cause) {
    platform::log(cause);
    try {
        files::ensurePrivateFolder(files::storageDirectory());
        files::ensurePrivateFolder(target.parent_path());
        localfiles::placeNewFile(target, coreTemplateDatabase());
    } catch (const std::exception& e) {
        platform::log(std::string("Error : cannot install the core database: ") + e.what());
    }
}

// Looks without creating or updating anything, unlike FILE_DB.
bool CoreConnecter::holdsCoreDatabase(const fs::path& folder) {
    return files::exists(folder / CURRENT_FILE_NAME) || !candidates(folder).empty();
}

// Just ok() is tested, not the count, so a database without tables passes too.
bool CoreConnecter::checkDatabase() { return query("SELECT COUNT(*) AS n FROM sqlite_master").ok(); }

bool CoreConnecter::change(const std::function<void()>& statements) {
    return connection_.change(FILE_DB(), key_, statements);
}

common::QueryResult CoreConnecter::query(const std::string& sql, const Parameters& parameters) {
    return connection_.query(FILE_DB(), key_, sql, parameters);
}

const std::vector<platform::Row>& CoreConnecter::execute(const std::string& sql, const Parameters& parameters) {
    return connection_.execute(sql, parameters);
}

size_t CoreConnecter::executeRows(const std::string& sql, const std::vector<std::string>& parameters, size_t count,
                                  const std::function<void(size_t, std::vector<platform::Value>&)>& fill) {
    return connection_.executeRows(sql, parameters, count, fill);
}

int32_t CoreConnecter::countOf(const common::QueryResult& result) {
    return result.hasRows() ? common::convert::toInt(result.data->front()["n"]) : 0;
}

// For INSERT, settings and the columns key and value this gives INSERT INTO settings (key, value)
// VALUES (:key, :value). The names enter the text unquoted, so they must be fixed in the code and
// not come from data.
std::string CoreConnecter::insertText(const char* verb, const char* table, const std::vector<std::string>& columns) {
    std::string names, values;
    for (const auto& c : columns) {
        names += (names.empty() ? "" : ", ") + c;
        values += (values.empty() ? ":" : ", :") + c;
    }
    return std::string(verb) + " INTO " + table + " (" + names + ") VALUES (" + values + ")";
}

}  // namespace corelib
