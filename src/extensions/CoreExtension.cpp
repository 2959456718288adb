#include "extensions/CoreExtension.h"

#include <cmath>

#include "common/ValueConvert.h"
#include "platform/Device.h"

namespace extensions {

bool CoreExtension::answerFlag(const nlohmann::json& answer) {
    // A text is read for what it says: "false" or "0" is no.
    if (answer.is_string()) {
        const double number = common::convert::toNumber(answer);
        return answer.get_ref<const std::string&>() == "true" || (number != 0.0 && !std::isnan(number));
    }
    return common::convert::toFlag(answer);
}

bool manufacturerContains(const std::string& word) {
    return platform::device::manufacturer().find(word) != std::string::npos;
}

}  // namespace extensions
