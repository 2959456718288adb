// TestModel: one test of the catalogue, mirroring one row of sr_tests.
//
// A plain value with public fields in the order of the table's columns.
// Built without data, texts are empty, numbers 0 and flags false. Built from
// a database row (or a server object keyed by the column names), each field
// is read from the column of the same name through the conversion module:
// integers with the fraction dropped and wrapped to 32 bits, numbers as
// doubles, flags by truth value; a NULL (or absent) column gives the type's
// empty value, also for texts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Database.h"

namespace ivracore {

struct TestModel {
    int32_t tst_id = 0;
    std::string tst_code;
    std::string tst_title;
    std::string tst_description;
    std::string tst_start_message;
    std::string tst_end_message;
    std::string tst_remark;
    double tst_start_datetime = 0;
    double tst_end_datetime = 0;
    bool tst_question_random = false;
    double tst_time_limit = 0;
    bool tst_allow_reanswer = false;
    bool tst_allow_skip = false;
    bool tst_is_final = false;
    bool tst_is_midterm = false;
    bool tst_show_answer = false;
    bool tst_show_grade = false;
    bool tst_show_ans_pass = false;
    double tst_full_mark = 0;
    double tst_pass_mark = 0;
    bool tst_positive_mark = false;
    bool tst_negative_mark = false;
    bool tst_is_negative = false;
    double tst_modified = 0;
    int32_t tst_status = 0;  // 0 not downloaded, 1 downloaded, 2 changed on the server since stored
    std::string tst_thumbnail;

    TestModel() = default;
    TestModel(int32_t tst_id, std::string tst_code, std::string tst_title, std::string tst_description,
              std::string tst_start_message, std::string tst_end_message, std::string tst_remark,
              double tst_start_datetime, double tst_end_datetime, bool tst_question_random, double tst_time_limit,
              bool tst_allow_reanswer, bool tst_allow_skip, bool tst_is_final, bool tst_is_midterm,
              bool tst_show_answer, bool tst_show_grade, bool tst_show_ans_pass, double tst_full_mark,
              double tst_pass_mark, bool tst_positive_mark, bool tst_negative_mark, bool tst_is_negative,
              double tst_modified, int32_t tst_status, std::string tst_thumbnail);
    explicit TestModel(const platform::Row& row);
    explicit TestModel(const nlohmann::json& data);

    bool operator==(const TestModel&) const = default;

    // The 26 column names of sr_tests in declared order.
    static const std::vector<std::string>& columnNames();
};

}  // namespace ivracore
