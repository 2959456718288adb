// Reading a catalogue reply a part at a time.
//
// A whole synchronisation reply of 50,000 items is a text of some 30 MB whose
// parsed tree takes five times that. The synchronisation run keeps the text,
// reads its outline once (is it one JSON object, its code and message, which
// members are lists and how long they are) and builds only the lists of the
// stage at hand, which it lets go once they are stored.
//
// Both read the text as the whole parse would: a text that is not one
// well-formed JSON object has no members, and of a member named twice the
// later one counts. The outline also notes where each member's value lies in
// the text, so that a stage given the outline reads only its own members'
// bytes.
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace ivracore::catalogue {

struct Outline {
    // The text is one well-formed JSON object; when false the rest is empty.
    bool object = false;
    // The object's members that are neither objects nor arrays (its code and
    // message), as an object.
    nlohmann::json scalars = nlohmann::json::object();
    // The object's members that are arrays, with their number of elements.
    std::map<std::string, size_t> arrays;
    // Every member's number of values, itself and all it holds (a list of
    // n numbers: n + 1), and, of a list, the values of its largest element:
    // what parsing it would build, known before it is built.
    std::map<std::string, size_t> values;
    std::map<std::string, size_t> largestElement;
    // Where each member's value lies in the text: its first byte and length.
    struct Span {
        size_t offset = 0, length = 0;
        bool operator==(const Span&) const = default;
    };
    std::map<std::string, Span> spans;
};

Outline outline(const std::string& text);

// The members of the object text with those names, each as the whole parse
// would build it; an object without them (or null when the text is not one
// well-formed JSON object).
nlohmann::json members(const std::string& text, std::initializer_list<const char*> names);
// The same for a text whose outline is given (outline(text)): reads only the
// bytes of those members.
nlohmann::json members(const std::string& text, const Outline& outline, std::initializer_list<const char*> names);

// Calls each with every element of the object text's list of that name, in
// order, each built as the whole parse would build it and let go after the
// call: the list is never held whole. False (and no call) when the text is
// not one well-formed JSON object or has no such member (the whole text is
// checked before the first call). An exception from each ends the reading
// and is passed on.
bool forEachElement(const std::string& text, const std::string& list,
                    const std::function<void(const nlohmann::json&)>& each);
// The same for a text whose outline is given (outline(text)): reads only the
// bytes of that list.
bool forEachElement(const std::string& text, const Outline& outline, const std::string& list,
                    const std::function<void(const nlohmann::json&)>& each);

}  // namespace ivracore::catalogue
