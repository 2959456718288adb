#include "classes/connectors/ConnecterTest.h"

#include "common/ValueConvert.h"

namespace corelib {

namespace convert = common::convert;

namespace {
// The order counts: this list names the placeholders of the insert and also the slots that
// insertTests fills by position. status is left out, so a new row gets the column's default.
const std::vector<std::string> kColumns = {"tst_id",        "tst_code",      "tst_title",      "tst_is_final",
                                           "tst_location",  "tst_pass_mark", "tst_full_mark",  "crs_id",
                                           "tst_time_limit", "tst_allow_reanswer", "tst_allow_skip"};
}  // namespace

bool ConnecterTest::clearTests() {
    return change([&] { execute("DELETE FROM sr_tests"); });
}

bool ConnecterTest::clearTestsByCourseId(int32_t crs_id) {
    return change([&] { execute("DELETE FROM sr_tests WHERE crs_id = :crs_id", {{"crs_id", crs_id}}); });
}

bool ConnecterTest::insertTests(const std::vector<Test>& tests, int32_t crs_id) {
    return change([&] {
        executeRows(insertText("INSERT", "sr_tests", kColumns), kColumns, tests.size(),
                    [&](size_t i, std::vector<platform::Value>& v) {
                        const Test& t = tests[i];
                        // These follow the order of kColumns; the eighth value is the course given
                        // by the caller, not one taken from the test.
                        setValues(v, t.tst_id(), t.tst_code(), t.tst_title(), t.tst_is_final(), t.tst_location(),
                                  t.tst_pass_mark(), t.tst_full_mark(), crs_id, t.tst_time_limit(),
                                  t.tst_allow_reanswer(), t.tst_allow_skip());
                    });
    });
}

std::vector<Test> ConnecterTest::getTests(int32_t crs_id) {
    auto r = query(
        "SELECT tst_id, tst_code, tst_title, tst_is_final, tst_location, tst_pass_mark, tst_full_mark, "
        "tst_time_limit, tst_allow_reanswer, tst_allow_skip, status FROM sr_tests WHERE crs_id = :crs_id",
        {{"crs_id", crs_id}});
    return records<Test>(r, [](const platform::Row& row) {
        // crs_id is not read back, since the filter has fixed it for the whole list.
        return Test(convert::toInt(row["tst_id"]), convert::toFieldText(row["tst_code"]),
                    convert::toFieldText(row["tst_title"]), convert::toInt(row["tst_is_final"]),
                    convert::toInt(row["tst_location"]), convert::toNumber(row["tst_pass_mark"]),
                    convert::toNumber(row["tst_full_mark"]), convert::toNumber(row["tst_time_limit"]),
                    convert::toFlag(row["tst_allow_reanswer"]), convert::toFlag(row["tst_allow_skip"]),
                    convert::toInt(row["status"]));
    });
}

bool ConnecterTest::updateTestLoadCompleted(int32_t tst_id) {
    return change([&] { execute("UPDATE sr_tests SET status = 1 WHERE tst_id = :tst_id", {{"tst_id", tst_id}}); });
}

}  // namespace corelib
