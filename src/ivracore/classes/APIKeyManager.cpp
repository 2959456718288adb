/*
 * Posts a single request for the key and turns its outcome into one APIKeyEvent for the manager's
 * listeners. A transport failure is announced at once, while any other reply starts from an event
 * with default fields and fills in only what its code allows.
 */
#include "ivracore/classes/APIKeyManager.h"

#include "common/ValueConvert.h"
#include "ivracore/events/APIKeyEvent.h"

namespace ivracore {
namespace {

// A text member of a reply; empty when absent or null.
std::string memberText(const nlohmann::json& body, const char* name) {
    const nlohmann::json& v = common::convert::member(body, name);
    return v.is_null() ? std::string() : common::convert::toText(v);
}

}  // namespace

APIKeyManager::APIKeyManager(std::string BASE_URL, std::string APP_ID, std::string APP_SECRET)
    : api_(std::move(BASE_URL), std::move(APP_ID), std::move(APP_SECRET)) {}

void APIKeyManager::getKey() {
    api_.post("zindra/zindra_api/get_keys", {}, [this](const ApiReply& reply) {
        if (reply.kind == ApiReply::Kind::TransportError) {
            APIKeyEvent failed(APIKeyEvent::GET_KEY_FAILED);
            failed.message = "Please try again";
            dispatchEvent(failed);
            return;
        }
        APIKeyEvent event(APIKeyEvent::GET_KEY_RESULT);
        const nlohmann::json& code = common::convert::member(reply.body, "code");
        if (!code.is_null()) {
            // The type is tested first because get_ref throws on a value that is not a string; a
            // numeric code therefore gives status 0.
            const bool success = code.is_string() && code.get_ref<const std::string&>() == "GOOGLE_API";
            event.status = success ? 1 : 0;
            event.message = memberText(reply.body, "message");
            // For any other code the address and key keep their defaults, even if the reply
            // contains them.
            if (success) {
                event.service_url = memberText(reply.body, "service_url");
                event.key = memberText(reply.body, "key");
            }
        }
        dispatchEvent(event);
    });
}

}  // namespace ivracore
