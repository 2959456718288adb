/*
 * Answers native-extension calls from scripted data. The factory given to the bridge makes a
 * SimulatedContext for each request, and these contexts share one Script. A call goes from the
 * context to Script::handle(), which records it, raises a scripted error if one waits for that
 * function, and otherwise asks the subclass's answer(). Status reports go the other way, from
 * script to context. A context owns its script while the script holds contexts weakly, so no
 * ownership cycle keeps either alive.
 */
#include "extensions/SimulatedExtensions.h"

#include <algorithm>
#include <stdexcept>

#include "extensions/ASR.h"
#include "extensions/MobileCoreExtension.h"

namespace extensions::simulated {

// Several failures may wait for one function; each matching call uses up the oldest, and calls of
// other functions leave it queued.
void Script::failNextCall(const std::string& function, const std::string& message) {
    failures_.emplace_back(function, message);
}

void Script::report(const std::string& code, const std::string& level) {
    // Expired entries stay listed until newContext() prunes them, so each must be locked before
    // use.
    for (auto& weak : contexts_)
        if (auto context = weak.lock()) context->sendStatus(code, level);
}

std::vector<std::string> Script::callNames() const {
    std::vector<std::string> names;
    names.reserve(calls_.size());
    for (const auto& c : calls_) names.push_back(c.function);
    return names;
}

size_t Script::liveContexts() const {
    return static_cast<size_t>(std::count_if(contexts_.begin(), contexts_.end(),
                                             [](const auto& weak) { return !weak.expired(); }));
}

std::shared_ptr<platform::ExtensionContext> Script::newContext(const std::shared_ptr<Script>& script) {
    auto context = std::make_shared<SimulatedContext>(script);
    auto& list = script->contexts_;
    // Pruning here keeps the list from growing as contexts come and go.
    list.erase(std::remove_if(list.begin(), list.end(), [](const auto& weak) { return weak.expired(); }), list.end());
    list.push_back(context);
    return context;
}

nlohmann::json Script::handle(SimulatedContext& context, const std::string& function, const nlohmann::json& args) {
    // Recorded before the failure check, so a call that throws still appears in calls().
    calls_.push_back({function, args});
    auto failure = std::find_if(failures_.begin(), failures_.end(), [&](const auto& f) { return f.first == function; });
    if (failure != failures_.end()) {
        // Copied first, because erase() destroys the string that failure refers to.
        std::string message = failure->second;
        failures_.erase(failure);
        throw std::runtime_error(message);
    }
    return answer(context, function, args);
}

nlohmann::json SimulatedContext::call(const std::string& function, const nlohmann::json& args) {
    // A disposed context answers null without reaching the script: the call is not recorded and
    // uses up no scripted failure.
    if (disposed()) return nullptr;
    return script_->handle(*this, function, args);
}

void SpeechToTextScript::queueCandidates(std::vector<std::string> candidates) {
    candidates_.push_back(std::move(candidates));
}

void SpeechToTextScript::queueStatus(std::string code, std::string level) {
    statuses_.emplace_back(std::move(code), std::move(level));
}

void SpeechToTextScript::queueSuccess(std::vector<std::string> candidates, std::string level) {
    queueCandidates(std::move(candidates));
    queueStatus("RECOGNIZE_SUCCESS", std::move(level));
}

void SpeechToTextScript::queueFailure(std::string level) { queueStatus("RECOGNIZE_FAILED", std::move(level)); }

nlohmann::json SpeechToTextScript::answer(SimulatedContext& context, const std::string& function,
                                          const nlohmann::json& args) {
    if (function == "ASRIsSupport") return supported;
    if (function == "initASR") return initialises;
    if (function == "startASR") {
        const bool list = args.is_array();
        // A missing or wrongly typed argument falls back to empty text or 0 instead of raising a
        // json error: ["en"] gives language "en" and timeout 0.
        lastLanguage = list && args.size() > 0 && args[0].is_string() ? args[0].get<std::string>() : std::string();
        lastTimeout = list && args.size() > 1 && args[1].is_number_integer() ? args[1].get<int>() : 0;
        // With starts false the queued reports are kept, and go out at the first later start that
        // succeeds.
        if (starts) {
            for (const auto& [code, level] : statuses_) context.sendStatus(code, level);
            statuses_.clear();
        }
        return starts;
    }
    if (function == "stopASR" || function == "cancelASR" || function == "destroyASR") return true;
    if (function == "getResult") {
        if (candidates_.empty()) return nlohmann::json::array();
        // Each "getResult" consumes one list: after two queued lists, the third call answers an
        // empty array.
        nlohmann::json list = candidates_.front();
        candidates_.erase(candidates_.begin());
        return list;
    }
    return nullptr;
}

nlohmann::json PackageManagerScript::answer(SimulatedContext&, const std::string& function,
                                            const nlohmann::json& args) {
    if (function == "packageManagerIsSupport") return supported;
    if (function == "isInstalled")
        return args.is_array() && args.size() > 0 && args[0].is_string() &&
               installed.count(args[0].get<std::string>()) > 0;
    return nullptr;
}

namespace {

template <class S>
std::shared_ptr<S> installScript(const char* id) {
    auto script = std::make_shared<S>();
    // The lambda's copy of script keeps it alive for as long as the factory exists, even if the
    // caller drops the returned pointer.
    platform::extensions::install(id, [script](const std::string&) { return Script::newContext(script); });
    return script;
}

}  // namespace

std::shared_ptr<SpeechToTextScript> installSpeechToText() {
    return installScript<SpeechToTextScript>(ASR::EXTENSION_ID);
}

std::shared_ptr<PackageManagerScript> installPackageManager() {
    return installScript<PackageManagerScript>(MobileCoreExtension::EXTENSION_ID);
}

void uninstall() {
    platform::extensions::uninstall(ASR::EXTENSION_ID);
    platform::extensions::uninstall(MobileCoreExtension::EXTENSION_ID);
}

}  // namespace extensions::simulated
