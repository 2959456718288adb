/*
 * Builds a class level record from its three values, moving both texts into place.
 */
#include "classes/models/ClassLevel.h"

#include <utility>

namespace corelib {

ClassLevel::ClassLevel(int32_t class_no, std::string class_code, std::string class_name)
    : class_no_(class_no), class_code_(std::move(class_code)), class_name_(std::move(class_name)) {}

}  // namespace corelib
