#include "common/QueryRoutine.h"

namespace common {

namespace {

// The routine of both forms: the rows are kept in the result, or handed to
// each as they are read when each is given.
QueryResult run(platform::Database& db, platform::Statement& st, const std::string& sql, const QueryParams& params,
                BindRule rule, const char* prefix, const RowFn* each) {
    QueryResult result;
    try {
        st.clearParameters();
        db.begin();
        st.setText(sql);
        for (const auto& [key, value] : params) {
            std::string name = prefix + key;
            if (rule == BindRule::WhereUsed && !st.hasParameter(name)) continue;
            st.bind(name, value);
        }
        if (each) st.execute(*each);
        else st.execute();
        db.commit();
        result.status = 1;
        result.message = "OK";
        auto rows = st.takeRows();
        if (!rows.empty()) result.data = std::move(rows);
    } catch (const std::exception& e) {
        db.rollback();
        result.status = 0;
        result.message = e.what();
        if (auto* d = dynamic_cast<const platform::DatabaseError*>(&e)) result.kind = d->kind();
        result.data.reset();
    }
    return result;
}

}  // namespace

QueryResult runQuery(platform::Database& db, platform::Statement& st, const std::string& sql,
                     const QueryParams& params, BindRule rule, const char* prefix) {
    return run(db, st, sql, params, rule, prefix, nullptr);
}

QueryResult openAndQueryEach(platform::Database& db, platform::Statement& st, const std::string& path,
                             const std::string& key, const std::string& sql, const QueryParams& params,
                             const RowFn& each) {
    db.open(path, platform::Database::Mode::Update, key);
    QueryResult result = run(db, st, sql, params, BindRule::All, "@", &each);
    db.close();
    return result;
}

QueryResult openAndQuery(platform::Database& db, platform::Statement& st, const std::string& path,
                         const std::string& key, const std::string& sql, const QueryParams& params,
                         BindRule rule) {
    db.open(path, platform::Database::Mode::Update, key);
    QueryResult result = runQuery(db, st, sql, params, rule);
    db.close();
    return result;
}

}  // namespace common
