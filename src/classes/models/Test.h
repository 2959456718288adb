// One test of a course in the core library's test list (table sr_tests),
// apart from the application's own tests.
//
// Observable like Course: each setter that changes a field tells the
// listeners its name with the old and the new value. The constructor takes
// all eleven fields in order. The record has no course field: the course is
// given to ConnecterTest. status is 1 once the test's content has been
// loaded completely, else 0.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "common/Observable.h"

namespace corelib {

class Test : public common::Observable {
public:
    Test() = default;
    Test(int32_t tst_id, std::string tst_code, std::string tst_title, int32_t tst_is_final, int32_t tst_location,
         double tst_pass_mark, double tst_full_mark, double tst_time_limit, bool tst_allow_reanswer,
         bool tst_allow_skip, int32_t status)
        : tst_id_(tst_id),
          tst_code_(std::move(tst_code)),
          tst_title_(std::move(tst_title)),
          tst_is_final_(tst_is_final),
          tst_location_(tst_location),
          tst_pass_mark_(tst_pass_mark),
          tst_full_mark_(tst_full_mark),
          tst_time_limit_(tst_time_limit),
          tst_allow_reanswer_(tst_allow_reanswer),
          tst_allow_skip_(tst_allow_skip),
          status_(status) {}

    int32_t tst_id() const { return tst_id_; }
    const std::string& tst_code() const { return tst_code_; }
    const std::string& tst_title() const { return tst_title_; }
    int32_t tst_is_final() const { return tst_is_final_; }
    int32_t tst_location() const { return tst_location_; }
    double tst_pass_mark() const { return tst_pass_mark_; }
    double tst_full_mark() const { return tst_full_mark_; }
    double tst_time_limit() const { return tst_time_limit_; }
    bool tst_allow_reanswer() const { return tst_allow_reanswer_; }
    bool tst_allow_skip() const { return tst_allow_skip_; }
    int32_t status() const { return status_; }

    void set_tst_id(int32_t v) { change("tst_id", tst_id_, v); }
    void set_tst_code(std::string v) { change("tst_code", tst_code_, std::move(v)); }
    void set_tst_title(std::string v) { change("tst_title", tst_title_, std::move(v)); }
    void set_tst_is_final(int32_t v) { change("tst_is_final", tst_is_final_, v); }
    void set_tst_location(int32_t v) { change("tst_location", tst_location_, v); }
    void set_tst_pass_mark(double v) { change("tst_pass_mark", tst_pass_mark_, v); }
    void set_tst_full_mark(double v) { change("tst_full_mark", tst_full_mark_, v); }
    void set_tst_time_limit(double v) { change("tst_time_limit", tst_time_limit_, v); }
    void set_tst_allow_reanswer(bool v) { change("tst_allow_reanswer", tst_allow_reanswer_, v); }
    void set_tst_allow_skip(bool v) { change("tst_allow_skip", tst_allow_skip_, v); }
    void set_status(int32_t v) { change("status", status_, v); }

private:
    int32_t tst_id_ = 0;
    std::string tst_code_;
    std::string tst_title_;
    int32_t tst_is_final_ = 0;
    int32_t tst_location_ = 0;
    double tst_pass_mark_ = 0;
    double tst_full_mark_ = 0;
    double tst_time_limit_ = 0;
    bool tst_allow_reanswer_ = true;
    bool tst_allow_skip_ = true;
    int32_t status_ = 0;
};

}  // namespace corelib
