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
#include <memory>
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

    Observable() = default;
    // Listeners belong to the object they subscribed to: a copy (or a moved-to
    // record) starts with none, and assigning a record keeps the listeners of
    // the record assigned to. Changes made on a copy are told to nobody who
    // listens to the original.
    Observable(const Observable&) {}
    Observable(Observable&&) noexcept {}
    Observable& operator=(const Observable&) { return *this; }
    Observable& operator=(Observable&&) noexcept { return *this; }
    ~Observable() {
        if (state_) state_->alive = false;
    }

    // Returns an id for removePropertyListener.
    size_t addPropertyListener(Listener l) {
        if (!state_) state_ = std::make_shared<State>();
        state_->listeners.push_back(std::make_shared<Listener>(std::move(l)));
        return state_->listeners.size() - 1;
    }
    // A listener removed while a change is being told is not called for it
    // (nor afterwards).
    void removePropertyListener(size_t id) {
        if (state_ && id < state_->listeners.size()) state_->listeners[id] = nullptr;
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
    struct State {
        bool alive = true;
        std::vector<std::shared_ptr<Listener>> listeners;
    };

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
    // The listeners present when the change began are told in order; one
    // removed meanwhile is skipped, one added meanwhile waits for the next
    // change, and a record destroyed by a listener tells nobody else.
    void notify(const PropertyChange& c) {
        if (!state_) return;
        const std::shared_ptr<State> state = state_;
        const size_t count = state->listeners.size();
        for (size_t i = 0; i < count && state->alive; ++i) {
            std::shared_ptr<Listener> l = state->listeners[i];
            if (l && *l) (*l)(c);
        }
    }
    std::shared_ptr<State> state_;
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
