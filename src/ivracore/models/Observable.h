// The small mechanism shared by observable records: setting a field to a new
// value tells the record's listeners the field's name, old and new value, so
// that user-interface bindings can follow the record.
//
// Usage inside a record:  void setTitle(std::string v) { change("mc_title", mc_title, std::move(v)); }
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace ivracore {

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
    static PropertyChange::Value asValue(const T& v) {
        if constexpr (std::is_same_v<T, bool>) return v;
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

}  // namespace ivracore
