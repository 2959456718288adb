// The one conversion module for values that come from JSON replies or
// database rows, so that every record converts alike.
//
//   toInt     integer with the fraction dropped, wrapped to 32 bits (numbers,
//             numeric texts; anything else is 0)
//   toFlag    truth value of a flag: false for null (or a missing member),
//             false, 0 and the empty text; true for anything else
//   toText    text, with null (or a missing member) as "null"
//   toFieldText  the text of a record's text field: as toText, but null (or a
//             missing member) is the empty text
//   toNumber  a double (numbers and numeric texts; anything else is 0)
//   numberOf  the value as a number when it is one or is a text that reads
//             whole as one (blanks at both ends allowed): "200.0" and " 200"
//             are 200; nothing otherwise
//   codeIs    a reply code compared by value (through numberOf)
//   toId      the id of a record: the number or numeric text with the
//             fraction dropped, when that lies in the signed 32-bit range;
//             nothing for anything else (an id is never wrapped onto another
//             one). Every id that is stored, compared or names a file goes
//             through it.
//   toNumberOrNaN  a text read as a number, not-a-number (instead of 0)
//             when it is not a numeric text ("", "abc")
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/Database.h"

namespace common::convert {

int32_t wrap32(double v);

int32_t toInt(const nlohmann::json& v);
int32_t toInt(const platform::Value& v);
int32_t toInt(const std::string& text);

bool toFlag(const nlohmann::json& v);
bool toFlag(const platform::Value& v);

std::string toText(const nlohmann::json& v);
std::string toText(const platform::Value& v);

std::string toFieldText(const nlohmann::json& v);
std::string toFieldText(const platform::Value& v);

double toNumber(const nlohmann::json& v);
double toNumber(const platform::Value& v);

std::optional<double> numberOf(const nlohmann::json& v);
// Whether a reply's code is value, compared by value: 200, 200.0, "200",
// "200.0" and " 200" are all the code 200.
bool codeIs(const nlohmann::json& code, int value);
std::optional<int32_t> toId(const nlohmann::json& v);
double toNumberOrNaN(const std::string& text);

// Member of an object, or null when absent or when obj is not an object.
const nlohmann::json& member(const nlohmann::json& obj, const char* name);

// A database value as JSON (integer, real, text, null; a blob as its bytes in text).
nlohmann::json toJson(const platform::Value& v);
// A JSON scalar as a database value (objects and arrays as their JSON text).
platform::Value toValue(const nlohmann::json& v);

}  // namespace common::convert
