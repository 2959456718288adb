// The content item record: its defaults, and how it is built from a table
// row or a server object with the conversion rules of every record.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "ivracore/classes/IvraManager.h"
#include "ivracore/models/IvraModel.h"
#include "support/AppDatabaseFixture.h"

namespace {

using ivracore::IvraModel;
using nlohmann::json;

TEST(ContentRecord, BuiltWithoutDataHoldsTheDefaults) {
    const IvraModel m;
    EXPECT_EQ(m.mc_id, 0);
    EXPECT_EQ(m.mc_title, "");
    EXPECT_EQ(m.mc_subtitle_ivra_filename, "");
    EXPECT_EQ(m.mc_status, 0);
    EXPECT_EQ(m.mc_language, 1);
    EXPECT_EQ(m.mc_external_link_open_behaviour, 0);
    EXPECT_FALSE(m.mc_lesson_show);
    EXPECT_FALSE(m.mc_video_redownload);
    // A server object without any key converts every field as absent: texts
    // become "null" there, so the empty record and json({}) differ only in texts.
    const IvraModel fromEmpty(json::object());
    EXPECT_EQ(fromEmpty.mc_title, "null");
    EXPECT_EQ(fromEmpty.mc_language, 0);
}

TEST(ContentRecord, HasSeventyFourFieldsAndSeventyThreeColumns) {
    const auto& fields = IvraModel::fieldNames();
    const auto& columns = IvraModel::columnNames();
    EXPECT_EQ(fields.size(), 74u);
    EXPECT_EQ(std::set<std::string>(fields.begin(), fields.end()).size(), 74u);
    ASSERT_EQ(columns.size(), 73u);
    EXPECT_EQ(std::count(columns.begin(), columns.end(), "mc_type"), 0);
    EXPECT_EQ(fields.front(), "mc_id");
    EXPECT_EQ(fields.back(), "mc_expiry_date");
}

TEST(ContentRecord, ConvertsServerValuesByTheFieldType) {
    struct Case {
        const char* what;
        json value;
        int32_t asInt;
        bool asFlag;
        std::string asText;
    } cases[] = {
        {"integer", 42, 42, true, "42"},
        {"fraction dropped", 7.9, 7, true, "7.9"},
        {"negative fraction", -7.9, -7, true, "-7.9"},
        {"2^31 wraps", 2147483648LL, INT32_MIN, true, "2147483648"},
        {"2^32 + 5 wraps", 4294967301LL, 5, true, "4294967301"},
        {"numeric text", "12", 12, true, "12"},
        {"text that is no number", "abc", 0, true, "abc"},
        {"empty text", "", 0, false, ""},
        {"zero", 0, 0, false, "0"},
        {"false", false, 0, false, "false"},
        {"true", true, 1, true, "true"},
        {"null", nullptr, 0, false, "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const IvraModel m(json{{"mc_modified", c.value}, {"mc_test_show", c.value}, {"mc_external_link", c.value}});
        EXPECT_EQ(m.mc_modified, c.asInt);
        EXPECT_EQ(m.mc_test_show, c.asFlag);
        EXPECT_EQ(m.mc_external_link, c.asText);
    }
}

TEST(ContentRecord, ReadsOnlyItsOwnKeys) {
    const IvraModel m(json{{"mc_id", 3}, {"mc_type", 9}, {"crs_id", 77}});
    EXPECT_EQ(m.mc_id, 3);
    EXPECT_EQ(m.mc_type, 9);  // a server object may carry it; a table row never does
    EXPECT_EQ(IvraModel(json::array()).mc_id, 0);
}

// Rows of the real table, written the way the content save writes them.
class ContentRecordFromRow : public testing_support::AppDatabaseFixture {};

TEST_F(ContentRecordFromRow, ReadsTheStoredRowWithTheTableDefaults) {
    execSql(
        "INSERT INTO sr_zindra_contents (mc_id, mc_title, mc_modified, mc_status, mc_video_filename,"
        " mc_subtitle_lesson_filename, mc_lesson_show, mc_reading_show, mc_video_redownload)"
        " VALUES (5, 'Greetings', 2147483648, 2, 'v.mp4', NULL, 1, 0, 1)");
    ivracore::IvraManager manager;
    const IvraModel m = manager.getIvraById(5);
    EXPECT_EQ(m.mc_id, 5);
    EXPECT_EQ(m.mc_title, "Greetings");
    EXPECT_EQ(m.mc_modified, INT32_MIN);
    EXPECT_EQ(m.mc_status, 2);
    EXPECT_EQ(m.mc_video_filename, "v.mp4");
    EXPECT_EQ(m.mc_subtitle_lesson_filename, "null");
    EXPECT_FALSE(IvraModel::hasFile(m.mc_subtitle_lesson_filename));
    EXPECT_TRUE(m.mc_lesson_show);
    EXPECT_FALSE(m.mc_reading_show);
    EXPECT_TRUE(m.mc_video_redownload);
    EXPECT_EQ(m.mc_language, 1);                      // column default
    EXPECT_EQ(m.mc_external_link_open_behaviour, 1);  // column default, unlike the empty record
    EXPECT_TRUE(m.mc_listen_show);                    // column default 1
    EXPECT_EQ(m.mc_type, 0);                          // no column feeds it
    EXPECT_EQ(m.mc_description, "null");
}

TEST_F(ContentRecordFromRow, AnItemThatIsNotStoredGivesTheEmptyRecord) {
    ivracore::IvraManager manager;
    EXPECT_EQ(manager.getIvraById(404), IvraModel());
}

}  // namespace
