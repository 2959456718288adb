#include "classes/connectors/CoreConnection.h"

#include <chrono>
#include <exception>
#include <thread>

#include "platform/Files.h"
#include "platform/Log.h"

namespace corelib {

namespace {

// How long an open waits for another process of the app, in steps of 20 ms.
constexpr auto kOpenRetry = std::chrono::milliseconds(20);

}  // namespace

void CoreConnection::open(const std::filesystem::path& file, platform::Database::Mode mode, const std::string& key) {
    // An open that meets a lock is tried again for as long as the busy
    // timeout of every connection (Database::setBusyTimeoutMs: the front
    // end's lock wait); the connection itself waits as long for its statements.
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(platform::Database::busyTimeoutMs());
    for (;;) {
        try {
            _sqlc.open(file.string(), mode, key);
            return;
        } catch (const platform::DatabaseError& e) {
            if (e.kind() != platform::DatabaseError::Kind::Busy || std::chrono::steady_clock::now() >= until) throw;
            std::this_thread::sleep_for(kOpenRetry);
        }
    }
}

void CoreConnection::fail(const std::string& description, platform::DatabaseError::Kind kind) {
    lastError_ = description.empty() ? "unknown database error" : description;
    lastErrorKind_ = kind;
    if (logErrors_) platform::log("Error : " + lastError_);
}

bool CoreConnection::change(const std::filesystem::path& file, const std::string& key,
                            const std::function<void()>& statements) {
    try {
        open(file, platform::Database::Mode::Update, key);
        _sqlc.exec("BEGIN IMMEDIATE;");
        statements();
        _sqlc.commit();
        _sqls.clearParameters();
        _sqlc.close();
        lastError_.clear();
        lastErrorKind_ = platform::DatabaseError::Kind::Other;
        return true;
    } catch (const std::exception& e) {
        const std::string description = e.what();
        const auto* d = dynamic_cast<const platform::DatabaseError*>(&e);
        const auto kind = d ? d->kind() : platform::DatabaseError::Kind::Other;
        try {
            _sqlc.rollback();
        } catch (const std::exception&) {
            // Closing ends the transaction all the same.
        }
        _sqls.clearParameters();
        _sqlc.close();
        fail(description, kind);
        return false;
    }
}

common::QueryResult CoreConnection::query(const std::filesystem::path& file, const std::string& key,
                                            const std::string& sql, const Parameters& parameters) {
    common::QueryResult result;
    if (!platform::files::exists(file)) {
        result.message = "no core database at " + file.string();
        result.kind = platform::DatabaseError::Kind::CannotOpen;
        fail(result.message, result.kind);
        return result;
    }
    try {
        open(file, platform::Database::Mode::ReadOnly, key);
    } catch (const std::exception& e) {
        _sqlc.close();
        result.message = e.what();
        if (auto* d = dynamic_cast<const platform::DatabaseError*>(&e)) result.kind = d->kind();
        fail(result.message, result.kind);
        return result;
    }
    result = common::runQuery(_sqlc, _sqls, sql, parameters, common::BindRule::All, ":");
    _sqls.clearParameters();
    _sqlc.close();
    if (result.ok()) {
        lastError_.clear();
        lastErrorKind_ = platform::DatabaseError::Kind::Other;
    } else {
        fail(result.message, result.kind);
    }
    return result;
}

// The rows belong to the shared statement, so read or copy them before the next execute.
const std::vector<platform::Row>& CoreConnection::execute(const std::string& sql, const Parameters& parameters) {
    _sqls.clearParameters();
    _sqls.setText(sql);
    for (const auto& [name, value] : parameters) _sqls.bind(":" + name, value);
    _sqls.execute();
    return _sqls.rows();
}

size_t CoreConnection::executeRows(const std::string& sql, const std::vector<std::string>& parameters, size_t count,
                                   const std::function<void(size_t, std::vector<platform::Value>&)>& fill) {
    _sqls.clearParameters();
    _sqls.setText(sql);
    if (count == 0) return 0;
    std::vector<int> positions(parameters.size());
    for (size_t k = 0; k < parameters.size(); ++k) {
        positions[k] = _sqls.parameterIndex(":" + parameters[k]);
        if (positions[k] == 0) throw platform::DatabaseError("SQL error: the statement has no parameter :" + parameters[k]);
    }
    std::vector<platform::Value> values(parameters.size());
    // The statement holds pointers into values until its parameters are cleared.
    struct Clear {
        platform::Statement& st;
        ~Clear() { st.clearParameters(); }
    } clear{_sqls};
    size_t changed = 0;
    for (size_t i = 0; i < count; ++i) {
        fill(i, values);
        _sqls.clearParameters();
        for (size_t k = 0; k < positions.size(); ++k) _sqls.bindAt(positions[k], &values[k]);
        _sqls.execute();
        changed += static_cast<size_t>(_sqlc.changes());
    }
    return changed;
}

}  // namespace corelib
