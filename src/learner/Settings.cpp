/*
 * Builds the settings in a fixed order: the data folder first, because the config file lies in it,
 * then that file, then each remaining setting through one lookup that applies the precedence. That
 * lookup also fills sources_ with the origin of each setting and given_ with the values that came
 * from a flag or the environment. Bad values are thrown as Failure deep inside and become a Result
 * at the outer call. The same "key = value" format is read and written at the end.
 */
#include "learner/Settings.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "learner/Failure.h"
#include "ivracore/classes/SrtParser.h"
#include "platform/Files.h"

namespace learner {

namespace fs = std::filesystem;

namespace {

// Inner blanks are kept: " a b " gives "a b". Text of blanks alone gives an empty string, and
// after that check the second search must find a character.
std::string trimmed(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return {};
    size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    // A variable set to an empty string counts as unset, so the lookup goes on to the config file
    // or the default.
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

fs::path defaultDataDir() {
    if (auto xdg = env("XDG_DATA_HOME")) return fs::path(*xdg) / "ivra";
    if (auto home = env("HOME")) return fs::path(*home) / ".local" / "share" / "ivra";
    // Never a folder of whatever the current folder happens to be.
    throw Failure(ErrorKind::BadInput,
                  "No data folder: neither HOME nor XDG_DATA_HOME is set; name one with IVRA_DATA_DIR or --data-dir.");
}

// A relative path is taken from the current folder, so with /home/u as the current folder
// "x/../data" gives /home/u/data. The clean-up works on the text alone: the folder need not exist
// and symbolic links are not followed.
fs::path absoluteFolder(const std::string& text) {
    fs::path p = fs::absolute(fs::path(text)).lexically_normal();
    // "/a/b/" names the folder b: drop the empty last component.
    if (p.filename().empty() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
    return p;
}

// The words are compared exactly, so "True" or "ON" is refused.
bool parseFlag(const std::string& key, const std::string& text) {
    if (text == "1" || text == "true" || text == "yes" || text == "on") return true;
    if (text == "0" || text == "false" || text == "no" || text == "off") return false;
    throw Failure(ErrorKind::BadInput, key + ": expected true or false, got \"" + text + "\"");
}

// Refuses a folder path that is empty or not valid UTF-8.
void checkFolderText(const std::string& setting, const std::string& text) {
    if (text.empty()) throw Failure(ErrorKind::BadInput, setting + ": the folder must not be empty.");
    // Text passes only when the conversion to valid UTF-8 leaves it unchanged.
    if (ivracore::toValidUtf8(text) != text)
        throw Failure(ErrorKind::BadInput, setting + ": the folder's path is not valid UTF-8; use a folder whose path is "
                                             "(ivra stores the path and prints it with --json, which carries only UTF-8).");
}

}  // namespace

Result<Settings> Settings::resolve(const Flags& flags) {
    Settings settings;
    try {
        settings.resolveFrom(flags);
    } catch (const Failure& f) {
        return f.error;
    }
    return settings;
}

void Settings::resolveFrom(const Flags& flags) {
    sources_.clear();
    given_.clear();

    // An empty --data-dir is refused by the check below, whereas an empty IVRA_DATA_DIR falls
    // through to the default.
    if (flags.data_dir) {
        checkFolderText("--data-dir", *flags.data_dir);
        data_dir = absoluteFolder(*flags.data_dir);
        sources_["data_dir"] = "flag";
    } else if (auto e = env("IVRA_DATA_DIR")) {
        checkFolderText("IVRA_DATA_DIR", *e);
        data_dir = absoluteFolder(*e);
        sources_["data_dir"] = "environment";
    } else {
        data_dir = absoluteFolder(defaultDataDir().string());
        sources_["data_dir"] = "default";
    }
    // Checked again on the finished path, because the current folder or the home folder may have
    // added parts that the checks above did not see.
    checkFolderText("data folder", data_dir.string());
    if (data_dir == data_dir.root_path()) throw Failure(ErrorKind::BadInput, "The data folder cannot be the root folder.");

    // Must follow the choice of data_dir, since configFile() is built from it. This is also why
    // the data folder has no key in the config file.
    std::map<std::string, std::string> file = valueOf(readFile(configFile()));

    // Where a setting came from, as the learner wrote it: the flag, the
    // environment variable, or the config file's key.
    std::map<std::string, std::string> named;
    auto nameOf = [&](const std::string& key) {
        auto it = named.find(key);
        return it == named.end() ? key : it->second;
    };
    // flag, environment, config file; nullopt when none has it.
    auto pick = [&](const char* key, const std::optional<std::string>& flag,
                    const char* envName) -> std::optional<std::string> {
        static const std::map<std::string, std::string> flagOf = {
            {"storage_root", "--storage-root"}, {"server", "--server"},     {"account_server", "--account-server"},
            {"app_id", "--app-id"},             {"app_secret", "--app-secret"}, {"user_id", "--user"},
            {"lesson_list", "--lesson-list"},   {"lang", "--lang"},         {"lock_wait", "--lock-wait"}};
        // Recorded before the value is looked up, so that nameOf can name the origin in a later
        // error message. A key passed to pick must have an entry in flagOf, or at() throws as soon
        // as its flag is given.
        named[key] = flag ? flagOf.at(key) : env(envName) ? std::string(envName) : configFile().string() + ": " + key;
        if (flag) {
            sources_[key] = "flag";
            // The raw text is kept here; storage_root and the addresses replace it with their
            // normalised form further down.
            given_[key] = *flag;
            return flag;
        }
        if (auto e = env(envName)) {
            sources_[key] = "environment";
            given_[key] = *e;
            return e;
        }
        // A value from the file does not enter given_, which holds only what this run was told. A
        // key with an empty value still counts as found and hides the default.
        if (auto it = file.find(key); it != file.end()) {
            sources_[key] = "config file";
            return it->second;
        }
        sources_[key] = "default";
        return std::nullopt;
    };

    if (auto v = pick("storage_root", flags.storage_root, "IVRA_STORAGE_ROOT")) {
        checkFolderText(nameOf("storage_root"), *v);
        storage_root = absoluteFolder(*v);
        // Keeps the absolute path, so that a relative one saved by `ivra init` does not change its
        // meaning with the current folder.
        if (sources_["storage_root"] != "config file") given_["storage_root"] = storage_root.string();
    } else {
        storage_root = data_dir / "storage";
    }

    auto address = [&](const char* key, const std::optional<std::string>& flag, const char* envName) {
        std::string s;
        if (auto v = pick(key, flag, envName)) {
            s = trimmed(*v);
            if (s.rfind("http://", 0) != 0 && s.rfind("https://", 0) != 0)
                throw Failure(ErrorKind::BadInput, nameOf(key) +
                                                       ": expected an address that starts with http:// or https://, got \"" +
                                                       s + "\"");
            // Endpoint paths are appended without a leading slash, so the base must end with one.
            // The text cannot be empty here, because it has passed the prefix check.
            if (s.back() != '/') s += '/';
            if (given_.count(key)) given_[key] = s;
        }
        return s;
    };
    server = address("server", flags.server, "IVRA_SERVER");
    account_server = address("account_server", flags.account_server, "IVRA_ACCOUNT_SERVER");
    app_id = pick("app_id", flags.app_id, "IVRA_APP_ID").value_or("");
    app_secret = pick("app_secret", flags.app_secret, "IVRA_APP_SECRET").value_or("");
    // pick stores the secret in given_ when it comes from a flag or the environment; it is taken
    // out again so that givenSettings() cannot hand it on to be written.
    given_.erase("app_secret");

    auto learnerNumber = [](const std::string& v, const std::string& name) {
        try {
            size_t used = 0;
            long id = std::stol(v, &used);
            // stol stops at the first character that is no digit: for "12x" it reads 12 with used
            // 2 against a size of 3, so the text is refused. A number too large for long throws by
            // itself and ends in the same message.
            if (used != v.size() || id <= 0 || id > 2147483647L) throw std::invalid_argument("range");
            return static_cast<int>(id);
        } catch (const std::exception&) {
            throw Failure(ErrorKind::BadInput, name + ": expected a positive whole number, got \"" + v + "\"");
        }
    };
    user_id = 1;
    if (auto v = pick("user_id", flags.user_id, "IVRA_USER_ID")) user_id = learnerNumber(*v, nameOf("user_id"));
    folder_user_id = 1;
    // Read straight from the file, past the precedence of pick. A bad user_id in the file
    // therefore fails even when --user overrides it.
    if (auto it = file.find("user_id"); it != file.end())
        folder_user_id = learnerNumber(it->second, configFile().string() + ": user_id");

    if (auto v = pick("lesson_list", flags.lesson_list, "IVRA_LESSON_LIST")) {
        lesson_list = parseFlag(nameOf("lesson_list"), *v);
    } else {
        lesson_list = false;
    }

    if (auto v = pick("lock_wait", flags.lock_wait, "IVRA_LOCK_WAIT")) {
        try {
            size_t used = 0;
            long seconds = std::stol(*v, &used);
            // 0 is allowed and 3600 is the upper end; "5s" fails because one character is left
            // unread.
            if (used != v->size() || seconds < 0 || seconds > 3600) throw std::invalid_argument("range");
            lock_wait_seconds = static_cast<int>(seconds);
        } catch (const std::exception&) {
            throw Failure(ErrorKind::BadInput,
                          nameOf("lock_wait") + ": expected whole seconds from 0 to 3600, got \"" + *v + "\"");
        }
    } else {
        lock_wait_seconds = 5;
    }

    if (auto v = pick("lang", flags.lang, "IVRA_LANG")) {
        if (*v != "en" && *v != "th")
            throw Failure(ErrorKind::BadInput, nameOf("lang") + ": expected en or th, got \"" + *v + "\"");
        lang = *v;
    } else {
        lang = "en";
    }
}

std::map<std::string, std::string> Settings::givenSettings() const { return given_; }

bool Settings::lockWaitGiven() const {
    // Before the settings are resolved there is no entry, which counts as not given.
    const auto source = sources_.find("lock_wait");
    return source != sources_.end() && source->second != "default";
}

std::optional<Error> Settings::missingServer() const {
    std::string missing;
    // Joins the missing parts with ", " so that one message names them all, not just the first.
    auto add = [&](const std::string& what) { missing += (missing.empty() ? "" : ", ") + what; };
    if (server.empty()) add("the server address (--server, IVRA_SERVER)");
    if (app_id.empty()) add("the application id (--app-id, IVRA_APP_ID)");
    if (app_secret.empty()) add("the application secret (--app-secret, IVRA_APP_SECRET)");
    if (missing.empty()) return std::nullopt;
    return Error(ErrorKind::NotConfigured, "Not configured: " + missing + "; or put them in " + configFile().string() + ".");
}

std::optional<Error> Settings::missingAccountServer() const {
    if (!account_server.empty()) return std::nullopt;
    return Error(ErrorKind::NotConfigured, "Not configured: the account server address (--account-server, "
                                           "IVRA_ACCOUNT_SERVER); or put account_server in " +
                                               configFile().string() + ".");
}

Result<std::map<std::string, std::string>> Settings::readFile(const fs::path& file) {
    std::map<std::string, std::string> settings;
    std::ifstream in(file);
    if (!in) return settings;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        std::string t = trimmed(line);
        if (t.empty() || t[0] == '#') continue;
        // Only the first "=" splits the line, so "app_id = a=b" gives the value "a=b". A "#" is a
        // comment only at the start of a line; after a value it belongs to the value.
        size_t eq = t.find('=');
        if (eq == std::string::npos || trimmed(t.substr(0, eq)).empty())
            return Error(ErrorKind::Store, file.string() + ":" + std::to_string(number) + ": expected \"key = value\"");
        // A key that occurs twice keeps its last value.
        settings[trimmed(t.substr(0, eq))] = trimmed(t.substr(eq + 1));
    }
    return settings;
}

// The new text replaces the whole file, so keys and comments that are not in the map are lost; a
// caller that wants to keep old keys must pass them in.
std::optional<Error> Settings::writeFile(const fs::path& file, const std::map<std::string, std::string>& settings) {
    std::ostringstream text;
    text << "# Settings of the ivra front end (written by `ivra init`).\n";
    for (const auto& [key, value] : settings) text << key << " = " << value << "\n";
    try {
        platform::files::createDirectories(file.parent_path());
        platform::files::writeFileAtomic(file, text.str());
    } catch (const std::exception& e) {
        return Error(ErrorKind::Store, "Cannot write " + file.string() + ".", Cause{CauseKind::Store, e.what()});
    }
    return std::nullopt;
}

}  // namespace learner
