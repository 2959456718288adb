/*
 * Reaches the core database from the test's side and builds the refresh reply of the loopback
 * server. Each database helper passes its prefix to ConnecterToken, which gives the file or does
 * the work, so a test and the service it drives meet in the database file. For the order of a
 * sign-out, fillEveryTable() comes first, then recordClearOrder(), then the sign-out, and
 * clearOrder() reads the result.
 */
#include "ServiceFixture.h"

#include <nlohmann/json.hpp>
#include <sstream>

#include "classes/connectors/ConnecterToken.h"

namespace corelib_testing {

std::string ServiceFixture::coreDbPath(const std::string& prefix) {
    // Reading FILE_DB installs the template on first use.
    return corelib::ConnecterToken(prefix).FILE_DB().string();
}

std::unique_ptr<platform::Database> ServiceFixture::openCoreDb(const std::string& prefix) {
    auto db = std::make_unique<platform::Database>();
    // The path is worked out before open() runs, so the template is already installed when the
    // file is opened.
    db->open(coreDbPath(prefix), platform::Database::Mode::Update, key());
    return db;
}

int64_t ServiceFixture::rowCount(const std::string& table, const std::string& prefix) {
    return count(coreDbPath(prefix), table);
}

void ServiceFixture::storeToken(const corelib::Token& token, const std::string& prefix) {
    ASSERT_TRUE(corelib::ConnecterToken(prefix).insertToken(token));
}

std::optional<corelib::Token> ServiceFixture::storedToken(const std::string& prefix) {
    return corelib::ConnecterToken(prefix).getToken();
}

void ServiceFixture::fillEveryTable(const std::string& prefix) {
    auto db = openCoreDb(prefix);
    for (const auto& [table, columns] : db->schema()) {
        // A row put in here would read back from clearOrder() as an emptied table.
        if (table == "clear_log") continue;
        std::string names, values;
        // Columns a and b give the names "a, b" and the values "1, 1".
        for (const auto& c : columns) {
            names += (names.empty() ? "" : ", ") + c.name;
            values += values.empty() ? "1" : ", 1";
        }
        // A table that holds a row already (a stored token pair) keeps it.
        platform::Statement st(*db);
        st.setText("SELECT COUNT(*) AS n FROM " + table);
        st.execute();
        if (st.rows().at(0)["n"].integer() > 0) continue;
        db->exec("INSERT INTO " + table + " (" + names + ") VALUES (" + values + ")");
    }
}

void ServiceFixture::recordClearOrder(const std::string& prefix) {
    auto db = openCoreDb(prefix);
    db->exec("CREATE TABLE IF NOT EXISTS clear_log (seq INTEGER PRIMARY KEY AUTOINCREMENT, tbl TEXT)");
    db->exec("DELETE FROM clear_log");
    // The triggers fire per deleted row, so a table that was empty beforehand leaves no record.
    for (const auto& table : clearedTables())
        db->exec("CREATE TRIGGER IF NOT EXISTS log_clear_" + table + " AFTER DELETE ON " + table +
                 " BEGIN INSERT INTO clear_log (tbl) VALUES ('" + table + "'); END");
}

std::vector<std::string> ServiceFixture::clearOrder(const std::string& prefix) {
    std::vector<std::string> order;
    for (const auto& row : rows(coreDbPath(prefix), "SELECT tbl FROM clear_log ORDER BY seq")) {
        const std::string t = row["tbl"].text();
        // Logged rows sr_users, sr_users, sr_tests come back as sr_users, sr_tests. Only
        // neighbours are merged, so a table emptied again later shows up twice.
        if (order.empty() || order.back() != t) order.push_back(t);
    }
    return order;
}

void ServiceFixture::refuseInserts(const std::string& table, const std::string& prefix) {
    // There is no IF NOT EXISTS here, so a second call for the same table fails until
    // refuse_<table> is dropped.
    execCoreSql("CREATE TRIGGER refuse_" + table + " BEFORE INSERT ON " + table +
                    " BEGIN SELECT RAISE(ABORT, 'refused by the test'); END",
                prefix);
}

std::string ServiceFixture::tokensJson(const std::string& access, double accessExpiry, const std::string& refresh,
                                       double refreshExpiry) {
    nlohmann::json reply = {{"code", 200},
                            {"message", "Token refreshed"},
                            {"tokens",
                             {{"access_token", access},
                              {"access_token_expired", accessExpiry},
                              {"refresh_token", refresh},
                              {"refresh_token_expired", refreshExpiry}}}};
    return reply.dump();
}

void ServiceFixture::serveRefresh(const std::string& access, const std::string& refresh, double accessExpiry,
                                  double refreshExpiry) {
    server.reply("POST", "/refresh", Reply::json(tokensJson(access, accessExpiry, refresh, refreshExpiry)));
}

}  // namespace corelib_testing
