// A private storage folder of its own for each test of the core library,
// with the means to build core database files (current or older versions)
// from SQL and to look into them.
//
//   class MyTest : public testing_support::CoreStoreFixture {};
//   makeDatabase(folder() / "core_db_2_3.db", {"core_db_2_2.sql", "core_db_2_3.sql"});
//   ConnecterTest tests;               // resolves storage()/orbenta/core_db_2_5.db
//   rows(current(), "SELECT * FROM sr_users");
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "BuildSettings.h"
#include "classes/EncryptionKeyGenerator.h"
#include "classes/connectors/CoreConnecter.h"
#include "platform/Database.h"
#include "platform/Files.h"
#include "support/TempDir.h"

namespace testing_support {

class CoreStoreFixture : public ::testing::Test {
public:
    void SetUp() override { platform::files::setStorageDirectory(store.path()); }

    const std::filesystem::path& storage() const { return store.path(); }
    std::filesystem::path folder() const { return store.path() / corelib::CoreConnecter::DEFAULT_PREFIX; }
    std::filesystem::path current() const { return folder() / corelib::CoreConnecter::CURRENT_FILE_NAME; }

    static std::string key() {
        return corelib::EncryptionKeyGenerator().generateEncryptionKey(buildsettings::kCoreDbKeyConstant);
    }
    static std::string testData(const std::string& name) {
        auto text = platform::files::readFile(std::filesystem::path(IVRA_TEST_DATA_DIR) / name);
        if (!text) throw std::runtime_error("missing test data " + name);
        return *text;
    }

    // A new encrypted file made by running the SQL files of tests/data in order.
    static void makeDatabase(const std::filesystem::path& file, const std::vector<std::string>& sqlFiles,
                             const std::string& withKey = key()) {
        platform::files::createDirectories(file.parent_path());
        platform::Database db;
        db.open(file.string(), platform::Database::Mode::Create, withKey);
        for (const auto& f : sqlFiles) db.exec(testData(f));
        db.close();
    }
    static void exec(const std::filesystem::path& file, const std::string& sql) {
        platform::Database db;
        db.open(file.string(), platform::Database::Mode::Update, key());
        db.exec(sql);
    }
    static std::vector<platform::Row> rows(const std::filesystem::path& file, const std::string& sql) {
        platform::Database db;
        db.open(file.string(), platform::Database::Mode::ReadOnly, key());
        platform::Statement st(db);
        st.setText(sql);
        st.execute();
        return st.takeRows();
    }
    static int64_t count(const std::filesystem::path& file, const std::string& table) {
        return rows(file, "SELECT COUNT(*) AS n FROM " + table).at(0)["n"].integer();
    }

    // Each table's columns as (name, declared type, default, not null), in order.
    using Shape = std::map<std::string, std::vector<std::tuple<std::string, std::string, std::string, bool>>>;
    static Shape shapeOf(const std::filesystem::path& file) {
        platform::Database db;
        db.open(file.string(), platform::Database::Mode::ReadOnly, key());
        Shape shape;
        for (const auto& [table, columns] : db.schema())
            for (const auto& c : columns)
                shape[table].emplace_back(c.name, c.declaredType, c.defaultValue.value_or("<none>"), c.notNull);
        return shape;
    }
    // The shape of the embedded template.
    Shape templateShape() {
        const auto file = store.path() / "template-copy.db";
        platform::files::writeFile(file, corelib::coreTemplateDatabase());
        Shape shape = shapeOf(file);
        platform::files::remove(file);
        return shape;
    }

    TempDir store;
};

}  // namespace testing_support
