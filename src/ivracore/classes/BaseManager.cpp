#include "ivracore/classes/BaseManager.h"

#include <algorithm>

#include "ivracore/classes/IvraCoreConfig.h"

namespace ivracore {

namespace {
const IvraCoreConfig& config() { return IvraCoreConfig::instance(); }
}  // namespace

// Takes copies, not references: a later change to IvraCoreConfig reaches neither these members nor
// api.
BaseManager::BaseManager()
    : DB_KEY(config().DB_KEY),
      DATA_DIR(config().DATA_DIR),
      TEST_DIR(config().TEST_DIR),
      APP_DB(config().APP_DB),
      BASE_URL_API(config().BASE_URL_API),
      APP_ID(config().APP_ID),
      APP_SECRET(config().APP_SECRET),
      api(config().BASE_URL_API, config().APP_ID, config().APP_SECRET) {}

BaseManager::~BaseManager() = default;

int BaseManager::rowsPerStatement(size_t columnCount) {
    if (columnCount == 0) return 1;
    // Three columns give 400 / 3 = 133 rows; 500 columns give 0, which is raised to 1.
    return std::max<int>(1, static_cast<int>(400 / columnCount));
}

void BaseManager::openDbConncetion() {
    _sqlc.open(APP_DB.string(), platform::Database::Mode::Update, DB_KEY);
}

void BaseManager::closeDbConncetion() {
    _sqls.cancel();
    _sqlc.close();
}

common::QueryResult BaseManager::query(const std::string& sql, const common::QueryParams& parameters) {
    return common::openAndQuery(_sqlc, _sqls, APP_DB.string(), DB_KEY, sql, parameters);
}

common::QueryResult BaseManager::queryEach(const std::string& sql, const common::QueryParams& parameters,
                                           const common::RowFn& each) {
    return common::openAndQueryEach(_sqlc, _sqls, APP_DB.string(), DB_KEY, sql, parameters, each);
}

common::QueryResult BaseManager::queryWithoutOpenDbConncetion(const std::string& sql, const common::QueryParams& parameters) {
    return common::runQuery(_sqlc, _sqls, sql, parameters);
}

// Writes count rows in chunks of at most R. With 3 columns and 300 rows, R is 133 and the chunks
// hold 133, 133 and 34 rows. rowAt(i, row) must fill all C pointers, and they must stay valid
// until the row is bound. A failure in a later chunk leaves the earlier ones executed, so undoing
// them is left to the caller's transaction.
template <class RowAt>
void BaseManager::bulkWrite(const char* verb, const std::string& table, const std::vector<std::string>& columns,
                            size_t count, RowAt rowAt) {
    if (count == 0 || columns.empty()) return;
    const size_t C = columns.size();
    const size_t R = static_cast<size_t>(rowsPerStatement(C));

    std::string head = std::string(verb) + " INTO " + table + " (";
    for (size_t c = 0; c < C; ++c) {
        if (c) head += ',';
        head += columns[c];
    }
    head += ")";
    // Parameter names ":" + column + row number, made once per write.
    std::vector<std::string> names(std::min(R, count) * C);
    // Names lie row by row, slot k * C + c, so a shorter last chunk uses the front part of the
    // same list.
    for (size_t k = 0; k < std::min(R, count); ++k)
        for (size_t c = 0; c < C; ++c) names[k * C + c] = ":" + columns[c] + std::to_string(k + 1);
    auto textFor = [&](size_t rows) {
        std::string text = head;
        for (size_t k = 0; k < rows; ++k) {
            // For columns a and b and two rows the text is INSERT INTO t (a,b) SELECT :a1,:b1
            // UNION ALL SELECT :a2,:b2. ALL matters, as a plain UNION would drop equal rows.
            text += k == 0 ? " SELECT " : " UNION ALL SELECT ";
            for (size_t c = 0; c < C; ++c) {
                if (c) text += ',';
                text += names[k * C + c];
            }
        }
        return text;
    };
    const std::string fullText = count >= R ? textFor(R) : std::string();

    // Positions of the parameters in the prepared text: the full chunk's text
    // is the same every time, so they are looked up once per write.
    std::vector<int> positions;
    std::vector<const platform::Value*> row(C);
    // No chunk has 0 rows, so the first one always looks its positions up; in the 300-row case the
    // second reuses them and the last looks up its 102 anew.
    size_t positionsFor = 0;
    for (size_t g = 0; g < count;) {
        const size_t n = std::min(R, count - g);
        _sqls.clearParameters();
        _sqls.setText(n == R ? fullText : textFor(n));
        if (positionsFor != n) {
            positions.resize(n * C);
            for (size_t i = 0; i < n * C; ++i) {
                positions[i] = _sqls.parameterIndex(names[i]);
                if (positions[i] == 0) throw platform::DatabaseError("bulk statement lacks " + names[i]);
            }
            positionsFor = n;
        }
        for (size_t k = 0; k < n; ++k) {
            rowAt(g + k, row);
            for (size_t c = 0; c < C; ++c) _sqls.bindAt(positions[k * C + c], row[c]);
        }
        if (bulkStatementTrace) bulkStatementTrace(_sqls.text(), n);
        _sqls.execute();
        g += n;
    }
    _sqls.clearParameters();
}

namespace {

// Finds each column's value in map records. Records are sorted by key, so
// walking a record beside the sorted column names costs one pass; a missing
// column is a fault of the caller's record and fails the write as an SQL
// error would.
class RecordReader {
public:
    explicit RecordReader(const std::vector<std::string>& columns) : columns_(columns) {
        for (size_t c = 0; c < columns.size(); ++c) order_.push_back(c);
        std::sort(order_.begin(), order_.end(), [&](size_t a, size_t b) { return columns[a] < columns[b]; });
    }
    // For columns (b, a) order_ is {1, 0}: a's value goes to out[1], then b's to out[0]. The
    // iterator stays on a match, so a column listed twice finds it again; extra record keys are
    // passed over.
    void read(const Record& r, std::vector<const platform::Value*>& out) const {
        auto it = r.begin();
        for (size_t j : order_) {
            const std::string& name = columns_[j];
            while (it != r.end() && it->first < name) ++it;
            if (it == r.end() || it->first != name) throw platform::DatabaseError("record has no value for column " + name);
            out[j] = &it->second;
        }
    }

private:
    const std::vector<std::string>& columns_;
    std::vector<size_t> order_;
};

}  // namespace

void BaseManager::batchInsert(const std::string& _target_table, const std::vector<std::string>& _target_column,
                              const std::vector<Record>& _data) {
    // The table is emptied before any record is read; this DELETE does not go to
    // bulkStatementTrace.
    _sqls.clearParameters();
    _sqls.setText("DELETE FROM " + _target_table);
    _sqls.execute();
    batchReplaceLike("INSERT", _target_table, _target_column, _data);
}

void BaseManager::batchReplace(const std::string& _target_table, const std::vector<std::string>& _target_column,
                               const std::vector<Record>& _data) {
    batchReplaceLike("REPLACE", _target_table, _target_column, _data);
}

void BaseManager::batchReplaceLike(const char* verb, const std::string& table, const std::vector<std::string>& columns,
                                   const std::vector<Record>& data) {
    RecordReader reader(columns);
    bulkWrite(verb, table, columns, data.size(),
              [&](size_t i, std::vector<const platform::Value*>& out) { reader.read(data[i], out); });
}

void BaseManager::batchInsertRows(const std::string& table, const std::vector<std::string>& columns,
                                  const std::vector<std::vector<platform::Value>>& rows) {
    _sqls.clearParameters();
    _sqls.setText("DELETE FROM " + table);
    _sqls.execute();
    batchReplaceRows("INSERT", table, columns, rows);
}

void BaseManager::batchReplaceRows(const std::string& table, const std::vector<std::string>& columns,
                                   const std::vector<std::vector<platform::Value>>& rows) {
    batchReplaceRows("REPLACE", table, columns, rows);
}

void BaseManager::batchReplaceRows(const char* verb, const std::string& table, const std::vector<std::string>& columns,
                                   const std::vector<std::vector<platform::Value>>& rows) {
    // Checks all rows before the first bulk statement, because bulkWrite's callback indexes each
    // row up to the column count. When called from batchInsertRows, the DELETE has already run by
    // now.
    for (const auto& r : rows)
        if (r.size() != columns.size()) throw platform::DatabaseError("row does not match the column list");
    bulkWrite(verb, table, columns, rows.size(), [&](size_t i, std::vector<const platform::Value*>& out) {
        for (size_t c = 0; c < out.size(); ++c) out[c] = &rows[i][c];
    });
}

}  // namespace ivracore
