// One run of the `ivra` program: its settings, its run loop, the start-up of
// the application core and the output conventions every command follows.
//
// A command that needs the local store calls startCore(): it constructs
// InitializeManager with the configured data folder, the build's application
// database key, the server address and the application credentials, as the
// user interface does at launch, and runs dbVersionCheck; only then does the
// command construct managers. Commands that only read the store need no
// server settings (placeholders stand in, and nothing is sent).
//
// Output: text for a person on standard output, or with --json exactly one
// JSON document on standard output and nothing else there. Messages of
// failures go to standard error (and, with --json, also as {"error": ...}).
// Every text for the learner passes through the UI language (tr).
//
// Thread: the event thread (the program's only thread).
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "AppConfig.h"
#include "platform/Database.h"
#include "platform/RunLoop.h"

namespace ivracli {

class Session {
public:
    // The schema version of this build's application database.
    static constexpr int DB_VERSION = 16;
    static constexpr const char* DB_NAME = "ivra";
    static constexpr const char* SETTINGS_FILE = "global_setting.xml";

    Session();
    ~Session();

    AppConfig::Flags flags;
    AppConfig config;
    bool json = false;
    int64_t timeoutSeconds = 60;

    // Resolves the settings, sets the UI language and the platform roots.
    // Called once, after the command line was parsed.
    void prepare();

    // Starts the application core. needServer: the command talks to the
    // server (throws CliError EXIT_STORE when it is not configured). create:
    // a missing store is set up (only `init`); otherwise a missing store is
    // an EXIT_STORE error telling to run `ivra init`.
    void startCore(bool needServer, bool create = false);
    bool coreStarted() const { return started_; }
    // True when the application database existed before startCore.
    bool storeExisted() const { return storeExisted_; }
    int storedVersion() const { return storedVersion_; }

    platform::RunLoop& loop() { return *loop_; }
    // Runs the loop until done() holds; throws CliError (EXIT_FAILED) when
    // the time limit passes or nothing is left to wait for first.
    void waitFor(const std::function<bool()>& done, const std::string& what);
    // Runs the loop until no request, transfer or timer is left (bounded by
    // the time limit).
    void settle();

    // The learner-visible text in the UI language.
    static std::string tr(const std::string& english);

    std::ostream& out();
    // Prints a JSON document on standard output (only with --json).
    void printJson(const nlohmann::json& doc);

    // A read of the application database for listings no manager offers:
    // one statement, values bound by name ("@name"), read-only.
    std::vector<platform::Row> readRows(const std::string& sql, const std::map<std::string, platform::Value>& params = {});

private:
    std::unique_ptr<platform::RunLoop> loop_;
    bool started_ = false;
    bool storeExisted_ = false;
    int storedVersion_ = 0;
};

// A database row as a JSON object (column name to value).
nlohmann::json rowJson(const platform::Row& row);

}  // namespace ivracli
