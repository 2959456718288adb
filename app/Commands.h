// The commands of `ivra` and what they share.
//
// Each add...Commands function declares its subcommands on the program's
// CLI11 application and registers the function that runs each one. After
// the command line is parsed, main runs the function of the deepest
// subcommand given ("results sync" runs the upload, "results" the listing).
// A command reports failure by throwing CliError (see CliError.h) and
// otherwise prints its outcome: text for a person, or with --json one JSON
// document.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Session.h"
#include "platform/Database.h"

namespace CLI {
class App;
}

namespace ivracli {

class CommandRegistry {
public:
    void add(CLI::App* command, std::function<void()> run);
    // The function of the deepest parsed subcommand, or none.
    std::function<void()> selected() const;

private:
    struct Entry {
        CLI::App* command;
        std::function<void()> run;
    };
    std::vector<Entry> entries_;
};

void addStartCommands(CLI::App& app, Session& session, CommandRegistry& registry);     // init, settings
void addCatalogueCommands(CLI::App& app, Session& session, CommandRegistry& registry); // sync, courses, categories,
                                                                                        // favorite, lessons, contents,
                                                                                        // quiz, splash
void addDownloadCommands(CLI::App& app, Session& session, CommandRegistry& registry);  // download, delete, update, test
void addPracticeCommands(CLI::App& app, Session& session, CommandRegistry& registry);  // practice, compare, script
void addResultCommands(CLI::App& app, Session& session, CommandRegistry& registry);    // results, results sync, stats
void addCoreCommands(CLI::App& app, Session& session, CommandRegistry& registry);      // device, push
void addAccountCommands(CLI::App& app, Session& session, CommandRegistry& registry);   // account ..., key
void addLoginCommands(CLI::App& app, Session& session, CommandRegistry& registry);     // login, whoami, check, logout
void addNoticeCommands(CLI::App& app, Session& session, CommandRegistry& registry);    // notices, notice, comments
void addAppCommand(CLI::App& app, Session& session, CommandRegistry& registry);        // app (the learner app)

// The course of a content item in the application database (its course
// map, else the first lesson that holds it); 0 when it is in none.
// REQUIRES: the core started (Session::startCore).
int courseOf(Session& session, int mc_id);

// Small pieces of the command files.
namespace show {

using Rows = std::optional<std::vector<platform::Row>>;

// A column as display text ("" for NULL or a missing column).
std::string text(const platform::Row& row, const std::string& column);
int64_t integer(const platform::Row& row, const std::string& column);
// The rows as a JSON array (none gives an empty array).
nlohmann::json rows(const Rows& rows);
// "Not downloaded", "Downloaded", "Update pending" in the UI language.
std::string contentStatus(int mc_status);
// Byte counts as "12.3 KB".
std::string size(int64_t bytes);
// A Unix time in seconds as "2024-06-01 09:30 UTC".
std::string time(int64_t unixSeconds);
// The current Unix time in seconds.
int64_t now();

// The rows of a manager's list query, which gives an empty list when the
// query failed (none when nothing matched): throws CliError EXIT_STORE for
// a failed one, naming what could not be read and why (the tables are read
// again to find the cause). A failed query is never shown as nothing there.
Rows checked(Session& session, Rows rows, const std::string& what, const std::vector<std::string>& tables);
// A manager gave nothing for id: throws CliError EXIT_FAILED notFound (with
// the id) when the table has no such row, and EXIT_STORE when it has one or
// cannot be read (the manager's read failed).
[[noreturn]] void requireAbsent(Session& session, const std::string& table, const std::string& column, int64_t id,
                                const std::string& notFound);

}  // namespace show

}  // namespace ivracli
