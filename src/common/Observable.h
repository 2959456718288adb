// The small mechanism shared by observable records: setting a field to a new
// value tells the record's listeners the field's name, old and new value, so
// that user-interface bindings can follow the record.
//
// Usage inside a record:  void setTitle(std::string v) { change("mc_title", mc_title, std::move(v)); }
// or, for a field with a getter and a setter of its own name,
//   IVRA_OBSERVABLE_FIELD(std::string, mc_title)
// which declares mc_title(), set_mc_title(v) and the member mc_title_.
//
// Listeners are not part of a record's value: two records compare equal when
// their fields do, whoever listens to them. An optional field that is absent
// is reported as no value (std::monostate).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace common {

struct PropertyChange {
    using Value = std::variant<std::monostate, bool, long long, double, std::string>;
    std::string property;
    Value oldValue;
    Value newValue;
};

class Observable {
public:
    using Listener = std::function<void(const PropertyChange&)>;
    // Returns an id for removePropertyListener.
    size_t addPropertyListener(Listener l) {
        listeners_.push_back(std::move(l));
        return listeners_.size() - 1;
    }
    void removePropertyListener(size_t id) {
        if (id < listeners_.size()) listeners_[id] = nullptr;
    }
    // Records compare by their fields only (see above).
    bool operator==(const Observable&) const { return true; }

protected:
    // Assigns v to field; when the value differs, notifies the listeners.
    template <class T, class U>
    void change(const char* name, T& field, U&& v) {
        T next = std::forward<U>(v);
        if (field == next) return;
        PropertyChange c{name, asValue(field), asValue(next)};
        field = std::move(next);
        notify(c);
    }

private:
    template <class T>
    struct IsOptional : std::false_type {};
    template <class T>
    struct IsOptional<std::optional<T>> : std::true_type {};

    template <class T>
    static PropertyChange::Value asValue(const T& v) {
        if constexpr (IsOptional<T>::value) return v ? asValue(*v) : PropertyChange::Value{};
        else if constexpr (std::is_same_v<T, bool>) return v;
        else if constexpr (std::is_integral_v<T>) return static_cast<long long>(v);
        else if constexpr (std::is_floating_point_v<T>) return static_cast<double>(v);
        else if constexpr (std::is_convertible_v<T, std::string>) return std::string(v);
        else return std::monostate{};
    }
    void notify(const PropertyChange& c) {
        auto copy = listeners_;
        for (auto& l : copy)
            if (l) l(c);
    }
    std::vector<Listener> listeners_;
};

}  // namespace common

// A private field name_ with the getter name() and the observable setter
// set_name(v) (see above). Ends in the private section.
#define IVRA_OBSERVABLE_FIELD(Type, name)                                  \
public:                                                                     \
    const Type& name() const { return name##_; }                           \
    void set_##name(Type v) { change(#name, name##_, std::move(v)); }      \
                                                                            \
private:                                                                    \
    Type name##_{};
