// The readers are SAX handlers over one pass of the text. Each knows the
// depth it is at (1 inside the top-level object, 2 inside one of its lists)
// and the member of the top-level object whose value it is reading; what it
// does not keep it only counts its way through.
#include "ivracore/classes/CatalogueLists.h"

#include <algorithm>
#include <functional>
#include <set>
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
    bool null() override { return scalar(nullptr); }
    bool boolean(bool v) override { return scalar(v); }
    bool number_integer(number_integer_t v) override { return scalar(v); }
    bool number_unsigned(number_unsigned_t v) override { return scalar(v); }
    bool number_float(number_float_t v, const string_t&) override { return scalar(v); }
    bool string(string_t& v) override { return scalar(json(v)); }
    bool binary(binary_t& v) override { return scalar(json::binary_t(v)); }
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
            onOpen(json::object());
        }
        ++depth_;
        return true;
    }
    bool start_array(std::size_t) override {
        if (depth_ == 0) return notAnObject();
        onOpen(json::array());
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
    virtual void onOpen(json&& empty) = 0;
    virtual void onClose() = 0;
    virtual void onKey(const std::string&) {}

    int depth_ = 0;
    std::string member_;     // the top-level member being read
    size_t occurrence_ = 0;  // how many members of that name came before it
    std::map<std::string, size_t> seen_;

private:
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
            forget();
            out.scalars[member_] = std::move(v);
        } else {
            countElement();
        }
        countValue();
    }
    void onOpen(json&&) override {
        if (depth_ == 1) {
            forget();
            if (listOpening_) out.arrays[member_] = 0;
        } else {
            countElement();
        }
        countValue();
    }
    void onClose() override {}

private:
    // A value directly inside a top-level list is one element of it.
    void countElement() {
        if (depth_ != 2) return;
        auto it = out.arrays.find(member_);
        if (it == out.arrays.end()) return;
        ++it->second;
        elementValues_ = 0;
    }
    // Every value counts for its top-level member, and inside a list for the
    // element it lies in.
    void countValue() {
        ++out.values[member_];
        if (depth_ >= 2 && out.arrays.count(member_)) {
            size_t& largest = out.largestElement[member_];
            largest = std::max(largest, ++elementValues_);
        }
    }
    // A member named again: only its later value counts.
    void forget() {
        out.scalars.erase(member_);
        out.arrays.erase(member_);
        out.values.erase(member_);
        out.largestElement.erase(member_);
    }
    size_t elementValues_ = 0;

public:
    bool start_array(std::size_t n) override {
        listOpening_ = true;
        const bool going = TopLevel::start_array(n);
        listOpening_ = false;
        return going;
    }

private:
    bool listOpening_ = false;
};

class MemberBuilder : public TopLevel {
public:
    explicit MemberBuilder(std::set<std::string> wanted) : wanted_(std::move(wanted)) {}
    json result = json::object();

protected:
    void onScalar(json&& v) override {
        if (depth_ == 1) {
            if (wanted_.count(member_)) result[member_] = std::move(v);
        } else if (tree_.building()) {
            tree_.value(std::move(v));
        }
    }
    void onOpen(json&& empty) override {
        if (depth_ == 1) {
            if (wanted_.count(member_)) tree_.start(result[member_], std::move(empty));
        } else if (tree_.building()) {
            tree_.open(std::move(empty));
        }
    }
    void onClose() override {
        if (tree_.building()) tree_.close();
    }
    void onKey(const std::string& k) override {
        if (tree_.building()) tree_.key(k);
    }

private:
    std::set<std::string> wanted_;
    TreeBuilder tree_;
};

class ElementReader : public TopLevel {
public:
    ElementReader(std::string list, size_t occurrence, const std::function<void(const json&)>& each)
        : list_(std::move(list)), wantedOccurrence_(occurrence), each_(each) {}

protected:
    void onScalar(json&& v) override {
        if (depth_ == 2 && inList()) each_(v);
        else if (tree_.building()) tree_.value(std::move(v));
    }
    void onOpen(json&& empty) override {
        if (depth_ == 1) listIsArray_ = empty.is_array();
        else if (depth_ == 2 && inList()) tree_.start(element_, std::move(empty));
        else if (tree_.building()) tree_.open(std::move(empty));
    }
    void onClose() override {
        if (tree_.building() && tree_.close()) {
            each_(element_);
            element_ = nullptr;
        }
    }
    void onKey(const std::string& k) override {
        if (tree_.building()) tree_.key(k);
    }

private:
    bool inList() const { return listIsArray_ && member_ == list_ && occurrence_ == wantedOccurrence_; }
    bool listIsArray_ = false;
    std::string list_;
    size_t wantedOccurrence_;
    const std::function<void(const json&)>& each_;
    TreeBuilder tree_;
    json element_;
};

}  // namespace

Outline outline(const std::string& text) {
    OutlineReader reader;
    if (!reader.read(text)) return {};
    reader.out.object = true;
    return std::move(reader.out);
}

json members(const std::string& text, std::initializer_list<const char*> names) {
    MemberBuilder builder(std::set<std::string>(names.begin(), names.end()));
    if (!builder.read(text)) return nullptr;
    return std::move(builder.result);
}

bool forEachElement(const std::string& text, const std::string& list, const std::function<void(const json&)>& each) {
    // Of a list named twice the later one counts: find how many came before it.
    size_t last = 0;
    {
        struct Counter : public nlohmann::json_sax<json> {
            int depth = 0;
            size_t count = 0;
            const std::string* name = nullptr;
            bool null() override { return true; }
            bool boolean(bool) override { return true; }
            bool number_integer(number_integer_t) override { return true; }
            bool number_unsigned(number_unsigned_t) override { return true; }
            bool number_float(number_float_t, const string_t&) override { return true; }
            bool string(string_t&) override { return true; }
            bool binary(binary_t&) override { return true; }
            bool key(string_t& k) override {
                if (depth == 1 && k == *name) ++count;
                return true;
            }
            bool start_object(std::size_t) override { return ++depth, true; }
            bool end_object() override { return --depth, true; }
            bool start_array(std::size_t) override { return ++depth, true; }
            bool end_array() override { return --depth, true; }
            bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
                return false;
            }
        } counter;
        counter.name = &list;
        if (!json::sax_parse(text, &counter) || counter.count == 0) return false;
        last = counter.count - 1;
    }
    ElementReader reader(list, last, each);
    return reader.read(text);
}

}  // namespace ivracore::catalogue
