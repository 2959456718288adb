/*
 * Chooses the function to run for a parsed command line and gives the commands shared helpers for
 * reading and formatting stored data. Commands are registered while the CLI11 tree is declared,
 * and the choice among them uses the parse counts, so it has meaning only after parsing. The show
 * helpers turn rows into text or JSON. Two of them tell a failed read from a real absence and
 * throw CliError, with a cause taken from the session.
 */
#include "Commands.h"

#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <ctime>

#include "CliError.h"
#include "ivracore/classes/CourseManager.h"
#include "common/ValueConvert.h"

namespace ivracli {

void CommandRegistry::add(CLI::App* command, std::function<void()> run) {
    entries_.push_back({command, std::move(run)});
}

// Depth is the number of parents above a command. For "results sync" both entries were parsed:
// results has depth 1 and sync depth 2, so sync wins. At equal depth the entry registered first
// stays, because the comparison is strict.
std::function<void()> CommandRegistry::selected() const {
    const Entry* best = nullptr;
    int bestDepth = -1;
    for (const auto& e : entries_) {
        if (e.command->count() == 0) continue;
        int depth = 0;
        for (const CLI::App* p = e.command->get_parent(); p; p = p->get_parent()) ++depth;
        if (depth > bestDepth) {
            best = &e;
            bestDepth = depth;
        }
    }
    return best ? best->run : std::function<void()>{};
}

int courseOf(Session& session, int mc_id) {
    ivracore::CourseManager courses;
    int crs = courses.getLocalCoursebyIdfromContents(mc_id);
    if (crs == 0) {
        // An item may sit in several lessons; ordering by lss_id makes the lowest one decide, so
        // the same data gives the same course each time.
        auto rows = session.readRows(
            "SELECT l.crs_id FROM sr_lesson_content_map m JOIN sr_lessons l ON l.lss_id = m.lss_id "
            "WHERE m.ctype_id = 1 AND m.cnt_mod_pk = @mc_id ORDER BY m.lss_id LIMIT 1",
            {{"mc_id", platform::Value(mc_id)}});
        if (!rows.empty()) crs = static_cast<int>(show::integer(rows.front(), "crs_id"));
    }
    return crs;
}

namespace show {

std::string text(const platform::Row& row, const std::string& column) {
    const platform::Value* v = row.find(column);
    if (!v || v->isNull()) return {};
    return common::convert::toText(*v);
}

int64_t integer(const platform::Row& row, const std::string& column) {
    const platform::Value* v = row.find(column);
    if (!v) return 0;
    return common::convert::toInt(*v);
}

nlohmann::json rows(const Rows& rows) {
    nlohmann::json out = nlohmann::json::array();
    if (rows)
        for (const auto& r : *rows) out.push_back(rowJson(r));
    return out;
}

std::string contentStatus(int mc_status) {
    switch (mc_status) {
        case 1: return Session::tr("Downloaded");
        case 2: return Session::tr("Update pending");
        default: return Session::tr("Not downloaded");
    }
}

// Units step by 1024: 1023 gives "1023 B" and 1536 gives "1.5 KB". MB is the largest unit, so
// 2147483648 bytes print as "2048.0 MB".
std::string size(int64_t bytes) {
    char buf[32];
    if (bytes < 1024) {
        std::snprintf(buf, sizeof buf, "%lld B", static_cast<long long>(bytes));
    } else if (bytes < 1024 * 1024) {
        std::snprintf(buf, sizeof buf, "%.1f KB", static_cast<double>(bytes) / 1024.0);
    } else {
        std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    }
    return buf;
}

std::string time(int64_t unixSeconds) {
    std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M UTC", &tm);
    return buf;
}

int64_t now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

Rows checked(Session& session, Rows rows, const std::string& what, const std::vector<std::string>& tables) {
    if (rows && rows->empty())
        throw CliError(EXIT_STORE, Session::tr("Cannot read the database.") + " (" + what + ")",
                       Cause{session.storeFault(tables)});
    return rows;
}

void requireAbsent(Session& session, const std::string& table, const std::string& column, int64_t id,
                   const std::string& notFound) {
    // SQL parameters cannot stand for table or column names, so these are joined into the text and
    // must be the program's own names; only the id is bound.
    auto rows = session.readRows("SELECT COUNT(*) AS n FROM " + table + " WHERE " + column + " = @id",
                                 {{"id", platform::Value(static_cast<long long>(id))}});
    if (!rows.empty() && integer(rows.front(), "n") > 0)
        throw CliError(EXIT_STORE, Session::tr("Cannot read the database.") + " (" + table + ")",
                       Cause{session.storeFault({table})});
    throw CliError(EXIT_FAILED, notFound + " (" + std::to_string(id) + ")");
}

}  // namespace show

}  // namespace ivracli
