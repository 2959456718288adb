// KorState: a state (province) record that a user record can carry
// (schoolState). No sign-in fills it; it is an observable record whose
// constructor takes every field in the order below.
//
// Date-times are milliseconds since 1970-01-01 UTC, absent by default. The
// two pattern constants are those of the records' date texts: the common
// form with time and the display form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "classes/models/Course.h"
#include "common/Observable.h"
#include "platform/DateFormatter.h"

namespace corelib {

class KorState : public common::Observable {
public:
    // The shared formatters of the records (Course holds them).
    static inline const platform::DateFormatter& DATE_COMMON_FORMATTER = Course::DATE_COMMON_FORMATTER;
    static inline const platform::DateFormatter& DATE_DISPLAY_FORMATTER = Course::DATE_DISPLAY_FORMATTER;

    KorState() = default;
    explicit KorState(int32_t stte_no, std::string stte_code = {}, std::string stte_name1 = {},
                      std::string stte_name2 = {}, std::optional<double> stte_start_date = std::nullopt,
                      double stte_target = 0, bool stte_flag = false, std::string stte_ref = {},
                      bool stte_status = false, std::string stte_userdefine1 = {}, std::string stte_userdefine2 = {},
                      std::string stte_userdefine3 = {}, bool stte_userdefine4 = false, double stte_userdefine5 = 0,
                      double stte_userdefine6 = 0, int32_t stte_userdefine7 = 0, int32_t stte_userdefine8 = 0,
                      std::optional<double> stte_userdefine9 = std::nullopt,
                      std::optional<double> stte_userdefine10 = std::nullopt, std::string stte_sorting = {},
                      bool stte_sys_delete_flag = false, int32_t stte_leaddays = 0);

    bool operator==(const KorState&) const = default;

    IVRA_OBSERVABLE_FIELD(int32_t, stte_no)
    IVRA_OBSERVABLE_FIELD(std::string, stte_code)
    IVRA_OBSERVABLE_FIELD(std::string, stte_name1)
    IVRA_OBSERVABLE_FIELD(std::string, stte_name2)
    IVRA_OBSERVABLE_FIELD(std::optional<double>, stte_start_date)
    IVRA_OBSERVABLE_FIELD(double, stte_target)
    IVRA_OBSERVABLE_FIELD(bool, stte_flag)
    IVRA_OBSERVABLE_FIELD(std::string, stte_ref)
    IVRA_OBSERVABLE_FIELD(bool, stte_status)
    IVRA_OBSERVABLE_FIELD(std::string, stte_userdefine1)
    IVRA_OBSERVABLE_FIELD(std::string, stte_userdefine2)
    IVRA_OBSERVABLE_FIELD(std::string, stte_userdefine3)
    IVRA_OBSERVABLE_FIELD(bool, stte_userdefine4)
    IVRA_OBSERVABLE_FIELD(double, stte_userdefine5)
    IVRA_OBSERVABLE_FIELD(double, stte_userdefine6)
    IVRA_OBSERVABLE_FIELD(int32_t, stte_userdefine7)
    IVRA_OBSERVABLE_FIELD(int32_t, stte_userdefine8)
    IVRA_OBSERVABLE_FIELD(std::optional<double>, stte_userdefine9)
    IVRA_OBSERVABLE_FIELD(std::optional<double>, stte_userdefine10)
    IVRA_OBSERVABLE_FIELD(std::string, stte_sorting)
    IVRA_OBSERVABLE_FIELD(bool, stte_sys_delete_flag)
    IVRA_OBSERVABLE_FIELD(int32_t, stte_leaddays)
};

}  // namespace corelib
