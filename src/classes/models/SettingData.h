// One key-value pair of the core database's settings table.
//
// value is kept as text: a text is stored unchanged and a number in its
// decimal text form, so a reader that expects a number parses the text it
// gets back. An integer (of any integer type, or a floating-point number with
// no fraction) is written exactly, in plain decimal digits
// ("9007199254740993", "1000000000000000", "-0"); another floating-point
// number in the shortest text that reads back as the same number
// ("1700000000123.5", "0.1"). A number that is not finite (NaN, an infinity)
// has no decimal form: the pair is not storable, and the set operations
// refuse it (false, nothing stored).
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

namespace corelib {

struct SettingData {
    std::string key;
    std::string value;
    // False for a pair made from a number that is not finite.
    bool storable = true;

    SettingData() = default;
    SettingData(std::string key_, std::string value_) : key(std::move(key_)), value(std::move(value_)) {}
    SettingData(std::string key_, const char* value_) : key(std::move(key_)), value(value_ ? value_ : "") {}
    template <class Number, class = std::enable_if_t<std::is_arithmetic_v<Number> && !std::is_same_v<Number, bool>>>
    SettingData(std::string key_, Number number) : key(std::move(key_)) {
        if constexpr (std::is_integral_v<Number>) {
            value = std::to_string(number);
        } else {
            storable = decimalText(static_cast<double>(number), value);
        }
    }

    // The decimal text of a finite number into text; false (text left as it
    // was) for one that is not finite.
    static bool decimalText(double number, std::string& text);

    bool operator==(const SettingData&) const = default;
};

}  // namespace corelib
