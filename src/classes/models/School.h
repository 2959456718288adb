// School: a school record that a user record can carry. No sign-in fills
// it; it is an observable record whose constructor takes every field in the
// order below. Date-times are milliseconds since 1970-01-01 UTC, absent by
// default.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/Observable.h"

namespace corelib {

class School : public common::Observable {
public:
    // Needed beside the constructor below, which has no default for school_no and so can't make an
    // empty record.
    School() = default;
    // Every parameter after school_no has a default, so School(5) is a valid call; explicit stops
    // a plain number from turning into a School unnoticed. To set a late parameter, a caller must
    // also spell out all those before it.
    explicit School(int32_t school_no, std::string school_code = {}, std::string school_name1 = {},
                    std::string school_name2 = {}, bool school_flag = false, bool school_status = false,
                    int32_t school_nature1 = 0, int32_t school_nature2 = 0, int32_t school_nature3 = 0,
                    int32_t school_nature4 = 0, int32_t school_nature5 = 0, std::string school_userdefine1 = {},
                    std::string school_userdefine2 = {}, std::string school_userdefine3 = {},
                    bool school_userdefine4 = false, double school_userdefine5 = 0, double school_userdefine6 = 0,
                    int32_t school_userdefine7 = 0, int32_t school_userdefine8 = 0,
                    std::optional<double> school_userdefine9 = std::nullopt,
                    std::optional<double> school_userdefine10 = std::nullopt, std::string school_sorting = {},
                    int32_t school_sys_last_mod_date = 0, int32_t school_sys_last_mod_user = 0,
                    bool school_sys_delete_flag = false);

    // The defaulted comparison covers the Observable base and then every field in declaration
    // order, so a new field takes part without a change here. Two absent optional values count as
    // equal, while an absent one differs from a present 0.
    bool operator==(const School&) const = default;

    // Each macro line supplies the member with a trailing underscore that the constructor
    // initializes, such as school_no_. The order of these lines is also the order of
    // initialization and comparison.
    IVRA_OBSERVABLE_FIELD(int32_t, school_no)
    IVRA_OBSERVABLE_FIELD(std::string, school_code)
    IVRA_OBSERVABLE_FIELD(std::string, school_name1)
    IVRA_OBSERVABLE_FIELD(std::string, school_name2)
    IVRA_OBSERVABLE_FIELD(bool, school_flag)
    IVRA_OBSERVABLE_FIELD(bool, school_status)
    IVRA_OBSERVABLE_FIELD(int32_t, school_nature1)
    IVRA_OBSERVABLE_FIELD(int32_t, school_nature2)
    IVRA_OBSERVABLE_FIELD(int32_t, school_nature3)
    IVRA_OBSERVABLE_FIELD(int32_t, school_nature4)
    IVRA_OBSERVABLE_FIELD(int32_t, school_nature5)
    IVRA_OBSERVABLE_FIELD(std::string, school_userdefine1)
    IVRA_OBSERVABLE_FIELD(std::string, school_userdefine2)
    IVRA_OBSERVABLE_FIELD(std::string, school_userdefine3)
    IVRA_OBSERVABLE_FIELD(bool, school_userdefine4)
    IVRA_OBSERVABLE_FIELD(double, school_userdefine5)
    IVRA_OBSERVABLE_FIELD(double, school_userdefine6)
    IVRA_OBSERVABLE_FIELD(int32_t, school_userdefine7)
    IVRA_OBSERVABLE_FIELD(int32_t, school_userdefine8)
    IVRA_OBSERVABLE_FIELD(std::optional<double>, school_userdefine9)
    IVRA_OBSERVABLE_FIELD(std::optional<double>, school_userdefine10)
    IVRA_OBSERVABLE_FIELD(std::string, school_sorting)
    IVRA_OBSERVABLE_FIELD(int32_t, school_sys_last_mod_date)
    IVRA_OBSERVABLE_FIELD(int32_t, school_sys_last_mod_user)
    IVRA_OBSERVABLE_FIELD(bool, school_sys_delete_flag)
};

}  // namespace corelib
