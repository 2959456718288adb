// Any reply body of the content server's account requests (AccountManager
// createAccount, requestVerificationCode, verifyUser, resetPassword,
// changePassword) and of the key request (APIKeyManager getKey), as a
// success reply (HTTP 200) and as the body of an HTTP error (500).
//
// What must hold for every call:
//   - exactly one request, to the operation's own path, and exactly one
//     notification, of the operation's type (getKey: "GET_KEY_RESULT", or
//     "GET_KEY_FAILED" for an HTTP failure only);
//   - an HTTP failure: status 0, the operation's failure text ("Please try
//     again"; none for the verification code), no code, user id or key;
//   - a reply that is not a JSON object with a code: every field at its
//     default;
//   - otherwise status 1 exactly when the code reads as 200 (getKey: exactly
//     the text "GOOGLE_API"); the message is the reply's own where the
//     operation takes it and the fixed text of the outcome otherwise; the
//     verification code and the new account's id come only with a success
//     of their own operation; username and password stay empty;
//   - nothing is stored (no database commit) and no password reaches the
//     diagnostic log.
//
// Byte 0 picks the case (fuzzing::runCases): "a" to "f" the six calls
// answered 200 (create, verification code, verify, reset, change, key), "g"
// to "l" the same answered 500; the rest is the reply body.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/ValueConvert.h"
#include "ivracore/classes/APIKeyManager.h"
#include "ivracore/classes/AccountManager.h"
#include "ivracore/events/APIKeyEvent.h"
#include "ivracore/events/AccountEvent.h"
#include "platform/Database.h"
#include "platform/Log.h"
#include "support/FuzzApp.h"

using namespace ivracore;
using fuzzing::FuzzApp;

