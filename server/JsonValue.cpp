/*
 * Turns loosely typed JSON values and form texts into integers, numbers, flags and comparable
 * texts. Input that does not fit gives none, 0 or false instead of an exception. The text parser
 * is the base: the JSON overload of integer hands strings to it, and text calls that overload to
 * bring numbers into one form.
 */
#include "JsonValue.h"

#include <charconv>
#include <cmath>

namespace ivraserver {

std::optional<int64_t> JsonValue::integer(const std::string& text) {
    size_t begin = text.find_first_not_of(" \t");
    size_t end = text.find_last_not_of(" \t");
    if (begin == std::string::npos) return std::nullopt;
    const char* first = text.data() + begin;
    const char* last = text.data() + end + 1;
    // from_chars accepts a minus sign but no plus, so the plus is stepped over here.
    if (*first == '+') ++first;
    int64_t value = 0;
    const auto [ptr, ec] = std::from_chars(first, last, value);
    // The whole trimmed text must be used: "12x" leaves ptr short of last, and a value beyond 64
    // bits sets ec.
    if (ec != std::errc() || ptr != last) return std::nullopt;
    return value;
}

std::optional<int64_t> JsonValue::integer(const nlohmann::json& value) {
    if (value.is_number_integer()) return value.get<int64_t>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // The bound stays below 2^63 (about 9.22e18), beyond which the cast is undefined.
        if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 9.2e18) return static_cast<int64_t>(d);
        return std::nullopt;
    }
    if (value.is_string()) return integer(value.get<std::string>());
    return std::nullopt;
}

double JsonValue::number(const nlohmann::json& value) {
    if (value.is_number()) return value.get<double>();
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (value.is_string()) {
        const std::string& s = value.get_ref<const std::string&>();
        double d = 0;
        const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
        if (ec == std::errc() && ptr == s.data() + s.size() && std::isfinite(d)) return d;
    }
    return 0;
}

bool JsonValue::flag(const nlohmann::json& value) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) return value.get<double>() != 0;
    if (value.is_string()) {
        const std::string& s = value.get_ref<const std::string&>();
        return !s.empty() && s != "0" && s != "false";
    }
    return false;
}

std::string JsonValue::text(const nlohmann::json& value) {
    if (value.is_string()) return value.get<std::string>();
    // 7 and 7.0 both become "7", while 7.5 falls through to its JSON text.
    if (auto i = integer(value)) return std::to_string(*i);
    return value.dump();
}

}  // namespace ivraserver
