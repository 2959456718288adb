// Reading values of ivra-server's JSON records by value: a client or a
// catalogue author may write a number as a JSON number or as a text holding
// it, and both mean the same ("7" and 7 are the same id).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace ivraserver {

struct JsonValue {
    // A whole number given as a JSON integer, an integral JSON float or a
    // decimal text (optionally signed, surrounded by spaces); none otherwise.
    static std::optional<int64_t> integer(const nlohmann::json& value);
    // The same for a form field or any text.
    static std::optional<int64_t> integer(const std::string& text);
    // A number given as a JSON number or a numeric text; 0 otherwise.
    static double number(const nlohmann::json& value);
    // A truth value: true, a non-zero number, or a text other than "", "0" and "false".
    static bool flag(const nlohmann::json& value);
    // The text form used to compare ids: a text as it is, an integer in decimal,
    // anything else as its JSON text.
    static std::string text(const nlohmann::json& value);
};

}  // namespace ivraserver
