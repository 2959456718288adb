// The learner's account on the content server (create, verification code,
// verification, password reset and change) and the key of the outside web
// API, through AccountManager and APIKeyManager.
//
// Each operation waits for the one notification of its manager and gives
// its fields; the password is never among them, and the API key is given
// whole only when asked (otherwise all but its last four characters are
// hidden). A failure carries the notification's message ("Error, please try
// again." when it has none) and the cause of the request. They need the
// content server and the credentials; the account operations also need the
// local store (the core takes the server's address from its start-up).
// Nothing is written to the data folder.
//
// Thread: the event thread.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "learner/Learner.h"

namespace learner {

struct AccountReport {
    std::string type;             // the notification's type
    unsigned status = 0;
    std::string message;          // the notification's message, English ("" when none)
    std::string username;
    int verification_code = 0;    // of a code request
    int user_id = 0;              // of a new account
};
nlohmann::json toJson(const AccountReport& r);

void createAccount(Learner& learner, const std::string& email, const std::string& password,
                   const std::string& displayName, const ProgressFn& progress, Done<AccountReport> done);
void requestVerificationCode(Learner& learner, const std::string& phone, const ProgressFn& progress,
                             Done<AccountReport> done);
void verifyAccount(Learner& learner, int user_id, const std::string& phone, const ProgressFn& progress,
                   Done<AccountReport> done);
void resetPassword(Learner& learner, const std::string& email, const ProgressFn& progress, Done<AccountReport> done);
void changePassword(Learner& learner, int user_id, const std::string& current, const std::string& chosen,
                    const ProgressFn& progress, Done<AccountReport> done);

struct ApiKeyReport {
    std::string type;
    unsigned status = 0;
    std::string message;
    std::string service_url;
    std::string key;              // whole, or masked
    bool key_masked = false;
};
nlohmann::json toJson(const ApiKeyReport& r);

// The outside API's key and service address; showKey: the whole key.
void apiKey(Learner& learner, bool showKey, const ProgressFn& progress, Done<ApiKeyReport> done);

// The key with all but its last four characters hidden (all of it when it
// is shorter than twelve characters).
std::string maskedKey(const std::string& key);

}  // namespace learner
