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
// A command that writes into the data folder (the database, media files,
// the settings file) first takes the data folder's lock (DataFolderLock):
// startCore does so unless the command only reads (Access::Read). While
// another ivra command holds it, the command says so on standard error and
// waits up to the lock wait; then it gives up with exit 3. Commands that
// only read never wait for it. A practice run reads while the learner
// answers and takes the lock only to save the run (lockDataFolderToSave).
//
// Web requests have no limit on their total time: --timeout is the stall
// time of the HTTP client (a transfer that receives no byte for that long
// fails). Every request goes through the session's HttpTrace, which commands
// ask why a request failed (causeSince) to tell the learner.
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
#include <optional>
#include <vector>
#include <string>

#include <nlohmann/json.hpp>

#include "AppConfig.h"
#include "DataFolderLock.h"
#include "HttpTrace.h"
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

    enum class Access { Read, Write };

    AppConfig::Flags flags;
    AppConfig config;
    bool json = false;
    // The stall time of web requests in seconds; 0: none.
    int64_t timeoutSeconds = 60;

    // Resolves the settings, sets the UI language, the platform roots, the
    // stall time of the HTTP client and the database's busy timeout (the
    // lock wait). Called once, after the command line was parsed.
    void prepare();

    // Starts the application core. needServer: the command talks to the
    // server (throws CliError EXIT_STORE when it is not configured). create:
    // a missing store is set up (only `init`); otherwise a missing store is
    // an EXIT_STORE error telling to run `ivra init`. access Write takes the
    // data folder's lock first (lockDataFolder).
    void startCore(bool needServer, bool create = false, Access access = Access::Write);
    // startCore for a command that only reads the store.
    void startCoreToRead(bool needServer = false) { startCore(needServer, false, Access::Read); }
    // Takes the data folder's lock (once per run), waiting up to the lock
    // wait; throws CliError EXIT_STORE when another command keeps it.
    void lockDataFolder();
    // The same for a command that has the learner's work in hand (a practice
    // run to save): unless the lock wait was set (flag, environment, config
    // file) it waits for the other command as long as that takes.
    void lockDataFolderToSave();
    // For commands that write only the core database (sign-in, the push
    // log): creates the data folder when missing, then lockDataFolder().
    void lockForCoreWrite();
    bool coreStarted() const { return started_; }
    // True when the application database existed before startCore.
    bool storeExisted() const { return storeExisted_; }
    int storedVersion() const { return storedVersion_; }

    platform::RunLoop& loop() { return *loop_; }
    // Runs the loop until done() holds; throws CliError (EXIT_FAILED) when
    // nothing is left to wait for first (an operation that ended without
    // its outcome).
    void waitFor(const std::function<bool()>& done, const std::string& what);
    // Runs the loop until no request, transfer or timer is left.
    void settle();

    // The web requests of this run.
    HttpTrace& http() { return *trace_; }
    // Why the last request that failed since mark (http().mark()) failed.
    std::optional<std::string> causeSince(size_t mark) const { return trace_->causeSince(mark); }

    // Why the application database cannot be read: opens it read-only and
    // reads the tables named (our own names), giving the first error as a
    // text ("sr_courses: database disk image is malformed"); a generic text
    // when every read works.
    std::string storeFault(const std::vector<std::string>& tables);
    // Why the data folder or the application database cannot be written
    // (a read-only folder, a read-only or locked database), none when both
    // can: what a write that did not happen is reported with.
    std::optional<std::string> writeFault();
    // The same for any database file of the program: its folder, then the
    // file opened for update with its key and a write transaction begun.
    static std::optional<std::string> writeFaultOf(const std::filesystem::path& folder,
                                                   const std::filesystem::path& database, const std::string& key);
    // The learner's text for a database error: locked, wrong key or not a
    // database, damaged, read-only, disk full, or the error text.
    static std::string databaseProblem(const platform::DatabaseError& e);

    // The learner-visible text in the UI language.
    static std::string tr(const std::string& english);

    std::ostream& out();
    // Prints a JSON document on standard output (only with --json).
    void printJson(const nlohmann::json& doc);

    // A read of the application database for listings no manager offers:
    // one statement, values bound by name ("@name"), read-only.
    std::vector<platform::Row> readRows(const std::string& sql, const std::map<std::string, platform::Value>& params = {});

private:
    void lockDataFolderFor(int64_t waitMs);

    std::unique_ptr<platform::RunLoop> loop_;
    HttpTrace* trace_ = nullptr;  // owned by the loop
    DataFolderLock lock_;
    bool started_ = false;
    bool storeExisted_ = false;
    int storedVersion_ = 0;
};

// A database row as a JSON object (column name to value).
nlohmann::json rowJson(const platform::Row& row);

}  // namespace ivracli