namespace {

constexpr const char* kPassword = "fuzz-old-password";
constexpr const char* kNewPassword = "fuzz-new-password";
constexpr const char* kTryAgain = "Please try again";

// Where an outcome's message comes from.
struct Message {
    bool fromReply = false;
    const char* fixed = "";  // when not from the reply
};

struct Operation {
    const char* type;
    const char* path;
    Message success;
    Message otherCode;
    const char* httpFailure;
};

constexpr Message kReply{true, ""};
constexpr Message fixedText(const char* text) { return {false, text}; }

const Operation kOperations[] = {
    {AccountEvent::CREATE_ACCOUNT_RESULT, "user/user_api/create_user", kReply, kReply, kTryAgain},
    {AccountEvent::VC_REQUEST_RESULT, "user/user_api/send_verification_code", fixedText(""), fixedText(""), ""},
    {AccountEvent::ACCOUNT_VERIFICATION_RESULT, "user/user_api/verify_user", kReply, fixedText(kTryAgain), kTryAgain},
    {AccountEvent::RESET_PASSWORD_RESULT, "user/user_api/request_reset_password",
     fixedText("Password reseted, please check email inbox."), fixedText("Email not found."), kTryAgain},
    {AccountEvent::CHANGE_PASSWORD_RESULT, "user/user_api/change_password", fixedText("Password changed."),
     fixedText("Wrong old password."), kTryAgain},
};
constexpr size_t kKeyCall = 5;
constexpr size_t kCalls = 6;

std::string memberText(const nlohmann::json& body, const char* name) {
    const nlohmann::json& v = common::convert::member(body, name);
    return v.is_null() ? std::string() : common::convert::toText(v);
}

// The reply's code, when the body is a JSON object that has one.
std::optional<nlohmann::json> codeOf(const nlohmann::json& reply) {
    if (!reply.is_object()) return std::nullopt;
    const nlohmann::json& code = common::convert::member(reply, "code");
    if (code.is_null()) return std::nullopt;
    return code;
}

void account(FuzzApp& app, size_t which, const std::string& body, long status) {
    const Operation& op = kOperations[which];
    std::vector<AccountEvent> events;
    {
        AccountManager manager;
        for (const auto& o : kOperations)
            manager.on<AccountEvent>(o.type, [&](const AccountEvent& e) { events.push_back(e); });
        switch (which) {
            case 0: manager.createAccount("nok@example.com", kPassword, "Nok"); break;
            case 1: manager.requestVerificationCode("+66812345678"); break;
            case 2: manager.verifyUser("42", "+66812345678"); break;
            case 3: manager.resetPassword("nok@example.com"); break;
            case 4: manager.changePassword(42, kPassword, kNewPassword); break;
        }
        app.loop().run();
    }
    FUZZ_CHECK(app.http().requestCount() == 1);
    FUZZ_CHECK(app.http().requestsTo(op.path) == 1);
    FUZZ_CHECK(events.size() == 1);
    const AccountEvent& e = events.front();
    FUZZ_CHECK(e.type == op.type);
    FUZZ_CHECK(e.username.empty() && e.password.empty());
    if (status >= 400) {
        FUZZ_CHECK(e.status == 0 && e.message == op.httpFailure && e.verification_code == 0 && e.user_id == 0);
        return;
    }
    const nlohmann::json reply = nlohmann::json::parse(body, nullptr, false);
    const auto code = codeOf(reply);
    if (!code) {
        FUZZ_CHECK(e.status == 0 && e.message.empty() && e.verification_code == 0 && e.user_id == 0);
        return;
    }
    const bool success = common::convert::codeIs(*code, 200);
    FUZZ_CHECK(e.status == (success ? 1u : 0u));
    const Message& rule = success ? op.success : op.otherCode;
    FUZZ_CHECK(e.message == (rule.fromReply ? memberText(reply, "message") : std::string(rule.fixed)));
    const int32_t verification =
        success && which == 1 ? common::convert::toInt(common::convert::member(reply, "verification_code")) : 0;
    FUZZ_CHECK(e.verification_code == verification);
    const int32_t userId = success && which == 0 ? common::convert::toInt(common::convert::member(reply, "user_id")) : 0;
    FUZZ_CHECK(e.user_id == userId);
}

void key(FuzzApp& app, const std::string& body, long status) {
    std::vector<APIKeyEvent> events;
    {
        APIKeyManager manager("http://content.fuzz/", "fuzz-app", "fuzz-secret");
        for (const char* type : {APIKeyEvent::GET_KEY_RESULT, APIKeyEvent::GET_KEY_FAILED})
            manager.on<APIKeyEvent>(type, [&](const APIKeyEvent& e) { events.push_back(e); });
        manager.getKey();
        app.loop().run();
    }
    FUZZ_CHECK(app.http().requestCount() == 1);
    FUZZ_CHECK(app.http().requestsTo("http://content.fuzz/zindra/zindra_api/get_keys") == 1);
    FUZZ_CHECK(events.size() == 1);
    const APIKeyEvent& e = events.front();
    if (status >= 400) {
        FUZZ_CHECK(e.type == APIKeyEvent::GET_KEY_FAILED);
        FUZZ_CHECK(e.status == 0 && e.message == kTryAgain && e.key.empty() && e.service_url.empty());
        return;
    }
    FUZZ_CHECK(e.type == APIKeyEvent::GET_KEY_RESULT);
    const nlohmann::json reply = nlohmann::json::parse(body, nullptr, false);
    const auto code = codeOf(reply);
    if (!code) {
        FUZZ_CHECK(e.status == 0 && e.message.empty() && e.key.empty() && e.service_url.empty());
        return;
    }
    // Only the text "GOOGLE_API" is success, not 200.
    const bool success = code->is_string() && code->get<std::string>() == "GOOGLE_API";
    FUZZ_CHECK(e.status == (success ? 1u : 0u));
    FUZZ_CHECK(e.message == memberText(reply, "message"));
    FUZZ_CHECK(e.key == (success ? memberText(reply, "key") : std::string()));
    FUZZ_CHECK(e.service_url == (success ? memberText(reply, "service_url") : std::string()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto& app = FuzzApp::instance();
    fuzzing::runCases(data, size, 2 * kCalls, [&](size_t k, const std::string& body) {
        const size_t which = k % kCalls;
        const long status = k < kCalls ? 200L : 500L;
        app.http().answer(body, status);
        std::string logged;
        const platform::LogSink before = platform::setLogSink([&](std::string_view line) {
            logged.append(line);
            logged += '\n';
        });
        const uint64_t commits = platform::Database::reuseCommitCount();
        if (which == kKeyCall)
            key(app, body, status);
        else
            account(app, which, body, status);
        platform::setLogSink(before);
        FUZZ_CHECK(platform::Database::reuseCommitCount() == commits);  // nothing stored
        FUZZ_CHECK(logged.find(kPassword) == std::string::npos && logged.find(kNewPassword) == std::string::npos);
    });
    return 0;
}
