#include "common/QueryRoutine.h"

namespace common {

QueryResult runQuery(platform::Database& db, platform::Statement& st, const std::string& sql,
                     const QueryParams& params, BindRule rule, const char* prefix) {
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
        st.execute();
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

QueryResult openAndQuery(platform::Database& db, platform::Statement& st, const std::string& path,
                         const std::string& key, const std::string& sql, const QueryParams& params,
                         BindRule rule) {
    db.open(path, platform::Database::Mode::Update, key);
    QueryResult result = runQuery(db, st, sql, params, rule);
    db.close();
    return result;
}

}  // namespace common
