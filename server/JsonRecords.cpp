/*
 * Cuts the text of a JSON array into its top-level elements with one state machine, scan, that
 * follows strings, brackets and the commas of the outer array. check and forEach are the same pass
 * with a different half switched on: limits without a callback, or a callback without limits.
 * forEach drops the shape it gets back and hands out elements before the end of the text is seen,
 * so check must have passed first. A result of Array says nothing about the syntax inside an
 * element.
 */
#include "JsonRecords.h"

#include <vector>

namespace ivraserver {

namespace {

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// One pass over an array text. Gives each element to `element` (when set)
// and checks the limits (when set).
JsonRecords::Shape scan(std::string_view text, const JsonLimits* limits,
                        const std::function<bool(std::string_view)>* element) {
    using Shape = JsonRecords::Shape;
    size_t i = 0;
    while (i < text.size() && space(text[i])) ++i;
    if (i == text.size() || text[i] != '[') return Shape::NotArray;
    std::vector<char> open{'['};  // the closing brackets expected, innermost last
    ++i;
    size_t start = std::string_view::npos;  // where the current element began
    bool afterComma = false;
    bool inString = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        // Stands before the string test so that a long string counts too. Blanks after an element
        // count until its comma.
        if (limits && start != std::string_view::npos && i - start > limits->max_record_bytes) return Shape::TooLong;
        if (inString) {
            // Skips the escaped character, so that \" does not end the string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (space(c)) continue;
        if (open.size() == 1) {  // between elements of the top array
            if (c == ',' || c == ']') {
                if (start == std::string_view::npos) {
                    // "[]" is the empty array; "[,", ",," and ",]" are no JSON.
                    if (c == ',' || afterComma) return Shape::Malformed;
                } else {
                    size_t end = i;
                    while (end > start && space(text[end - 1])) --end;
                    if (element && !(*element)(text.substr(start, end - start))) return Shape::Array;
                    start = std::string_view::npos;
                }
                afterComma = c == ',';
                if (c == ']') {
                    open.pop_back();
                    ++i;
                    break;
                }
                continue;
            }
            if (start == std::string_view::npos) start = i;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // With max_depth 2, "[[" passes (1 >= 2 is false) and a third "[" is refused, which
            // also bounds the stack.
            if (limits && static_cast<int>(open.size()) >= limits->max_depth) return Shape::TooDeep;
            open.push_back(c == '[' ? ']' : '}');
        } else if (c == ']' || c == '}') {
            if (open.back() != c) return Shape::Malformed;
            open.pop_back();
        }
    }
    if (!open.empty() || inString) return Shape::Malformed;
    for (; i < text.size(); ++i)
        if (!space(text[i])) return Shape::Malformed;
    return Shape::Array;
}

}  // namespace

JsonRecords::Shape JsonRecords::check(std::string_view text, const JsonLimits& limits) {
    return scan(text, &limits, nullptr);
}

void JsonRecords::forEach(std::string_view text, const std::function<bool(std::string_view)>& f) {
    scan(text, nullptr, &f);
}

}  // namespace ivraserver
