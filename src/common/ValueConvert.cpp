#include "common/ValueConvert.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace common::convert {

namespace {

// Reads a whole text as a number (leading and trailing blanks allowed).
bool parseNumber(const std::string& text, double& out) {
    const char* begin = text.c_str();
    while (*begin == ' ' || *begin == '\t' || *begin == '\n' || *begin == '\r') ++begin;
    if (*begin == '\0') return false;
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(begin, &end);
    if (end == begin) return false;
    while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r') ++end;
    if (*end != '\0') return false;
    out = v;
    return true;
}

const nlohmann::json& nullJson() {
    static const nlohmann::json n;
    return n;
}

}  // namespace

int32_t wrap32(double v) {
    if (!std::isfinite(v)) return 0;
    double t = std::trunc(v);
    double m = std::fmod(t, 4294967296.0);
    if (m < 0) m += 4294967296.0;
    auto u = static_cast<uint32_t>(m);
    return static_cast<int32_t>(u);
}

int32_t toInt(const std::string& text) {
    double v = 0;
    return parseNumber(text, v) ? wrap32(v) : 0;
}

int32_t toInt(const nlohmann::json& v) {
    if (v.is_number_integer()) {
        if (v.is_number_unsigned()) return static_cast<int32_t>(static_cast<uint32_t>(v.get<uint64_t>()));
        return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v.get<int64_t>())));
    }
    if (v.is_number_float()) return wrap32(v.get<double>());
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    if (v.is_string()) return toInt(v.get_ref<const std::string&>());
    return 0;
}

int32_t toInt(const platform::Value& v) {
    switch (v.type()) {
        case platform::Value::Type::Integer:
            return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v.integer())));
        case platform::Value::Type::Real: return wrap32(v.real());
        case platform::Value::Type::Text: return toInt(v.text());
        default: return 0;
    }
}

bool toFlag(const nlohmann::json& v) {
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) {
        double d = v.get<double>();
        return d != 0.0 && !std::isnan(d);
    }
    if (v.is_string()) return !v.get_ref<const std::string&>().empty();
    return !v.is_null() && !v.is_discarded();
}

bool toFlag(const platform::Value& v) {
    switch (v.type()) {
        case platform::Value::Type::Integer: return v.integer() != 0;
        case platform::Value::Type::Real: return v.real() != 0.0 && !std::isnan(v.real());
        case platform::Value::Type::Text: return !v.text().empty();
        case platform::Value::Type::Blob: return !v.blob().bytes.empty();
        default: return false;
    }
}

std::string toText(const nlohmann::json& v) {
    if (v.is_null()) return "null";
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number_float()) {
        double d = v.get<double>();
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e15) return std::to_string(static_cast<long long>(d));
    }
    return v.dump();
}

std::string toText(const platform::Value& v) {
    switch (v.type()) {
        case platform::Value::Type::Null: return "null";
        case platform::Value::Type::Integer: return std::to_string(v.integer());
        case platform::Value::Type::Real: return toText(nlohmann::json(v.real()));
        case platform::Value::Type::Text: return v.text();
        case platform::Value::Type::Blob: return v.blob().bytes;
    }
    return "null";
}

std::string toFieldText(const nlohmann::json& v) { return v.is_null() ? std::string() : toText(v); }

std::string toFieldText(const platform::Value& v) { return v.isNull() ? std::string() : toText(v); }

double toNumber(const nlohmann::json& v) {
    if (v.is_number()) return v.get<double>();
    if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
    if (v.is_string()) {
        double d = 0;
        return parseNumber(v.get_ref<const std::string&>(), d) ? d : 0.0;
    }
    return 0.0;
}

double toNumber(const platform::Value& v) {
    switch (v.type()) {
        case platform::Value::Type::Integer: return static_cast<double>(v.integer());
        case platform::Value::Type::Real: return v.real();
        case platform::Value::Type::Text: {
            double d = 0;
            return parseNumber(v.text(), d) ? d : 0.0;
        }
        default: return 0.0;
    }
}

std::optional<double> numberOf(const nlohmann::json& v) {
    if (v.is_number()) return v.get<double>();
    double d = 0;
    if (v.is_string() && parseNumber(v.get_ref<const std::string&>(), d)) return d;
    return std::nullopt;
}

bool codeIs(const nlohmann::json& code, int value) {
    const auto number = numberOf(code);
    return number && *number == value;
}

std::optional<int32_t> toId(const nlohmann::json& v) {
    const auto number = numberOf(v);
    if (!number) return std::nullopt;
    // An id is never wrapped: one outside the signed 32-bit range would
    // become another record's id.
    const double whole = std::trunc(*number);
    if (!(whole >= -2147483648.0 && whole <= 2147483647.0)) return std::nullopt;
    return static_cast<int32_t>(whole);
}

double toNumberOrNaN(const std::string& text) {
    double d = 0;
    return parseNumber(text, d) ? d : std::nan("");
}

const nlohmann::json& member(const nlohmann::json& obj, const char* name) {
    if (!obj.is_object()) return nullJson();
    auto it = obj.find(name);
    return it == obj.end() ? nullJson() : *it;
}

nlohmann::json toJson(const platform::Value& v) {
    switch (v.type()) {
        case platform::Value::Type::Null: return nullptr;
        case platform::Value::Type::Integer: return v.integer();
        case platform::Value::Type::Real: return v.real();
        case platform::Value::Type::Text: return v.text();
        case platform::Value::Type::Blob: return v.blob().bytes;
    }
    return nullptr;
}

platform::Value toValue(const nlohmann::json& v) {
    if (v.is_null()) return {};
    if (v.is_boolean()) return platform::Value(v.get<bool>() ? 1 : 0);
    if (v.is_number_unsigned()) return platform::Value(static_cast<long long>(v.get<uint64_t>()));
    if (v.is_number_integer()) return platform::Value(static_cast<long long>(v.get<int64_t>()));
    if (v.is_number_float()) return platform::Value(v.get<double>());
    if (v.is_string()) return platform::Value(v.get<std::string>());
    return platform::Value(v.dump());
}

}  // namespace common::convert
