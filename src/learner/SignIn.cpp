/*
 * Runs the account operations of the core services (sign in, check, sign out) through learner.run
 * and reports the stored user and token. A call to the server leaves its service and ServiceWatch
 * on the heap, owned by their own listeners, until the outcome is delivered; a task posted to the
 * loop then drops them. Guest sign-in and sign-out finish within the call and keep their service
 * on the stack. The token status in the reports is read back from the core database, so it must be
 * read after the service has stored its result.
 */
#include "learner/SignIn.h"

#include <memory>

#include "classes/connectors/ConnecterToken.h"
#include "classes/connectors/ConnecterUser.h"
#include "classes/events/CheckLoginResultEvent.h"
#include "classes/events/ExternalAuthenicationResultEvent.h"
#include "classes/events/LoginResultEvent.h"
#include "classes/services/ServiceExternalAuthenication.h"
#include "classes/services/ServiceLogin.h"
#include "learner/ServiceWatch.h"
#include "learner/StoreFaults.h"

namespace learner {

namespace {

// Endpoints of the account server, after its base address.
constexpr const char* kSignInPath = "authentication/authentication_api/signin";
constexpr const char* kCheckPath = "authentication/authentication_api/check_signin";
constexpr const char* kFacebookPath = "authentication/authentication_api/signin_by_facebook";
// Given to the service when it is constructed, while the other endpoints go with the single call.
constexpr const char* kRefreshPath = "authentication/authentication_api/refresh_token";
constexpr const char* kSignInByTokenPath = "authentication/authentication_api/signin_by_token";
constexpr const char* kUniversityPath = "authentication/authentication_api/validate_tvu_user";
constexpr const char* kPicturePath = "dastro/";

// A missing date becomes null. The fraction of a millisecond is cut off: 1500.7 gives 1500.
nlohmann::json dateJson(const std::optional<double>& ms) {
    if (!ms) return nullptr;
    return static_cast<int64_t>(*ms);
}

// The stored user; none when nobody is signed in. Throws Failure (Store)
// for a core database that cannot be read.
std::optional<corelib::User> storedUser() {
    corelib::ConnecterUser users;
    auto user = users.readUser();
    if (!user && !users.lastError().empty())
        throw Failure(coreStoreFailureOf(Learner::tr("Cannot read the local account data."), users));
    return user;
}

// The status of the stored token pair as its constant's name ("none" without one).
std::string tokenStatusName() {
    // Reads the stored token anew each time, so the name reflects what the service has written by
    // then. An empty result counts as "none" only when the connecter reports no error.
    corelib::ConnecterToken tokens;
    auto token = tokens.getToken();
    if (!token && !tokens.lastError().empty())
        throw Failure(coreStoreFailureOf(Learner::tr("Cannot read the local account data."), tokens));
    if (!token) return "none";
    return corelib::Token::statusName(token->status());
}

// One sign-in call on a fresh service, kept alive until its outcome. A
// stored session that had run out is cleared by the service's token check
// before anything is sent ("tokenExpired"); the learner asked to sign in, so
// the sign-in is made once more on a new service, which finds no token.
template <class Service, class ResultEvent>
struct SignInCall : std::enable_shared_from_this<SignInCall<Service, ResultEvent>> {
    // A reference: the learner must outlive the call and the tasks it posts.
    Learner& learner;
    // Kept as a function so that start can make the same request again on a new service. It must
    // own its arguments, because the second run comes after signIn's body has returned.
    std::function<void(Service&)> call;
    Completion<SignedIn> done;
    std::string method;
    // Allows one retry only: a second forced sign-out is reported as the error. It is also passed
    // on in the result.
    bool expiredBefore = false;
    // Taken once at construction and not renewed by a retry, so the wait in succeeded covers the
    // requests of both attempts.
    RequestLog::Mark mark;
    std::unique_ptr<Service> service;
    std::unique_ptr<ServiceWatch> watch;

    SignInCall(Learner& l, std::function<void(Service&)> c, Completion<SignedIn> d, std::string m)
        : learner(l), call(std::move(c)), done(std::move(d)), method(std::move(m)), mark(l.requests().mark()) {}

