// One key-value pair of the core database's settings table.
//
// value is kept as text: a text is stored unchanged and a number in its
// decimal text form (the shortest that reads back as the same number), so
// a reader that expects a number parses the text it gets back.
#pragma once

#include <string>
#include <type_traits>
#include <utility>

#include "common/ValueConvert.h"

namespace corelib {

struct SettingData {
    std::string key;
    std::string value;

    SettingData() = default;
    SettingData(std::string key_, std::string value_) : key(std::move(key_)), value(std::move(value_)) {}
    SettingData(std::string key_, const char* value_) : key(std::move(key_)), value(value_ ? value_ : "") {}
    template <class Number, class = std::enable_if_t<std::is_arithmetic_v<Number> && !std::is_same_v<Number, bool>>>
    SettingData(std::string key_, Number number)
        : key(std::move(key_)), value(common::convert::toText(platform::Value(static_cast<double>(number)))) {}

    bool operator==(const SettingData&) const = default;
};

}  // namespace corelib
