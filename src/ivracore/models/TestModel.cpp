/*
 * Builds a TestModel from a database row or a JSON object through one shared reader template. Each
 * source constructor hands the reader a lambda that fetches a value by column name and wraps it in
 * a small adaptor; the reader converts the values and calls the constructor that takes the fields
 * one by one. The column names are thus written twice, in the reader and in the name list, and
 * both must follow the declared field order.
 */
#include "ivracore/models/TestModel.h"

#include <utility>

#include "common/ValueConvert.h"

namespace ivracore {

namespace {

// Reads every field from a source whose values the conversion module knows
// (a database row or a JSON object).
template <class Get>
TestModel read(Get get) {
    // Null is tested before the conversion, so a null column gives an empty string whatever text
    // the conversion has for null.
    auto text = [&](const char* c) {
        const auto& v = get(c);
        return v.isNullLike() ? std::string() : common::convert::toText(v.value);
    };
    // No null test here, unlike for texts: null goes straight to the conversion, which must give
    // 0, or false for a flag.
    auto integer = [&](const char* c) { return common::convert::toInt(get(c).value); };
    auto number = [&](const char* c) { return common::convert::toNumber(get(c).value); };
    auto flag = [&](const char* c) { return common::convert::toFlag(get(c).value); };
    // The arguments are matched by position alone. Neighbours often share a type, so two swapped
    // columns would still compile and fill the wrong fields.
    return TestModel(integer("tst_id"), text("tst_code"), text("tst_title"), text("tst_description"),
                     text("tst_start_message"), text("tst_end_message"), text("tst_remark"),
                     number("tst_start_datetime"), number("tst_end_datetime"), flag("tst_question_random"),
                     number("tst_time_limit"), flag("tst_allow_reanswer"), flag("tst_allow_skip"),
                     flag("tst_is_final"), flag("tst_is_midterm"), flag("tst_show_answer"), flag("tst_show_grade"),
                     flag("tst_show_ans_pass"), number("tst_full_mark"), number("tst_pass_mark"),
                     flag("tst_positive_mark"), flag("tst_negative_mark"), flag("tst_is_negative"),
                     number("tst_modified"), integer("tst_status"), text("tst_thumbnail"));
}

// Holds a reference, not a copy, so the fetched value must outlive the adaptor.
struct RowValue {
    const platform::Value& value;
    bool isNullLike() const { return value.isNull(); }
};

// Has the same member names as the row adaptor, which is what lets the reader template take
// either.
struct JsonValue {
    const nlohmann::json& value;
    bool isNullLike() const { return value.is_null(); }
};

}  // namespace

// Parameters carry the names of the fields: in each initializer the outer name is the field, the
// inner one the parameter. The strings are moved from, so code added to the body would see emptied
// parameters.
TestModel::TestModel(int32_t tst_id, std::string tst_code, std::string tst_title, std::string tst_description,
                     std::string tst_start_message, std::string tst_end_message, std::string tst_remark,
                     double tst_start_datetime, double tst_end_datetime, bool tst_question_random,
                     double tst_time_limit, bool tst_allow_reanswer, bool tst_allow_skip, bool tst_is_final,
                     bool tst_is_midterm, bool tst_show_answer, bool tst_show_grade, bool tst_show_ans_pass,
                     double tst_full_mark, double tst_pass_mark, bool tst_positive_mark, bool tst_negative_mark,
                     bool tst_is_negative, double tst_modified, int32_t tst_status, std::string tst_thumbnail)
    : tst_id(tst_id),
      tst_code(std::move(tst_code)),
      tst_title(std::move(tst_title)),
      tst_description(std::move(tst_description)),
      tst_start_message(std::move(tst_start_message)),
      tst_end_message(std::move(tst_end_message)),
      tst_remark(std::move(tst_remark)),
      tst_start_datetime(tst_start_datetime),
      tst_end_datetime(tst_end_datetime),
      tst_question_random(tst_question_random),
      tst_time_limit(tst_time_limit),
      tst_allow_reanswer(tst_allow_reanswer),
      tst_allow_skip(tst_allow_skip),
      tst_is_final(tst_is_final),
      tst_is_midterm(tst_is_midterm),
      tst_show_answer(tst_show_answer),
      tst_show_grade(tst_show_grade),
      tst_show_ans_pass(tst_show_ans_pass),
      tst_full_mark(tst_full_mark),
      tst_pass_mark(tst_pass_mark),
      tst_positive_mark(tst_positive_mark),
      tst_negative_mark(tst_negative_mark),
      tst_is_negative(tst_is_negative),
      tst_modified(tst_modified),
      tst_status(tst_status),
      tst_thumbnail(std::move(tst_thumbnail)) {}

// The lambda borrows the row only while the reader runs; the finished model owns its texts.
TestModel::TestModel(const platform::Row& row) : TestModel(read([&](const char* c) { return RowValue{row[c]}; })) {}

TestModel::TestModel(const nlohmann::json& data)
    : TestModel(read([&](const char* c) { return JsonValue{common::convert::member(data, c)}; })) {}

// Built once, on the first call, so the returned reference stays valid for later callers.
const std::vector<std::string>& TestModel::columnNames() {
    static const std::vector<std::string> names{
        "tst_id",           "tst_code",          "tst_title",         "tst_description",     "tst_start_message",
        "tst_end_message",  "tst_remark",        "tst_start_datetime", "tst_end_datetime",   "tst_question_random",
        "tst_time_limit",   "tst_allow_reanswer", "tst_allow_skip",   "tst_is_final",        "tst_is_midterm",
        "tst_show_answer",  "tst_show_grade",    "tst_show_ans_pass", "tst_full_mark",       "tst_pass_mark",
        "tst_positive_mark", "tst_negative_mark", "tst_is_negative",  "tst_modified",        "tst_status",
        "tst_thumbnail"};
    return names;
}

}  // namespace ivracore
