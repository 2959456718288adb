/*
 * Sends each question over the held context and reduces the reply with answerFlag(), so a null
 * reply or the text "0" means no.
 */
#include "extensions/PackageManager.h"

namespace extensions {

bool PackageManager::isInstalled(const std::string& applicationId) {
    if (!context_) return false;
    return answerFlag(context_->call("isInstalled", nlohmann::json::array({applicationId})));
}

bool PackageManager::isSupport() {
    if (!context_) return false;
    return answerFlag(context_->call("packageManagerIsSupport", nlohmann::json::array()));
}

}  // namespace extensions
