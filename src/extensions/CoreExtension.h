// Base of the native-extension wrappers.
//
// A wrapper holds the context of its extension (absent on a device without
// the extension) and is a notification source for what the extension reports.
// The context can be read and replaced; wrappers that create their context on
// demand do so through setContext().
//
// Thread: the event thread only.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/EventDispatcher.h"
#include "platform/Extensions.h"

namespace extensions {

class CoreExtension : public platform::EventDispatcher {
public:
    using Context = std::shared_ptr<platform::ExtensionContext>;

    explicit CoreExtension(Context context = nullptr) : context_(std::move(context)) {}
    ~CoreExtension() override = default;

    const Context& context() const { return context_; }
    virtual void setContext(Context context) { context_ = std::move(context); }

protected:
    // Truth value of a native answer: true, a non-zero number, or a text that
    // reads as a non-zero number or "true". null (an unknown function) is false.
    static bool answerFlag(const nlohmann::json& answer);

    Context context_;
};

// True when the runtime's device maker description contains word (exact case).
bool manufacturerContains(const std::string& word);

}  // namespace extensions