    void start() {
        // The listeners below hold copies of self, which keep this object alive after startSignIn
        // has let go of its pointer. finish must break that cycle.
        auto self = this->shared_from_this();
        // The old service is dropped once its own callback has returned.
        if (service) learner.loop().post([old = std::shared_ptr<Service>(std::move(service)),
                                          oldWatch = std::shared_ptr<ServiceWatch>(std::move(watch))] {});
        service = std::make_unique<Service>("", learner.accountEndpoint(kRefreshPath));
        watch = std::make_unique<ServiceWatch>(learner, *service, [self](Error e) { self->failed(std::move(e)); });
        service->template on<ResultEvent>(ResultEvent::RESULT, [self](const ResultEvent& e) { self->succeeded(e.user); });
        // Comes last, because an event dispatched during the call would be missed if the listeners
        // were not yet in place.
        call(*service);
    }
    void failed(Error e) {
        // A forced sign-out on the first attempt starts the retry instead of ending the operation.
        // Any other error, or a second sign-out, goes straight to finish.
        if (e.kind == ErrorKind::SignedOut && !expiredBefore) {
            expiredBefore = true;
            auto self = this->shared_from_this();
            // Posted, because this runs inside a callback of the very service that start replaces.
            // The task runs from the loop, outside the body given to learner.run, so an exception
            // is turned into the outcome here.
            learner.loop().post([self] {
                try {
                    self->start();
                } catch (const std::exception& x) {
                    self->finish(failureOf(x));
                }
            });
            return;
        }
        finish(std::move(e));
    }
    void succeeded(const corelib::User& user) {
        // The wait may outlast the event, so the user is copied into the callback along with self.
        auto self = this->shared_from_this();
        // The picture of the user arrives after the result: wait for it.
        learner.requests().whenSettled(mark, [self, user] {
            try {
                // Reading the token can throw when the core database fails; the sign-in then ends
                // with that error although the server accepted it.
                self->finish(SignedIn{self->method, user, tokenStatusName(), self->expiredBefore});
            } catch (const std::exception& x) {
                self->finish(failureOf(x));
            }
        });
    }
    void finish(Result<SignedIn> r) {
        // The outcome is delivered first; service and watch still exist while done runs, since one
        // of their callbacks may be on the stack.
        done(std::move(r));
        // Breaks the cycle service -> listeners -> this after the callbacks return.
        learner.loop().post([self = this->shared_from_this()] {
            // Dropping these releases the copies of self in the listeners. The task's own copy
            // keeps the object valid until both lines have run.
            self->watch.reset();
            self->service.reset();
        });
    }
};

// ResultEvent must be the event that Service dispatches on success, with a RESULT type and a user
// member.
template <class Service, class ResultEvent>
void startSignIn(Learner& learner, Completion<SignedIn> done, const std::string& method,
                 std::function<void(Service&)> call) {
    auto c = std::make_shared<SignInCall<Service, ResultEvent>>(learner, std::move(call), std::move(done), method);
    c->start();
}

}  // namespace

const char* methodName(SignInOptions::Method method) {
    switch (method) {
    case SignInOptions::Method::Password: return "password";
    case SignInOptions::Method::Guest: return "guest";
    case SignInOptions::Method::Facebook: return "facebook";
    case SignInOptions::Method::Token: return "token";
    case SignInOptions::Method::University: return "university";
    }
    // Reached only for a value outside the enumerators; signIn likewise treats whatever it does
    // not match as a password sign-in.
    return "password";
}

nlohmann::json userJson(const corelib::User& u) {
    auto picture = u.getUserThumbnailImageURL();
    // Gives the thumbnail field as it stands under "user_thumbnail" and the address worked out
    // from the user under "picture".
    return {{"user_id", u.user_id()},
            {"username", u.username()},
            {"user_display_name", u.user_display_name()},
            {"user_email", u.user_email()},
            {"user_active", u.user_active()},
            {"user_is_blocked", u.user_is_blocked()},
            {"user_activation", u.user_activation()},
            {"user_usergroups_id", u.user_usergroups_id()},
            {"user_thumbnail", u.user_thumbnail()},
            {"picture", picture.url()},
            {"user_registered", dateJson(u.user_registered())},
            {"user_last_visited", dateJson(u.user_last_visited())},
            {"user_last_login", dateJson(u.user_last_login())}};
}

nlohmann::json toJson(const SignedIn& s) {
    // A report without a method describes no sign-in, so it gives {} and not "signed_in": true.
    if (s.method.empty()) return nlohmann::json::object();
    return {{"signed_in", true}, {"method", s.method}, {"user", userJson(s.user)}, {"token_status", s.token_status}};
}

nlohmann::json toJson(const WhoAmI& w) {
    nlohmann::json doc = {{"signed_in", w.user.has_value()}, {"token_status", w.token_status}};
    // With nobody signed in the "user" key is left out, not set to null.
    if (w.user) doc["user"] = userJson(*w.user);
    return doc;
}

nlohmann::json toJson(const SignInCheck& c) {
    // User id 0 stands for a check that had no user, for which only "signed_in": false is given.
    if (c.user_id == 0) return {{"signed_in", false}};
    return {{"user_id", c.user_id}, {"active", c.active}, {"token_status", c.token_status}};
}

nlohmann::json toJson(const SignedOut& s) { return {{"signed_out", true}, {"was_signed_in", s.was_signed_in}}; }

void signIn(Learner& learner, const SignInOptions& o, const ProgressFn& progress, Done<SignedIn> done) {
    // The options are copied into the body, so it does not depend on the caller's object.
    learner.run<SignedIn>({true, Learner::LockWait::Setting, true}, progress, [&learner, o](Completion<SignedIn> finish) {
        const Settings& cfg = learner.settings();
        using Method = SignInOptions::Method;
        if (o.method == Method::Guest) {
            corelib::ServiceLogin service;
            std::optional<corelib::User> user;
            std::optional<Error> failure;
            // Service, watch and both results live on the stack and are captured by reference.
            // That works only because loginAsGuest dispatches its event before it returns; if
            // neither event came, the call ends as Failed below.
            ServiceWatch watch(learner, service, [&](Error e) { failure = std::move(e); });
            service.on<corelib::LoginResultEvent>(corelib::LoginResultEvent::RESULT,
                                                  [&](const corelib::LoginResultEvent& e) { user = e.user; });
            service.loginAsGuest();
            if (failure) return finish(*failure);
            if (!user) return finish(Error(ErrorKind::Failed, "The guest sign-in gave no answer."));
            return finish(SignedIn{"guest", *user, tokenStatusName(), false});
        }
        if (o.method == Method::Token) {
            // An application id given with the options wins; otherwise the configured one is used.
            const std::string apiAppId = o.apiAppId.empty() ? cfg.app_id : o.apiAppId;
            const std::string url = learner.accountEndpoint(kSignInByTokenPath);
            const std::string picture = learner.accountEndpoint(kPicturePath);
            const corelib::Token pair = o.token;
            // The lambda copies everything it uses, since a retry calls it after this body has
            // returned. The same holds for the captures of the other methods below, where cfg is
            // copied as a whole Settings.
            return startSignIn<corelib::ServiceExternalAuthenication, corelib::ExternalAuthenicationResultEvent>(
                learner, finish, "token",
                [=](corelib::ServiceExternalAuthenication& s) { s.signInByToken(apiAppId, pair, url, picture); });
        }
        if (o.method == Method::University) {
            learner.requireServer();
            const std::string url = learner.accountEndpoint(kUniversityPath);
            return startSignIn<corelib::ServiceExternalAuthenication, corelib::ExternalAuthenicationResultEvent>(
                learner, finish, "university", [=](corelib::ServiceExternalAuthenication& s) {
                    s.validateTVUUser(cfg.app_id, cfg.app_secret, o.name, o.displayName, o.faculty, o.password, url);
                });
        }
        const std::string picture = learner.accountEndpoint(kPicturePath);
        if (o.method == Method::Facebook) {
            const std::string url = learner.accountEndpoint(kFacebookPath);
            return startSignIn<corelib::ServiceLogin, corelib::LoginResultEvent>(
                learner, finish, "facebook", [=](corelib::ServiceLogin& s) {
                    s.loginByFacebook(cfg.app_id, cfg.app_secret, o.facebookId, o.displayName, o.email, url, picture);
                });
        }
        const std::string url = learner.accountEndpoint(kSignInPath);
        startSignIn<corelib::ServiceLogin, corelib::LoginResultEvent>(
            learner, finish, "password",
            [=](corelib::ServiceLogin& s) { s.login(cfg.app_id, cfg.app_secret, o.name, o.password, url, picture); });
    }, std::move(done));
}

// Only reads the core database and sends nothing. A read that fails throws inside the helpers and
// is turned into the Result here.
Result<WhoAmI> whoAmI(Learner&) {
    try {
        WhoAmI w;
        w.user = storedUser();
        w.token_status = tokenStatusName();
        return w;
    } catch (const std::exception& e) {
        return failureOf(e);
    }
}

namespace {

// Keeps service and watch alive after the body of checkSignIn returns; the listeners share
// ownership of it.
struct CheckCall {
    std::unique_ptr<corelib::ServiceLogin> service;
    std::unique_ptr<ServiceWatch> watch;
};

}  // namespace

void checkSignIn(Learner& learner, const ProgressFn& progress, Done<SignInCheck> done) {
    learner.run<SignInCheck>({true, Learner::LockWait::Setting, true}, progress, [&learner](Completion<SignInCheck> finish) {
        auto call = std::make_shared<CheckCall>();
        call->service = std::make_unique<corelib::ServiceLogin>("", learner.accountEndpoint(kRefreshPath));
        const std::string url = learner.accountEndpoint(kCheckPath);
        const auto user = storedUser();
        // No listener holds the call yet, so returning here simply frees it and no clean-up task
        // is needed.
        if (!user)
            return finish(Result<SignInCheck>(
                Error(ErrorKind::NotSignedIn, Learner::tr("Not signed in (run `ivra login`)."))));
        // Both outcomes go through here. The listeners capture end and with it call, a cycle that
        // the posted task breaks once the running callback has returned. Unlike a sign-in, a
        // forced sign-out is not retried but reported.
        auto end = [&learner, finish, call](Result<SignInCheck> r) {
            finish(std::move(r));
            learner.loop().post([call] {
                call->watch.reset();
                call->service.reset();
            });
        };
        call->watch = std::make_unique<ServiceWatch>(learner, *call->service, [end](Error e) { end(std::move(e)); });
        // Id and name come from the stored user; active stays false until the server's answer
        // fills it in.
        const SignInCheck base{user->user_id(), user->username(), false, {}};
        call->service->on<corelib::CheckLoginResultEvent>(
            corelib::CheckLoginResultEvent::RESULT, [end, base](const corelib::CheckLoginResultEvent& e) {
                SignInCheck c = base;
                c.active = e.active;
                try {
                    // Read only after the answer, because the check may have refreshed the stored
                    // token on the way.
                    c.token_status = tokenStatusName();
                } catch (const std::exception& x) {
                    return end(failureOf(x));
                }
                end(c);
            });
        // Without the application credentials: the check is the learner's own
        // (its bearer token says who), and a token that the server says ran out
        // is then refreshed, which a credential request never does.
        call->service->checkLogin("", "", user->user_id(), url);
    }, std::move(done));
}

void signOut(Learner& learner, const ProgressFn& progress, Done<SignedOut> done) {
    learner.run<SignedOut>({true, Learner::LockWait::Setting, true}, progress, [](Completion<SignedOut> finish) {
        // Must be read before logout, which empties the tables. If the database cannot be read,
        // this throws and nothing is signed out.
        const bool wasSignedIn = storedUser().has_value();
        corelib::ServiceLogin service;
        service.logout();
        // The sign-out announces nothing: look whether it emptied the tables.
        corelib::ConnecterUser users;
        corelib::ConnecterToken tokens;
        // readUser gives none both for an empty table and for a failed read, so lastError must be
        // empty as well before the user counts as gone. The token gets the same test. Signing out
        // with nobody signed in passes both and succeeds with wasSignedIn false.
        if (users.readUser() || !users.lastError().empty())
            return finish(coreStoreFailureOf(Learner::tr("Cannot empty the local account data."), users));
        if (tokens.getToken() || !tokens.lastError().empty())
            return finish(coreStoreFailureOf(Learner::tr("Cannot empty the local account data."), tokens));
        finish(SignedOut{wasSignedIn});
    }, std::move(done));
}

}  // namespace learner
