// ServiceLogin: the sign-in service of the core library (a CoreService).
//
//   login(app id, secret, name, password, url, picture base)
//       posts ServiceLoginParameter to url, or to the built-in sign-in
//       address; announces "result" (LoginResultEvent) with the stored user
//       or "fault". The picture base is remembered for the picture download.
//   checkLogin(app id, secret, user id, url)
//       asks whether the user is still active: "result"
//       (CheckLoginResultEvent) or "fault" ("Error : <statusCode> :
//       <message>" for a code other than 200).
//   loginByFacebook(app id, secret, Facebook id, display name, e-mail, url,
//                   picture base)
//       as login, to the caller's address, with ServiceFacebookLoginParameter.
//       The picture base, when given, is remembered as login does; otherwise
//       the one an earlier login remembered is used, else the built-in one.
//   loginAsGuest()       stores a local guest ("guest" + now in ms) and
//                        announces "result" or "fault" at once (inside the call)
//   logout()             empties the core database; announces nothing
//   updateActivation(id) marks the stored user of that number activated
//   getLoggedInUser()    the stored user, or none
//
// The sign-in replies follow SignInReply: every sign-in ends in exactly one
// "result" or "fault" (or, through the token check, "tokenExpired" on
// CoreModelLocator). The connection-error text of the name-and-password
// sign-in has two blanks after "Error :"; the Facebook sign-in's has one.
// The in-memory token of this instance is not replaced by a sign-in:
// services constructed afterwards read the new pair.
//
// Thread: the event thread, with a current RunLoop.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "classes/models/User.h"
#include "classes/services/CoreService.h"

namespace corelib {

class ServiceLogin : public CoreService {
public:
    explicit ServiceLogin(std::string databasePrefix = {}, std::string refreshTokenUrl = {});

    void login(const std::string& p_app_id, const std::string& p_app_secret, const std::string& p_username,
               const std::string& p_password, const std::string& p_url = {},
               const std::string& p_user_thumbnail_url = {});
    void checkLogin(const std::string& p_app_id, const std::string& p_app_secret, int32_t p_user_id,
                    const std::string& p_url = {});
    void loginByFacebook(const std::string& p_app_id, const std::string& p_app_secret, const std::string& p_facebook_id,
                         const std::string& p_user_display_name, const std::string& p_user_email,
                         const std::string& p_url, const std::string& p_user_thumbnail_url = {});
    void loginAsGuest();
    void logout();
    bool updateActivation(int32_t p_user_id);
    std::optional<User> getLoggedInUser();

private:
    void signInResult(const HttpServiceResultEvent& event);
    void checkLoginResult(const HttpServiceResultEvent& event);
    // serviceInvokeEvent, the sign-in (or check) result handler, serviceErrorEvent.
    void attachHandlers(bool signIn);

    std::string pictureBase_;          // remembered by login
    std::string connectionErrorText_;  // of the sign-in under way
};

}  // namespace corelib
