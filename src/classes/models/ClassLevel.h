// ClassLevel: a class level record that a user record can carry. No sign-in
// fills it; it is an observable record whose constructor takes every field in
// the order below.
#pragma once

#include <cstdint>
#include <string>

#include "common/Observable.h"

namespace corelib {

class ClassLevel : public common::Observable {
public:
    ClassLevel() = default;
    explicit ClassLevel(int32_t class_no, std::string class_code = {}, std::string class_name = {});

    bool operator==(const ClassLevel&) const = default;

    IVRA_OBSERVABLE_FIELD(int32_t, class_no)
    IVRA_OBSERVABLE_FIELD(std::string, class_code)
    IVRA_OBSERVABLE_FIELD(std::string, class_name)
};

}  // namespace corelib
