// The practice records of a result upload: a JSON array of objects, read one
// record at a time so that an upload never becomes one tree.
//
// check() makes one pass over the bytes before anything is parsed: the text
// must be an array, nest at most max_depth levels (the array itself is the
// first), and hold no element longer than max_record_bytes. It allocates
// nothing, so 20 MB of "[" cost a scan, not gigabytes. forEach() then gives
// the text of each element in order, to be parsed on its own.
#pragma once

#include <functional>
#include <string_view>

#include "ServerLimits.h"

namespace ivraserver {

class JsonRecords {
public:
    enum class Shape {
        Array,       // an array within the limits
        NotArray,    // another JSON value, or no JSON at all (see below)
        TooDeep,     // nested deeper than max_depth
        TooLong,     // an element longer than max_record_bytes
        Malformed,   // brackets or commas that are no JSON array
    };

    static Shape check(std::string_view text, const JsonLimits& limits);
    // The text of each element of an array that check() found fine; stops
    // when f returns false.
    static void forEach(std::string_view text, const std::function<bool(std::string_view)>& f);
};

}  // namespace ivraserver
