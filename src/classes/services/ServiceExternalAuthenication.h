// ServiceExternalAuthenication: the second sign-in service of the core
// library (a CoreService), for accounts another system has confirmed.
//
//   validateTVUUser(app id, secret, name, display name, faculty, access
//                   token, url)
//       posts ServiceValidateTVUUserParameter to url or the built-in
//       address; announces "invoke" when the request goes out.
//   signInByToken(api app id, token pair, url, picture base)
//       makes the caller's pair the in-memory token of this instance (it is
//       never stored), so the bearer header and the token check use it, and
//       posts ServiceSignInByTokenParameter (no credentials) to url or the
//       built-in HTTPS address. A pair whose both expiries passed signs out
//       instead; one whose access token ran out is refreshed first (from the
//       stored pair).
//
// Both end in "externalAuthenicationResult" (ExternalAuthenicationResultEvent)
// with the stored user, or "fault", by the reply rules of SignInReply (the
// connection-error text has one blank). Only a pair in the reply is stored.
// The result handler stays attached after a reply.
//
// Thread: the event thread, with a current RunLoop.
#pragma once

#include <cstdint>
#include <string>

#include "classes/models/Token.h"
#include "classes/services/CoreService.h"

namespace corelib {

class ServiceExternalAuthenication : public CoreService {
public:
    explicit ServiceExternalAuthenication(std::string databasePrefix = {}, std::string refreshTokenUrl = {});

    void validateTVUUser(const std::string& p_app_id, const std::string& p_app_secret, const std::string& p_username,
                         const std::string& p_user_display_name, int32_t p_fac_id, const std::string& p_access_token,
                         const std::string& p_url = {});
    void signInByToken(const std::string& p_api_app_id, const Token& p_token, const std::string& p_url,
                       const std::string& p_user_thumbnail_url = {});

private:
    void result(const HttpServiceResultEvent& event);
    void attachResultHandler();

    std::string pictureBase_;  // remembered by signInByToken
};

}  // namespace corelib
