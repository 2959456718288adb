// Major: a study major record that a user record can carry. No sign-in
// fills it; it is an observable record whose constructor takes every field in
// the order below.
#pragma once

#include <cstdint>
#include <string>

#include "common/Observable.h"

namespace corelib {

class Major : public common::Observable {
public:
    Major() = default;
    explicit Major(int32_t rm_no, std::string rm_name1 = {}, std::string rm_name2 = {}, bool rm_flag = false,
                   std::string rm_sorting = {}, bool rm_sys_delete_flag = false);

    bool operator==(const Major&) const = default;

    IVRA_OBSERVABLE_FIELD(int32_t, rm_no)
    IVRA_OBSERVABLE_FIELD(std::string, rm_name1)
    IVRA_OBSERVABLE_FIELD(std::string, rm_name2)
    IVRA_OBSERVABLE_FIELD(bool, rm_flag)
    IVRA_OBSERVABLE_FIELD(std::string, rm_sorting)
    IVRA_OBSERVABLE_FIELD(bool, rm_sys_delete_flag)
};

}  // namespace corelib
