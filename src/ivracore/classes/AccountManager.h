// Account management on the content server: create an account, send a
// verification code to a telephone, mark an account verified, ask for a
// password reset and change a password.
//
// Every request is a POST of form fields to the base address of the
// catalogue web API (taken from IvraCoreConfig when the manager is
// constructed), carrying app_id and app_secret (taken from IvraCoreConfig at
// each call) before the operation's own fields. Each call returns at once and
// announces exactly one AccountEvent of its operation's type on this manager
// when the reply or the failure arrives; nothing is raised and nothing is
// stored. Passwords are sent only in the request body and never logged.
//
// Reply rules (code 200 or "200" is success):
//   operation                type                          success                other code             HTTP failure
//   createAccount            CREATE_ACCOUNT_RESULT         1, reply's message     0, reply's message     0, "Please try again"
//   requestVerificationCode  VC_REQUEST_RESULT             1, verification_code   0                      0
//   verifyUser               ACCOUNT_VERIFICATION_RESULT   1, reply's message     0, "Please try again"  0, "Please try again"
//   resetPassword            RESET_PASSWORD_RESULT         1, "Password reseted, please check email inbox."
//                                                                                 0, "Email not found."  0, "Please try again"
//   changePassword           CHANGE_PASSWORD_RESULT        1, "Password changed." 0, "Wrong old password." 0, "Please try again"
// A reply without code, or a body that is not a JSON object, announces the
// type with every field at its default. The HTTP failures of verifyUser,
// resetPassword and changePassword also write "Please try again" to the
// diagnostic log.
//
// Thread: the event thread, with a current RunLoop. Destroying the manager
// cancels its requests; no notification follows.
#pragma once

#include <string>

#include "ivracore/classes/CatalogueApi.h"
#include "platform/EventDispatcher.h"

namespace ivracore {

// How the replies of one operation are announced (defined with the rules).
struct AccountReplyRule;

class AccountManager : public platform::EventDispatcher {
public:
    AccountManager();

    void createAccount(const std::string& user_email, const std::string& password,
                       const std::string& user_display_name);
    void requestVerificationCode(const std::string& phone);
    void verifyUser(const std::string& user_id, const std::string& phone);
    void resetPassword(const std::string& email);
    void changePassword(int user_id, const std::string& current_password, const std::string& new_password);

private:
    void send(const std::string& path, const platform::FormFields& fields, const AccountReplyRule& rule);
    void announce(const AccountReplyRule& rule, const ApiReply& reply);

    CatalogueApi api_;
};

}  // namespace ivracore
