// The bare SQLCipher calls that the database benchmarks compare against:
// open with the same raw key and page size as the runtime facility.
#pragma once

#include <sqlite3.h>

#include <benchmark/benchmark.h>

#include <openssl/sha.h>

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

namespace benchsupport {

inline sqlite3* bareOpen(const std::string& path, const std::string& key16) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        throw std::runtime_error("open failed");
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(key16.data()), key16.size(), digest);
    static const char* hex = "0123456789abcdef";
    std::string pragma = "PRAGMA key = \"x'";
    for (unsigned char b : digest) {
        pragma += hex[b >> 4];
        pragma += hex[b & 15];
    }
    pragma += "'\"; PRAGMA cipher_page_size = 1024;";
    if (sqlite3_exec(db, pragma.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) throw std::runtime_error("key failed");
    return db;
}

inline void bareExec(sqlite3* db, const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        throw std::runtime_error(std::string("exec failed: ") + sqlite3_errmsg(db));
}

// Steps st to its end, reading every column of every row as the database
// facility does (name, then text or integer); gives the number of rows.
inline int bareReadRows(sqlite3_stmt* st) {
    int rows = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        for (int c = 0; c < sqlite3_column_count(st); ++c) {
            benchmark::DoNotOptimize(sqlite3_column_name(st, c));
            if (sqlite3_column_type(st, c) == SQLITE_TEXT) benchmark::DoNotOptimize(sqlite3_column_text(st, c));
            else benchmark::DoNotOptimize(sqlite3_column_int64(st, c));
        }
        ++rows;
    }
    return rows;
}

// Binds a JSON scalar the way the database facility binds a value.
inline void bindJson(sqlite3_stmt* st, int i, const nlohmann::json& v) {
    if (v.is_number_integer()) sqlite3_bind_int64(st, i, v.get<int64_t>());
    else if (v.is_number_float()) sqlite3_bind_double(st, i, v.get<double>());
    else if (v.is_boolean()) sqlite3_bind_int(st, i, v.get<bool>() ? 1 : 0);
    else if (v.is_string()) {
        const auto& s = v.get_ref<const std::string&>();
        sqlite3_bind_text(st, i, s.data(), static_cast<int>(s.size()), SQLITE_STATIC);
    } else sqlite3_bind_null(st, i);
}

}  // namespace benchsupport
