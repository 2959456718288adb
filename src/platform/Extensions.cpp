// The registry of native extensions and the status reports of their contexts.
#include "platform/Extensions.h"

#include <map>

#include "platform/Log.h"
#include "platform/RunLoop.h"

namespace platform {

// Queued reports hold their own reference to this flag, so they can still read it once the context
// is gone.
ExtensionContext::~ExtensionContext() { *alive_ = false; }

void ExtensionContext::dispose() { disposed_ = true; }

void ExtensionContext::report(const std::string& code, const std::string& level) {
    if (disposed_) return;
    if (!RunLoop::hasCurrent()) {
        log("[Extensions] status report without a run loop dropped: " + code);
        return;
    }
    RunLoop::current().post([this, alive = alive_, code, level] {
        // The flag is tested before disposed_, because reading a member through this is valid only
        // while the context lives.
        if (!*alive || disposed_) return;
        dispatchEvent(StatusEvent(code, level));
    });
}

namespace extensions {

namespace {

// Built on first use, so an install() that runs during static initialisation finds a ready map.
std::map<std::string, Factory>& registry() {
    static std::map<std::string, Factory> factories;
    return factories;
}

}  // namespace

void install(const std::string& id, Factory factory) { registry()[id] = std::move(factory); }

void uninstall(const std::string& id) { registry().erase(id); }

std::shared_ptr<ExtensionContext> createContext(const std::string& id, const std::string& contextType) {
    auto it = registry().find(id);
    // An empty factory counts as not installed; calling it would throw std::bad_function_call.
    if (it == registry().end() || !it->second) return nullptr;
    return it->second(contextType);
}

}  // namespace extensions
}  // namespace platform
