// Where the learner layer finds its data folder, its servers and its learner.
//
// Each setting comes from the first place that has it: the command-line flag,
// then the environment, then the config file "ivra.conf" in the data folder,
// then the default. The data folder itself comes from --data-dir or
// IVRA_DATA_DIR (default $XDG_DATA_HOME/ivra, else ~/.local/share/ivra; with
// neither XDG_DATA_HOME nor HOME set there is no default, and resolving
// fails naming IVRA_DATA_DIR and --data-dir).
//
//   setting       flag            environment        config file key
//   data folder   --data-dir      IVRA_DATA_DIR      (none)
//   storage root  --storage-root  IVRA_STORAGE_ROOT  storage_root   (default <data folder>/storage)
//   server        --server        IVRA_SERVER        server         (base address of the catalogue web API)
//   account server --account-server IVRA_ACCOUNT_SERVER account_server (base address of the account server)
//   app id        --app-id        IVRA_APP_ID        app_id
//   app secret    --app-secret    IVRA_APP_SECRET    app_secret
//   learner       --user          IVRA_USER_ID       user_id        (default 1)
//   lesson lists  --lesson-list   IVRA_LESSON_LIST   lesson_list    (default false)
//   language      --lang          IVRA_LANG          lang           (default en)
//   lock wait     --lock-wait     IVRA_LOCK_WAIT     lock_wait      (seconds, default 5)
//
// The lock wait is how long a command waits for another program that uses
// the data folder (another ivra command that writes) or the database (a
// lock on the file) before it gives up (ErrorKind::Busy).
//
// The data folder and the storage root must be named by paths that are
// valid UTF-8: they are stored in the config file and printed by --json,
// which carries only UTF-8 (such a folder is refused: ErrorKind::BadInput).
//
// The config file holds "key = value" lines; "#" starts a comment. `ivra
// init` writes the settings it was given into it, except the application
// secret, which is never written by the program (an operator may put it
// there by hand; otherwise it stays in the environment).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "learner/Outcome.h"

namespace learner {

class Settings {
public:
    static constexpr const char* FILE_NAME = "ivra.conf";

    // Values given on the command line (none when the flag was not given).
    struct Flags {
        std::optional<std::string> data_dir;
        std::optional<std::string> storage_root;
        std::optional<std::string> server;
        std::optional<std::string> account_server;
        std::optional<std::string> app_id;
        std::optional<std::string> app_secret;
        std::optional<std::string> user_id;
        std::optional<std::string> lesson_list;
        std::optional<std::string> lang;
        std::optional<std::string> lock_wait;
    };

    // Resolves every setting. Fails with ErrorKind::BadInput for a bad value
    // (the message names the setting: "lock wait: expected ...") and with
    // ErrorKind::Store for a config file that cannot be read.
    static Result<Settings> resolve(const Flags& flags);

    std::filesystem::path data_dir;
    std::filesystem::path storage_root;
    std::string server;      // ends with "/"; empty when not configured
    std::string account_server;  // ends with "/"; empty when not configured
    std::string app_id;
    std::string app_secret;  // never printed
    int user_id = 1;
    // The learner of the config file (default 1), whatever the flag or the
    // environment says: whose catalogue a folder synced before the learner
    // was recorded holds.
    int folder_user_id = 1;
    bool lesson_list = false;
    std::string lang = "en";
    int lock_wait_seconds = 5;
    // The stall time of web requests in seconds (0: none); a front end's
    // own setting (`ivra --timeout`), not read from the environment.
    int64_t stall_seconds = 60;
    // True when the lock wait was set (flag, environment or config file)
    // rather than left at its default.
    bool lockWaitGiven() const;

    std::filesystem::path configFile() const { return data_dir / FILE_NAME; }
    // Where each setting came from: "flag", "environment", "config file" or "default".
    const std::map<std::string, std::string>& sources() const { return sources_; }
    // The settings that came from a flag or the environment, by config file
    // key, without the application secret: what `ivra init` keeps.
    std::map<std::string, std::string> givenSettings() const;

    // An error (ErrorKind::NotConfigured) naming what is missing when the
    // content server, the application id or the secret is not configured;
    // none when all are.
    std::optional<Error> missingServer() const;
    // The same for the account server's address.
    std::optional<Error> missingAccountServer() const;

    // "key = value" lines of a config file; an absent file gives none.
    // Fails (ErrorKind::Store) for a line that is not "key = value".
    static Result<std::map<std::string, std::string>> readFile(const std::filesystem::path& file);
    // Writes the settings (replacing the file), one "key = value" line each.
    [[nodiscard]] static std::optional<Error> writeFile(const std::filesystem::path& file,
                                                        const std::map<std::string, std::string>& settings);

private:
    // Throws Failure.
    void resolveFrom(const Flags& flags);

    std::map<std::string, std::string> sources_;
    std::map<std::string, std::string> given_;
};

}  // namespace learner
