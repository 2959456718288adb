// One course of the core library's own catalogue (table sr_courses).
//
// Observable: each setter that changes a field tells the record's listeners
// the field's name with the old and the new value (a date-time field reports
// its name only). Fields are read through the getters of the same name.
//
// expiry_date is a point in time in milliseconds since 1970-01-01 UTC, or
// none. ucm_time_string() and ucm_time_received_string() show the durations
// ucm_time and ucm_time_received (seconds) as hours and minutes, "HH:NN":
// whole hours, then the whole minutes of the remainder below one hour, each
// with a leading zero below 10 (hours of 100 or more with all their digits),
// a negative part as 0, seconds not shown (3725 seconds are "01:02").
//
// The three shared date formatters are for every caller that shows a date of
// the core library: DATE_COMMON_FORMATTER "YYYY/MM/DD HH:NN:SS" (local time,
// the hour counted from 1 to 24), DATE_DISPLAY_FORMATTER "DD/MM/YYYY" and
// DATE_FILENAME_FORMATTER "YYYY-MM-DD" (see platform/DateFormatter.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "common/Observable.h"
#include "platform/DateFormatter.h"

namespace corelib {

class Course : public common::Observable {
public:
    static inline const platform::DateFormatter DATE_COMMON_FORMATTER{"YYYY/MM/DD HH:NN:SS"};
    static inline const platform::DateFormatter DATE_DISPLAY_FORMATTER{"DD/MM/YYYY"};
    static inline const platform::DateFormatter DATE_FILENAME_FORMATTER{"YYYY-MM-DD"};

    Course() = default;
    Course(int32_t crs_id, std::string crs_code, std::string crs_title, std::optional<double> expiry_date,
           std::string sbj_code, int32_t crs_active_package, double ucm_time = 0, double ucm_time_received = 0)
        : crs_id_(crs_id),
          crs_code_(std::move(crs_code)),
          crs_title_(std::move(crs_title)),
          expiry_date_(expiry_date),
          sbj_code_(std::move(sbj_code)),
          crs_active_package_(crs_active_package),
          ucm_time_(ucm_time),
          ucm_time_received_(ucm_time_received) {}

    int32_t crs_pack_id() const { return crs_pack_id_; }
    const std::string& crs_pack_code() const { return crs_pack_code_; }
    const std::string& crs_pack_title() const { return crs_pack_title_; }
    int32_t crs_id() const { return crs_id_; }
    const std::string& crs_code() const { return crs_code_; }
    const std::string& crs_title() const { return crs_title_; }
    const std::optional<double>& expiry_date() const { return expiry_date_; }
    const std::string& sbj_code() const { return sbj_code_; }
    int32_t crs_active_package() const { return crs_active_package_; }
    double ucm_time() const { return ucm_time_; }
    double ucm_time_received() const { return ucm_time_received_; }
    int32_t countLesson() const { return countLesson_; }
    int32_t countCantrel() const { return countCantrel_; }
    int32_t crs_vdo_reactivation_allowance() const { return crs_vdo_reactivation_allowance_; }
    int32_t crs_velmor_expire_day() const { return crs_velmor_expire_day_; }
    const std::string& kor_ct_code() const { return kor_ct_code_; }

    void set_crs_pack_id(int32_t v) { change("crs_pack_id", crs_pack_id_, v); }
    void set_crs_pack_code(std::string v) { change("crs_pack_code", crs_pack_code_, std::move(v)); }
    void set_crs_pack_title(std::string v) { change("crs_pack_title", crs_pack_title_, std::move(v)); }
    void set_crs_id(int32_t v) { change("crs_id", crs_id_, v); }
    void set_crs_code(std::string v) { change("crs_code", crs_code_, std::move(v)); }
    void set_crs_title(std::string v) { change("crs_title", crs_title_, std::move(v)); }
    void set_expiry_date(std::optional<double> v) { change("expiry_date", expiry_date_, v); }
    void set_sbj_code(std::string v) { change("sbj_code", sbj_code_, std::move(v)); }
    void set_crs_active_package(int32_t v) { change("crs_active_package", crs_active_package_, v); }
    void set_ucm_time(double v) { change("ucm_time", ucm_time_, v); }
    void set_ucm_time_received(double v) { change("ucm_time_received", ucm_time_received_, v); }
    void set_countLesson(int32_t v) { change("countLesson", countLesson_, v); }
    void set_countCantrel(int32_t v) { change("countCantrel", countCantrel_, v); }
    void set_crs_vdo_reactivation_allowance(int32_t v) {
        change("crs_vdo_reactivation_allowance", crs_vdo_reactivation_allowance_, v);
    }
    void set_crs_velmor_expire_day(int32_t v) { change("crs_velmor_expire_day", crs_velmor_expire_day_, v); }
    void set_kor_ct_code(std::string v) { change("kor_ct_code", kor_ct_code_, std::move(v)); }

    std::string ucm_time_string() const { return hoursAndMinutes(ucm_time_); }
    std::string ucm_time_received_string() const { return hoursAndMinutes(ucm_time_received_); }

    // A duration in seconds as "HH:NN" (see above).
    static std::string hoursAndMinutes(double seconds);

private:
    int32_t crs_pack_id_ = 0;
    std::string crs_pack_code_;
    std::string crs_pack_title_;
    int32_t crs_id_ = 0;
    std::string crs_code_;
    std::string crs_title_;
    std::optional<double> expiry_date_;
    std::string sbj_code_;
    int32_t crs_active_package_ = 0;
    double ucm_time_ = 0;
    double ucm_time_received_ = 0;
    int32_t countLesson_ = 0;
    int32_t countCantrel_ = 0;
    int32_t crs_vdo_reactivation_allowance_ = -1;
    int32_t crs_velmor_expire_day_ = -1;
    std::string kor_ct_code_;
};

}  // namespace corelib
