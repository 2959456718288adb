#include "extensions/CoreExtension.h"

#include "ivracore/classes/ValueConvert.h"
#include "platform/Device.h"

namespace extensions {

bool CoreExtension::answerFlag(const nlohmann::json& answer) { return ivracore::convert::toFlag(answer); }

bool manufacturerContains(const std::string& word) {
    return platform::device::manufacturer().find(word) != std::string::npos;
}

}  // namespace extensions
