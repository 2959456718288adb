// The native-extension bridge.
//
// An extension is reached through a context created by its id; on a device
// without the extension no context can be had. call() runs a native function
// by name with arguments and returns its answer at once. An extension also
// sends status reports (a code and a level) later: they are posted to the run
// loop and dispatched on the context as StatusEvent with type "status".
//
// Extensions available on this device are registered by the program (the
// desktop build registers simulated ones whose answers a test scripts).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/EventDispatcher.h"

namespace platform {

struct StatusEvent : Event {
    static constexpr const char* STATUS = "status";
    StatusEvent(std::string c, std::string l) : Event(STATUS), code(std::move(c)), level(std::move(l)) {}
    std::string code;
    std::string level;
};

class ExtensionContext : public EventDispatcher {
public:
    ~ExtensionContext() override;
    // Runs the native function; an unknown function answers null.
    virtual nlohmann::json call(const std::string& function, const nlohmann::json& args) = 0;
    // After dispose() no status report is dispatched and call() answers null.
    virtual void dispose();
    bool disposed() const { return disposed_; }

protected:
    // Posts a status report to the current run loop; it is dispatched later
    // unless the context has been disposed or destroyed by then.
    void report(const std::string& code, const std::string& level);

private:
    bool disposed_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

namespace extensions {

using Factory = std::function<std::shared_ptr<ExtensionContext>(const std::string& contextType)>;

// Makes an extension available under its id (replaces an earlier one).
void install(const std::string& id, Factory factory);
void uninstall(const std::string& id);
// A new context of the extension, or nullptr when it is not installed.
std::shared_ptr<ExtensionContext> createContext(const std::string& id, const std::string& contextType = "");

}  // namespace extensions
}  // namespace platform
