// The creation times of uploaded practice records as ivra-server reads them
// for its statistics: the forms a client may send, and what is not a time.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "ResultStatistics.h"

namespace {

using ivraserver::ResultStatistics;
using nlohmann::json;

TEST(PracticeRecordTime, EveryFormOfCreationTime) {
    const std::time_t t = 1718000000;  // 2024-06-10T06:13:20Z
    const std::vector<std::pair<json, std::optional<std::time_t>>> cases = {
        {json(t), t},
        {json(t * 1000LL), t},
        {json(1718000000.9), t},
        {json("1718000000"), t},
        {json("1718000000000"), t},
        {json("2024-06-10T06:13:20Z"), t},
        {json("2024-06-10T06:13:20.250Z"), t},
        {json("2024-06-10 06:13:20"), t},
        {json("2024-06-10T13:13:20+07:00"), t},
        {json("2024-06-10T01:13:20-0500"), t},
        {json("2024-06-10T06:13"), t - 20},
        {json("2024-06-10"), t - (6 * 3600 + 13 * 60 + 20)},
        {json("1999-12-31T23:59:59Z"), 946684799},
        {json("yesterday"), std::nullopt},
        {json("2024-13-01"), std::nullopt},
        {json("2024-06-10Tnoon"), std::nullopt},
        {json(-5), std::nullopt},
        {json(), std::nullopt},
        {json::array(), std::nullopt},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(ResultStatistics::createdTime(value), expected) << value;
}

}  // namespace
