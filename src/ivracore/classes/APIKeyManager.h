// Fetches, at run time, the key and service address of an outside web API
// from the content server.
//
// getKey() posts app_id and app_secret to BASE_URL followed by
// "zindra/zindra_api/get_keys" and announces exactly one APIKeyEvent on this
// manager when the reply or the failure arrives:
//   code "GOOGLE_API"        GET_KEY_RESULT, status 1, message, service_url and key from the reply
//   another code             GET_KEY_RESULT, status 0, the reply's message
//   no code / not JSON       GET_KEY_RESULT with every field at its default
//   HTTP failure             GET_KEY_FAILED, status 0, "Please try again"
// Nothing is raised and nothing is stored.
//
// Thread: the event thread, with a current RunLoop. Destroying the manager
// cancels its request; no notification follows.
#pragma once

#include <string>

#include "ivracore/classes/CatalogueApi.h"
#include "platform/EventDispatcher.h"

namespace ivracore {

class APIKeyManager : public platform::EventDispatcher {
public:
    APIKeyManager(std::string BASE_URL, std::string APP_ID, std::string APP_SECRET);

    void getKey();

private:
    CatalogueApi api_;
};

}  // namespace ivracore
