// SignInReply: what the sign-in services (ServiceLogin, ServiceExternal-
// Authenication) do with a sign-in reply, in one place.
//
// A reply body (reply conventions of ServiceReply) means:
//   code 200                               store the user
//   another code                           fault "Error <code> : <message>"
//   no code, a reply status, "user" object store the user
//   anything else (an empty body, a body   fault with the call's
//   that is not JSON, no code and no user) connection-error text
//   a "tokens" pair with a token that is   fault with the call's
//   not visible ASCII (Token::sendable)    connection-error text; nothing
//                                          is stored
//
// Storing: the user is built from the "user" object (dates read as ISO 8601
// in UTC, an empty, "undefined" or missing date being 1970-01-01; the
// top-level "usergroups_id" array joined with ","; user_last_login now), its
// picture download is started, and it is stored together with the reply's
// "tokens" pair, when there is one, in one transaction (insertUserAndToken):
// a failure is the fault "Error : Cannot write local content." and leaves
// the earlier user and pair as they were, and a process that ends in the
// middle never leaves a user without its pair.
#pragma once

#include <optional>
#include <string>

#include "classes/models/Token.h"
#include "classes/models/User.h"
#include "classes/services/ServiceReply.h"

namespace corelib {

class SignInReply {
public:
    SignInReply(const std::string& body, long status);

    // The fault text of the reply, or none when the user is to be stored.
    std::optional<std::string> faultText(const std::string& connectionErrorText) const;

    // The user of the reply (user_last_login now).
    User user() const;
    // The reply's token pair, or none when it has no "tokens" object.
    std::optional<Token> token() const;

    // Starts the picture download with pictureBase, stores the user and the
    // pair. The stored user, or none (with nothing stored) when a write failed.
    std::optional<User> store(const std::string& databasePrefix, const std::string& pictureBase) const;

    // What a sign-in service announces: the stored user, or else the fault text.
    struct Outcome {
        std::optional<User> user;
        std::string fault;
    };
    // The reply's fault, or else the outcome of storing it.
    Outcome settle(const std::string& databasePrefix, const std::string& pictureBase,
                   const std::string& connectionErrorText) const;

private:
    ServiceReply reply_;
    long status_;
};

}  // namespace corelib
