// The build-time template tool: the source it writes holds an encrypted
// database that opens with the given key and has the schema's tables.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>

#include "platform/Database.h"
#include "platform/Files.h"
#include "support/TempDir.h"

namespace {

namespace files = platform::files;

// IVRA_BINARY_DIR is a string set by the build, so the test runs the tool from the build tree.
const std::string kTool = std::string(IVRA_BINARY_DIR) + "/tools/make_template_db";
const std::string kKeyHex = "000102030405060708090a0b0c0d0e0f";
// The length is given because the first byte is zero; without it the string would end there and
// hold no key. These are the 16 bytes that kKeyHex spells out.
const std::string kKey("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f", 16);

class TemplateTool : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip returns from SetUp, and googletest then leaves out the test body.
        if (!files::exists(kTool)) GTEST_SKIP() << "make_template_db is not built";
        files::writeFile(dir / "schema.sql",
                         "CREATE TABLE dv_version (dv_id INTEGER PRIMARY KEY, dv_version TEXT DEFAULT '1');\n"
                         "INSERT INTO dv_version (dv_id) VALUES (1);\n");
    }
    // Gives the raw status of std::system, so callers compare it only with 0. The paths stand in
    // single quotes and may hold spaces; the key and the symbol go to the shell bare.
    int runTool(const std::string& sql, const std::string& keyHex, const std::string& symbol) {
        std::string command = "'" + kTool + "' '" + sql + "' " + keyHex + " " + symbol + " '" +
                              (dir / "out.cpp").string() + "' 2>/dev/null";
        return std::system(command.c_str());
    }
    testing_support::TempDir dir;
};

TEST_F(TemplateTool, WritesTheDatabaseAsAnEmbeddableArray) {
    ASSERT_EQ(runTool((dir / "schema.sql").string(), kKeyHex, "tiny_db"), 0);
    auto source = files::readFile(dir / "out.cpp");
    ASSERT_TRUE(source);
    EXPECT_NE(source->find("namespace embedded"), std::string::npos);
    EXPECT_NE(source->find("extern const unsigned char tiny_db[] = {"), std::string::npos);
    std::smatch size;
    ASSERT_TRUE(std::regex_search(*source, size, std::regex("extern const std::size_t tiny_db_size = ([0-9]+);")));

    // Decode the array back into a database file and open it.
    std::string bytes;
    const std::regex byte("0x([0-9a-f]{2})");
    for (auto it = std::sregex_iterator(source->begin(), source->end(), byte); it != std::sregex_iterator(); ++it)
        bytes += static_cast<char>(std::stoi((*it)[1].str(), nullptr, 16));
    // The pattern takes each 0x pair in the whole source, so a byte too many or too few shows up
    // against the declared size.
    EXPECT_EQ(std::to_string(bytes.size()), size[1].str());
    EXPECT_EQ(bytes.size() % 1024, 0u);
    files::writeFile(dir / "copy.db", bytes);
    platform::Database db;
    db.open((dir / "copy.db").string(), platform::Database::Mode::ReadOnly, kKey);
    platform::Statement s(db);
    s.setText("SELECT dv_version FROM dv_version WHERE dv_id = 1");
    s.execute();
    // The INSERT gives only dv_id, so the 1 comes from the column's default: both statements of
    // the schema ran.
    EXPECT_EQ(s.rows().at(0)["dv_version"], platform::Value("1"));
}

TEST_F(TemplateTool, FailsWithoutWritingOnBadInput) {
    files::writeFile(dir / "broken.sql", "CREATE TABLE (");
    EXPECT_NE(runTool((dir / "broken.sql").string(), kKeyHex, "tiny_db"), 0);
    EXPECT_NE(runTool((dir / "missing.sql").string(), kKeyHex, "tiny_db"), 0);
    EXPECT_NE(runTool((dir / "schema.sql").string(), "0011", "tiny_db"), 0);
    EXPECT_NE(runTool((dir / "schema.sql").string(), kKeyHex, "not-an-identifier"), 0);
    // Only the inputs are left: none of the four failures leaves an out.cpp behind, and
    // missing.sql was never made.
    EXPECT_EQ(files::list(dir.path()), (std::vector<std::string>{"broken.sql", "schema.sql"}));
}

}  // namespace
