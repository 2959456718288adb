// Where the front end finds its data folder, its server and its learner.
//
// Each setting comes from the first place that has it: the command-line flag,
// then the environment, then the config file "ivra.conf" in the data folder,
// then the default. The data folder itself comes from --data-dir or
// IVRA_DATA_DIR (default $XDG_DATA_HOME/ivra, else ~/.local/share/ivra).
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
// lock on the file) before it gives up with exit 3.
//
// The data folder and the storage root must be named by paths that are
// valid UTF-8: they are stored in the config file and printed by --json,
// which carries only UTF-8 (such a folder is refused with exit 2).
//
// The config file holds "key = value" lines; "#" starts a comment. `ivra
// init` writes the settings it was given into it, except the application
// secret, which is never written by the program (an operator may put it
// there by hand; otherwise it stays in the environment).
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace ivracli {

class AppConfig {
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

    // Resolves every setting. Throws CliError (EXIT_USAGE) for a bad value
    // and (EXIT_STORE) for a config file that cannot be read.
    void resolve(const Flags& flags);

    std::filesystem::path data_dir;
    std::filesystem::path storage_root;
    std::string server;      // ends with "/"; empty when not configured
    std::string account_server;  // ends with "/"; empty when not configured
    std::string app_id;
    std::string app_secret;  // never printed
    int user_id = 1;
    bool lesson_list = false;
    std::string lang = "en";
    int lock_wait_seconds = 5;

    std::filesystem::path configFile() const { return data_dir / FILE_NAME; }
    // Where each setting came from: "flag", "environment", "config file" or "default".
    const std::map<std::string, std::string>& sources() const { return sources_; }
    // The settings that came from a flag or the environment, by config file
    // key, without the application secret: what `ivra init` keeps.
    std::map<std::string, std::string> givenSettings() const;

    // Throws CliError (EXIT_STORE) naming what is missing when the server,
    // the application id or the secret is not configured.
    void requireServer() const;

    // "key = value" lines of a config file; an absent file gives none.
    // Throws CliError (EXIT_STORE) for a line that is not "key = value".
    static std::map<std::string, std::string> readFile(const std::filesystem::path& file);
    // Writes the settings (replacing the file), one "key = value" line each.
    static void writeFile(const std::filesystem::path& file, const std::map<std::string, std::string>& settings);

private:
    std::map<std::string, std::string> sources_;
    std::map<std::string, std::string> given_;
};

}  // namespace ivracli
