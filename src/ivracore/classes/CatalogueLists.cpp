// The outline is a SAX handler over one pass of the text: it knows the depth
// it is at (1 inside the top-level object, 2 inside one of its lists) and the
// member of the top-level object whose value it is reading, and only counts
// its way through what it does not keep. A walk over the text's structure then
// notes where each member's value lies, and a stage parses only those bytes.
#include "ivracore/classes/CatalogueLists.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

namespace ivracore::catalogue {

namespace {

using json = nlohmann::json;

// Builds one value from the events of its text, as the whole parse does.
class TreeBuilder {
public:
    bool building() const { return !stack_.empty(); }
    // A scalar inside the value being built.
    void value(json&& v) { place(std::move(v)); }
    // A container begins inside the value being built.
    void open(json&& empty) { stack_.push_back(place(std::move(empty))); }
    // The root begins: into slot (which stays where it is until the root ends).
    void start(json& slot, json&& empty) {
        slot = std::move(empty);
        stack_.push_back(&slot);
    }
    void key(const std::string& k) { key_ = k; }
    // The innermost open container ends; true when that was the root.
    bool close() {
        stack_.pop_back();
        return stack_.empty();
    }

private:
    // Each container on the stack is the newest element of its parent, so no
    // later insertion moves it.
    json* place(json&& v) {
        json& parent = *stack_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(v));
            return &parent.back();
        }
        json& slot = parent[key_];
        slot = std::move(v);
        return &slot;
    }
    std::vector<json*> stack_;
    std::string key_;
};

// What the readers share: the depth, the top-level member being read, how
// many times that name has come so far, and whether the text is one object.
class TopLevel : public nlohmann::json_sax<json> {
public:
    // A value below the top level is only counted: none is built.
    bool null() override { return scalar(nullptr); }
    bool boolean(bool v) override { return scalar(top() ? json(v) : json()); }
    bool number_integer(number_integer_t v) override { return scalar(top() ? json(v) : json()); }
    bool number_unsigned(number_unsigned_t v) override { return scalar(top() ? json(v) : json()); }
    bool number_float(number_float_t v, const string_t&) override { return scalar(top() ? json(v) : json()); }
    bool string(string_t& v) override { return scalar(top() ? json(v) : json()); }
    bool binary(binary_t& v) override { return scalar(top() ? json(json::binary_t(v)) : json()); }
    bool key(string_t& k) override {
        if (depth_ == 1) {
            member_ = k;
            occurrence_ = seen_[k]++;
        } else {
            onKey(k);
        }
        return true;
    }
    bool start_object(std::size_t) override {
        if (depth_ == 0) {
            sawObject = true;
        } else {
            onOpen(false);
        }
        ++depth_;
        return true;
    }
    bool start_array(std::size_t) override {
        if (depth_ == 0) return notAnObject();
        onOpen(true);
        ++depth_;
        return true;
    }
    bool end_object() override { return end(); }
    bool end_array() override { return end(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        failed = true;
        return false;
    }

    // Parses text; true when it is one well-formed object.
    bool read(const std::string& text) { return json::sax_parse(text, this) && !failed && sawObject; }

    bool failed = false;
    bool sawObject = false;

protected:
    // Events of values inside the top-level object (depth_ >= 1).
    virtual void onScalar(json&& v) = 0;
    virtual void onOpen(bool array) = 0;
    virtual void onClose() = 0;
    virtual void onKey(const std::string&) {}

    int depth_ = 0;
    std::string member_;     // the top-level member being read
    size_t occurrence_ = 0;  // how many members of that name came before it
    std::map<std::string, size_t> seen_;

private:
    bool top() const { return depth_ == 1; }
    bool scalar(json&& v) {
        if (depth_ == 0) return notAnObject();
        onScalar(std::move(v));
        return true;
    }
    bool end() {
        --depth_;
        if (depth_ >= 1) onClose();
        return true;
    }
    bool notAnObject() {
        failed = true;
        return false;
    }
};

class OutlineReader : public TopLevel {
public:
    Outline out;

protected:
    void onScalar(json&& v) override {
        if (depth_ == 1) {
            begin(false);
            out.scalars[member_] = std::move(v);
        } else {
            countElement();
        }
        countValue();
    }
    void onOpen(bool array) override {
        if (depth_ == 1)
            begin(array);
        else
            countElement();
        countValue();
    }
    void onClose() override {}

private:
    // A top-level member's value begins. Named again: only the later value
    // counts. Its counters are kept at hand for the values inside it.
    void begin(bool array) {
        out.scalars.erase(member_);
        out.arrays.erase(member_);
        out.largestElement.erase(member_);
        values_ = &(out.values[member_] = 0);
        length_ = array ? &(out.arrays[member_] = 0) : nullptr;
        largest_ = nullptr;
    }
    // A value directly inside a top-level list is one element of it.
    void countElement() {
        if (depth_ != 2 || !length_) return;
        ++*length_;
        elementValues_ = 0;
    }
    // Every value counts for its top-level member, and inside a list for the
    // element it lies in (a list without elements has no largest one).
    void countValue() {
        ++*values_;
        if (depth_ >= 2 && length_) {
            if (!largest_) largest_ = &out.largestElement[member_];
            *largest_ = std::max(*largest_, ++elementValues_);
        }
    }
    size_t* values_ = nullptr;
    size_t* length_ = nullptr;  // of the member being read, when it is a list
    size_t* largest_ = nullptr;
    size_t elementValues_ = 0;
};

// Where each top-level member's value lies in a text that is one
// well-formed JSON object (the outline's parse has checked it): a walk over
// its structure that builds nothing. Of a name given twice the later counts.
std::map<std::string, Outline::Span> memberSpans(const std::string& text) {
    std::map<std::string, Outline::Span> spans;
    const char* const begin = text.c_str();
    const char* const end = begin + text.size();
    const char* p = begin;
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    auto skipSpace = [&] {
        while (p < end && space(*p)) ++p;
    };
    // The text ends in a NUL (std::string) and, being valid JSON, holds none
    // before it: strcspn finds the next byte of interest at its own speed.
    // From the opening quote to just past the closing one:
    auto skipString = [&] {
        for (++p;;) {
            p += std::strcspn(p, "\"\\");
            if (p >= end) return;
            if (*p == '"') break;
            p += 2;  // an escape and the byte it escapes
        }
        ++p;
    };
    // The parse skips a UTF-8 byte order mark before the text.
    if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) p += 3;
    skipSpace();
    ++p;  // {
    while (p < end) {
        skipSpace();
        if (*p == ',') {
            ++p;
            skipSpace();
        }
        if (*p == '}') break;
        const char* key = p;
        skipString();
        // A name with escapes is decoded as the parse decodes it.
        std::string name(key + 1, p - 1);
        if (name.find('\\') != std::string::npos) name = json::parse(key, p).get<std::string>();
        skipSpace();
        ++p;  // :
        skipSpace();
        const char* value = p;
        if (*p == '"') {
            skipString();
        } else if (*p == '{' || *p == '[') {
            int depth = 0;
            do {
                if (*p == '"') {
                    skipString();
                    continue;
                }
                if (*p == '{' || *p == '[')
                    ++depth;
                else if (*p == '}' || *p == ']')
                    --depth;
                ++p;
                if (depth > 0) p += std::strcspn(p, "\"{}[]");
            } while (depth > 0 && p < end);
        } else {
            while (p < end && *p != ',' && *p != '}' && !space(*p)) ++p;
        }
        spans[name] = {static_cast<size_t>(value - begin), static_cast<size_t>(p - value)};
    }
    return spans;
}

