#include "ivracore/classes/AccountManager.h"

#include "ivracore/classes/IvraCoreConfig.h"
#include "common/ValueConvert.h"
#include "ivracore/events/AccountEvent.h"
#include "platform/Log.h"

namespace ivracore {

// Where each outcome's message comes from.
struct MessageRule {
    // None leaves the message empty, Reply copies the reply's "message" member, Fixed uses text.
    enum class From { None, Reply, Fixed };
    From from = From::None;
    // Must be set for Fixed, since messageFor builds a std::string from it and a null pointer is
    // not allowed there.
    const char* text = nullptr;
};

// Sits outside the unnamed namespace because the header forward-declares it in ivracore;
// takesVerificationCode applies to a success only.
struct AccountReplyRule {
    const char* type;
    MessageRule success;
    MessageRule otherCode;
    MessageRule httpFailure;
    bool logHttpFailure;
    bool takesVerificationCode;
};

namespace {

constexpr const char* TRY_AGAIN = "Please try again";
constexpr MessageRule kNone{};
constexpr MessageRule kFromReply{MessageRule::From::Reply};
constexpr MessageRule fixed(const char* text) { return {MessageRule::From::Fixed, text}; }

using Rule = AccountReplyRule;
const Rule kCreateAccount{AccountEvent::CREATE_ACCOUNT_RESULT, kFromReply, kFromReply, fixed(TRY_AGAIN), false, false};
const Rule kVerificationCode{AccountEvent::VC_REQUEST_RESULT, kNone, kNone, kNone, false, true};
const Rule kVerifyUser{AccountEvent::ACCOUNT_VERIFICATION_RESULT, kFromReply, fixed(TRY_AGAIN), fixed(TRY_AGAIN),
                       true, false};
const Rule kResetPassword{AccountEvent::RESET_PASSWORD_RESULT, fixed("Password reseted, please check email inbox."),
                          fixed("Email not found."), fixed(TRY_AGAIN), true, false};
const Rule kChangePassword{AccountEvent::CHANGE_PASSWORD_RESULT, fixed("Password changed."),
                           fixed("Wrong old password."), fixed(TRY_AGAIN), true, false};

// A text member of a reply; empty when absent or null.
std::string replyText(const nlohmann::json& body, const char* name) {
    const nlohmann::json& v = common::convert::member(body, name);
    return v.is_null() ? std::string() : common::convert::toText(v);
}

std::string messageFor(const MessageRule& rule, const nlohmann::json& body) {
    switch (rule.from) {
        case MessageRule::From::Reply: return replyText(body, "message");
        case MessageRule::From::Fixed: return rule.text;
        case MessageRule::From::None: break;
    }
    return {};
}

}  // namespace

AccountManager::AccountManager() : api_(IvraCoreConfig::instance().BASE_URL_API, {}, {}) {}

void AccountManager::send(const std::string& path, const platform::FormFields& fields, const AccountReplyRule& rule) {
    const IvraCoreConfig& config = IvraCoreConfig::instance();
    // Credentials are set anew at each call because the constructor leaves them empty; the base
    // address stays as it was at construction.
    api_.setCredentials(config.APP_ID, config.APP_SECRET);
    // The rule is captured by reference, so it must outlive the request; the constants above last
    // as long as the program.
    api_.post(path, fields, [this, &rule](const ApiReply& reply) { announce(rule, reply); });
}

void AccountManager::announce(const AccountReplyRule& rule, const ApiReply& reply) {
    AccountEvent event(rule.type);
    if (reply.kind == ApiReply::Kind::TransportError) {
        event.message = messageFor(rule.httpFailure, nullptr);
        if (rule.logHttpFailure) platform::log(TRY_AGAIN);
    } else if (const nlohmann::json& code = common::convert::member(reply.body, "code"); !code.is_null()) {
        const bool success = common::convert::codeIs(code, 200);
        event.status = success ? 1 : 0;
        event.message = messageFor(success ? rule.success : rule.otherCode, reply.body);
        if (success && rule.takesVerificationCode)
            event.verification_code = common::convert::toInt(common::convert::member(reply.body, "verification_code"));
        if (success && &rule == &kCreateAccount)
            event.user_id = common::convert::toInt(common::convert::member(reply.body, "user_id"));
    }
    dispatchEvent(event);
}

void AccountManager::createAccount(const std::string& user_email, const std::string& password,
                                   const std::string& user_display_name) {
    send("user/user_api/create_user",
         {{"user_email", user_email}, {"password", password}, {"user_display_name", user_display_name}},
         kCreateAccount);
}

void AccountManager::requestVerificationCode(const std::string& phone) {
    send("user/user_api/send_verification_code", {{"phone", phone}}, kVerificationCode);
}

void AccountManager::verifyUser(const std::string& user_id, const std::string& phone) {
    send("user/user_api/verify_user", {{"user_id", user_id}, {"user_tel", phone}}, kVerifyUser);
}

void AccountManager::resetPassword(const std::string& email) {
    send("user/user_api/request_reset_password", {{"user_email", email}}, kResetPassword);
}

void AccountManager::changePassword(int user_id, const std::string& current_password,
                                    const std::string& new_password) {
    send("user/user_api/change_password",
         {{"user_id", std::to_string(user_id)}, {"current_password", current_password},
          {"new_password", new_password}},
         kChangePassword);
}

}  // namespace ivracore
