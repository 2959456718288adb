/*
 * Passes speech recognition calls to a native extension and turns its status reports into events.
 * initASR must come first, as it creates the context and subscribes; start, stop and cancel then
 * open an attempt by clearing reported_, and onStatus closes it by setting the flag.
 */
#include "extensions/ASR.h"

#include "extensions/ASREvent.h"
#include "platform/Log.h"

namespace extensions {

namespace {
constexpr const char* ANDROID = "Android";
}

ASR::ASR(Context context) : CoreExtension(std::move(context)) {}

// The listener holds this, so it must not outlive the object on a context that others may still
// share.
ASR::~ASR() { unsubscribe(); }

void ASR::setContext(Context context) {
    // Must come before the swap: unsubscribe removes the listener only while context_ is still the
    // subscribed one.
    unsubscribe();
    CoreExtension::setContext(std::move(context));
}

bool ASR::ensureContext() {
    if (!context_) CoreExtension::setContext(platform::extensions::createContext(EXTENSION_ID));
    return context_ != nullptr;
}

bool ASR::callFlag(const char* function, const nlohmann::json& args) {
    return answerFlag(context_->call(function, args));
}

bool ASR::isSupport() {
    if (!manufacturerContains(ANDROID)) return false;
    if (!ensureContext()) return false;
    return callFlag("ASRIsSupport");
}

bool ASR::initASR() {
    if (!ensureContext()) return false;
    // Subscribed before the native call, so that a report it raises finds a listener.
    subscribe();
    return callFlag("initASR");
}

bool ASR::startASR(const std::string& language, int timeout) {
    if (!context_) return false;
    reported_ = false;
    return callFlag("startASR", nlohmann::json::array({language, timeout}));
}

bool ASR::stopASR() {
    if (!context_) return false;
    reported_ = false;
    return callFlag("stopASR");
}

bool ASR::cancelASR() {
    if (!context_) return false;
    reported_ = false;
    return callFlag("cancelASR");
}

bool ASR::destroyASR() {
    if (!context_) return false;
    // Set before the native call, so that reports raised during the teardown are already ignored.
    reported_ = true;
    return callFlag("destroyASR");
}

void ASR::subscribe() {
    // Calling initASR again on the same context adds no second listener.
    if (subscribedTo_ == context_.get()) return;
    unsubscribe();
    subscribedTo_ = context_.get();
    statusListener_ = context_->on<platform::StatusEvent>(
        platform::StatusEvent::STATUS, [this](const platform::StatusEvent& report) { onStatus(report); });
}

void ASR::unsubscribe() {
    if (subscribedTo_ && context_.get() == subscribedTo_) context_->removeEventListener(statusListener_);
    subscribedTo_ = nullptr;
    statusListener_ = 0;
}

void ASR::onStatus(const platform::StatusEvent& report) {
    if (reported_) return;
    // Set before the event goes out: a handler may call startASR, which clears the flag for its
    // new attempt, and setting it afterwards would silence that attempt.
    reported_ = true;
    if (report.code == ASREvent::RESULT) {
        std::vector<std::string> candidates;
        if (manufacturerContains(ANDROID)) {
            nlohmann::json list;
            try {
                list = context_->call("getResult", nlohmann::json::array());
            } catch (const std::exception& e) {
                // The attempt is over; a broken extension gives no candidates.
                platform::log(std::string("[ASR] getResult failed: ") + e.what());
            }
            // After a failed call list is still null, so the result event goes out with no
            // candidates. Elements that are not texts are skipped.
            if (list.is_array())
                for (const auto& text : list)
                    if (text.is_string()) candidates.push_back(text.get<std::string>());
        }
        dispatchEvent(ASREvent(ASREvent::RESULT, report.level, std::move(candidates)));
    } else if (report.code == ASREvent::FAILED) {
        dispatchEvent(ASREvent(ASREvent::FAILED, report.level));
    }
}

}  // namespace extensions