// Calls each with every element of the list text[span], as ElementReader does
// for a list inside the whole text.
class SliceElements : public nlohmann::json_sax<json> {
public:
    explicit SliceElements(const std::function<void(const json&)>& each) : each_(each) {}
    bool null() override { return scalar(nullptr); }
    bool boolean(bool v) override { return scalar(v); }
    bool number_integer(number_integer_t v) override { return scalar(v); }
    bool number_unsigned(number_unsigned_t v) override { return scalar(v); }
    bool number_float(number_float_t v, const string_t&) override { return scalar(v); }
    bool string(string_t& v) override { return scalar(json(v)); }
    bool binary(binary_t& v) override { return scalar(json::binary_t(v)); }
    bool key(string_t& k) override {
        tree_.key(k);
        return true;
    }
    bool start_object(std::size_t) override { return open(json::object()); }
    bool start_array(std::size_t) override { return open(json::array()); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    bool scalar(json&& v) {
        if (depth_ == 1)
            each_(v);
        else
            tree_.value(std::move(v));
        return true;
    }
    bool open(json&& empty) {
        if (depth_ == 1)
            tree_.start(element_, std::move(empty));
        else if (depth_ > 1)
            tree_.open(std::move(empty));
        ++depth_;
        return true;
    }
    bool close() {
        --depth_;
        if (depth_ >= 1 && tree_.close()) {
            each_(element_);
            element_ = nullptr;
        }
        return true;
    }
    int depth_ = 0;  // 1 inside the list
    const std::function<void(const json&)>& each_;
    TreeBuilder tree_;
    json element_;
};

}  // namespace

Outline outline(const std::string& text) {
    OutlineReader reader;
    if (!reader.read(text)) return {};
    reader.out.object = true;
    reader.out.spans = memberSpans(text);
    return std::move(reader.out);
}

json members(const std::string& text, std::initializer_list<const char*> names) {
    return members(text, outline(text), names);
}

json members(const std::string& text, const Outline& outline, std::initializer_list<const char*> names) {
    if (!outline.object) return nullptr;
    json result = json::object();
    for (const char* name : names) {
        const auto span = outline.spans.find(name);
        if (span == outline.spans.end()) continue;
        const auto from = text.begin() + static_cast<std::ptrdiff_t>(span->second.offset);
        result[name] = json::parse(from, from + static_cast<std::ptrdiff_t>(span->second.length));
    }
    return result;
}

bool forEachElement(const std::string& text, const std::string& list, const std::function<void(const json&)>& each) {
    return forEachElement(text, outline(text), list, each);
}

bool forEachElement(const std::string& text, const Outline& outline, const std::string& list,
                    const std::function<void(const json&)>& each) {
    if (!outline.object) return false;
    const auto span = outline.spans.find(list);
    if (span == outline.spans.end()) return false;
    // A member that is not a list has no elements.
    if (text[span->second.offset] != '[') return true;
    const auto from = text.begin() + static_cast<std::ptrdiff_t>(span->second.offset);
    SliceElements reader(each);
    json::sax_parse(from, from + static_cast<std::ptrdiff_t>(span->second.length), &reader);
    return true;
}

}  // namespace ivracore::catalogue
