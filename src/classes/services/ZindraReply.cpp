/*
 * Judges the reply of a fetch and passes it to the caller's take function only when it is a
 * success.
 */
#include "classes/services/ZindraReply.h"

#include <exception>

#include "platform/Log.h"

namespace corelib {

std::optional<std::string> ZindraReply::fault() const {
    if (reply_.empty() || !reply_.hasCode()) return std::string(CONNECTION_ERROR_TEXT);
    if (!reply_.codeIs(200)) return reply_.errorText();
    return std::nullopt;
}

const nlohmann::json& ZindraReply::list(const char* name) const {
    // Static because the method returns a reference; a local array would be gone by the time the
    // caller reads it.
    static const nlohmann::json kEmpty = nlohmann::json::array();
    const auto& member = reply_.member(name);
    return member.is_array() ? member : kEmpty;
}

std::optional<std::string> ZindraReply::settle(const std::string& body, const Take& take) {
    // Covers building the reply as well as take, so an exception from either becomes a fault text.
    try {
        ZindraReply reply(body);
        if (auto fault = reply.fault()) return fault;
        return take(reply);
    } catch (const std::exception& e) {
        platform::log(std::string("Error : ") + e.what());
        return std::string(LOCAL_WRITE_ERROR_TEXT);
    }
}

}  // namespace corelib
