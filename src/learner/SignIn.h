// Sign-in: who the learner is on the account server, through the sign-in
// services of the core library.
//
// Every call of the account server passes the full address of its endpoint,
// built from the account server setting, so the library's built-in
// addresses are never used. No operation gives back a token, a password or
// the application secret: the user record holds none, and the token is
// described only by its status.
//
// Thread: the event thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "classes/models/Token.h"
#include "classes/models/User.h"
#include "learner/Learner.h"

namespace learner {

// How to sign in; exactly one way.
struct SignInOptions {
    enum class Method { Password, Guest, Facebook, Token, University };
    Method method = Method::Password;
    std::string name;            // Password: the user name; University: the university user name
    std::string password;        // Password: the password; University: the university's access token
    std::string facebookId;      // Facebook
    std::string displayName;     // Facebook, University
    std::string email;           // Facebook
    int32_t faculty = 0;         // University: the faculty number
    corelib::Token token;        // Token: a pair issued elsewhere
    std::string apiAppId;        // Token: the application id (default: the settings' app id)
};

// "password", "guest", "facebook", "token", "university"
const char* methodName(SignInOptions::Method method);

struct SignedIn {
    std::string method;
    corelib::User user;
    std::string token_status;  // "ALIVE", "ALLOW_REFRESH", "EXPIRED", "EMPTY" or "none"
    // The stored session had run out and was cleared before this sign-in.
    bool previous_session_expired = false;
};
nlohmann::json toJson(const SignedIn& s);

// What a person or a script sees of a user: never a secret.
nlohmann::json userJson(const corelib::User& user);

// Signs in (writes the core database: takes the data folder's lock). On
// success the user and the token pair are stored and the result holds the
// user and the token's status. A stored session that had run out is signed
// out on the way and the sign-in made again (previous_session_expired).
// Failures: NotConfigured without the account server (or, for the password
// and Facebook ways, the application credentials), Failed with the server's
// message and the cause, Store when the core database cannot be written.
void signIn(Learner& learner, const SignInOptions& options, const ProgressFn& progress, Done<SignedIn> done);

struct WhoAmI {
    std::optional<corelib::User> user;  // none: nobody is signed in
    std::string token_status;
};
nlohmann::json toJson(const WhoAmI& w);

// The stored user and the status of its token (reads only). A core database
// that cannot be read is a failure (Store), never "not signed in".
Result<WhoAmI> whoAmI(Learner& learner);

struct SignInCheck {
    int32_t user_id = 0;
    std::string username;
    bool active = false;
    std::string token_status;
};
nlohmann::json toJson(const SignInCheck& c);

// Asks the account server whether the signed-in user is still active. It may
// refresh the token pair or sign the learner out, so it writes (the lock).
// Failures: NotSignedIn, SignedOut (the session ran out), Failed.
void checkSignIn(Learner& learner, const ProgressFn& progress, Done<SignInCheck> done);

struct SignedOut {
    bool was_signed_in = false;
};
nlohmann::json toJson(const SignedOut& s);

// Signs out: empties the core database's account data (writes). Fails
// (Store) when the data could not be emptied.
void signOut(Learner& learner, const ProgressFn& progress, Done<SignedOut> done);

}  // namespace learner
