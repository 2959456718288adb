/*
 * Turns manager operations that answer by event into runs that finish with one report. The account
 * functions give runAccount an event type and the manager call to make; apiKey follows the same
 * path with its own manager and two event types. In both, a listener copies the event's fields and
 * posts to the event loop, where the listeners are removed and the run finishes. Status 1 is
 * success; other values finish with an error and the report together.
 */
#include "learner/Account.h"

#include <memory>

#include "ivracore/classes/APIKeyManager.h"
#include "ivracore/classes/AccountManager.h"
#include "ivracore/events/APIKeyEvent.h"
#include "ivracore/events/AccountEvent.h"

namespace learner {

using ivracore::AccountEvent;
using ivracore::APIKeyEvent;

namespace {

// Shown when a failure's notification carries no message.
constexpr const char* kFailedWithoutMessage = "Error, please try again.";

// Starts the operation on a new AccountManager and delivers its one notification.
void runAccount(Learner& learner, const char* type, std::function<void(ivracore::AccountManager&)> call,
                const ProgressFn& progress, Done<AccountReport> done) {
    // The core is started and the server settings are checked before a manager is made, so a
    // missing requirement ends the run before a request goes out.
    learner.run<AccountReport>({}, progress, [&learner, type, call](Completion<AccountReport> finish) {
        learner.startCore();
        learner.requireServer();
        auto manager = std::make_shared<ivracore::AccountManager>();
        // Taken before the call, so that the cause of a failure is looked up among the requests
        // made from here on.
        const RequestLog::Mark mark = learner.requests().mark();
        // The listener holds the manager and the manager holds the listener. This cycle keeps the
        // manager alive after this function returns, until the listeners are removed.
        manager->on<AccountEvent>(type, [&learner, manager, mark, finish](const AccountEvent& e) {
            AccountReport r{e.type, e.status, e.message, e.username, e.verification_code, e.user_id};
            // Finishing is posted rather than done here, because removing the listeners now would
            // destroy this very function while it runs. The posted function has its own hold on
            // the manager.
            learner.loop().post([&learner, manager, mark, finish, r] {
                manager->removeAllEventListeners();  // they hold the manager
                if (r.status == 1) return finish(r);
                finish({Error(ErrorKind::Failed, Learner::tr(r.message.empty() ? kFailedWithoutMessage : r.message),
                              learner.requests().causeSince(mark).value_or(Cause{})),
                        r});
            });
        });
        // Comes after the listener is set, so a notification sent during the call itself is not
        // missed.
        call(*manager);
    }, std::move(done));
}

}  // namespace

// A report without a type, as one built by default, gives an empty object.
nlohmann::json toJson(const AccountReport& r) {
    if (r.type.empty()) return nlohmann::json::object();
    nlohmann::json doc = {{"type", r.type},
                          {"status", r.status},
                          {"verification_code", r.verification_code},
                          {"message", r.message},
                          {"username", r.username}};
    // Other operations leave this key out, so a reader does not take 0 for a user id.
    if (r.type == AccountEvent::CREATE_ACCOUNT_RESULT) doc["user_id"] = r.user_id;
    return doc;
}

// The lambda copies the texts, since the caller's references may be gone when the run makes the
// call.
void createAccount(Learner& learner, const std::string& email, const std::string& password,
                   const std::string& displayName, const ProgressFn& progress, Done<AccountReport> done) {
    runAccount(learner, AccountEvent::CREATE_ACCOUNT_RESULT,
               [=](ivracore::AccountManager& m) { m.createAccount(email, password, displayName); }, progress,
               std::move(done));
}

void requestVerificationCode(Learner& learner, const std::string& phone, const ProgressFn& progress,
                             Done<AccountReport> done) {
    runAccount(learner, AccountEvent::VC_REQUEST_RESULT,
               [=](ivracore::AccountManager& m) { m.requestVerificationCode(phone); }, progress, std::move(done));
}

// The manager takes the user id as text here, but as a number for a password change.
void verifyAccount(Learner& learner, int user_id, const std::string& phone, const ProgressFn& progress,
                   Done<AccountReport> done) {
    runAccount(learner, AccountEvent::ACCOUNT_VERIFICATION_RESULT,
               [=](ivracore::AccountManager& m) { m.verifyUser(std::to_string(user_id), phone); }, progress,
               std::move(done));
}

void resetPassword(Learner& learner, const std::string& email, const ProgressFn& progress, Done<AccountReport> done) {
    runAccount(learner, AccountEvent::RESET_PASSWORD_RESULT,
               [=](ivracore::AccountManager& m) { m.resetPassword(email); }, progress, std::move(done));
}

void changePassword(Learner& learner, int user_id, const std::string& current, const std::string& chosen,
                    const ProgressFn& progress, Done<AccountReport> done) {
    runAccount(learner, AccountEvent::CHANGE_PASSWORD_RESULT,
               [=](ivracore::AccountManager& m) { m.changePassword(user_id, current, chosen); }, progress,
               std::move(done));
}

// A key of 16 characters gives 12 stars and its last 4 characters; one of 11 gives 11 stars; an
// empty key stays empty.
std::string maskedKey(const std::string& key) {
    const size_t shown = key.size() >= 12 ? 4 : 0;
    return std::string(key.size() - shown, '*') + key.substr(key.size() - shown);
}

nlohmann::json toJson(const ApiKeyReport& r) {
    if (r.type.empty()) return nlohmann::json::object();
    return {{"type", r.type},
            {"status", r.status},
            {"message", r.message},
            {"service_url", r.service_url},
            {"key", r.key},
            {"key_masked", r.key_masked}};
}

// Does not start the core: the manager gets the server address and credentials directly from the
// settings.
void apiKey(Learner& learner, bool showKey, const ProgressFn& progress, Done<ApiKeyReport> done) {
    learner.run<ApiKeyReport>({}, progress, [&learner, showKey](Completion<ApiKeyReport> finish) {
        learner.requireServer();
        const Settings& s = learner.settings();
        auto manager = std::make_shared<ivracore::APIKeyManager>(s.server, s.app_id, s.app_secret);
        const RequestLog::Mark mark = learner.requests().mark();
        // Both outcomes share one handler, and the status, not the event type, decides between
        // them. The first to be handled removes both listeners.
        for (const char* type : {APIKeyEvent::GET_KEY_RESULT, APIKeyEvent::GET_KEY_FAILED})
            manager->on<APIKeyEvent>(type, [&learner, manager, mark, finish, showKey](const APIKeyEvent& e) {
                // The key is masked before it enters the report, so the whole key goes no further
                // unless asked for. An empty key is not reported as masked.
                ApiKeyReport r{e.type, e.status, e.message, e.service_url, showKey ? e.key : maskedKey(e.key),
                               !showKey && !e.key.empty()};
                learner.loop().post([&learner, manager, mark, finish, r] {
                    manager->removeAllEventListeners();  // they hold the manager
                    if (r.status == 1) return finish(r);
                    finish({Error(ErrorKind::Failed,
                                  Learner::tr(r.message.empty() ? kFailedWithoutMessage : r.message),
                                  learner.requests().causeSince(mark).value_or(Cause{})),
                            r});
                });
            });
        manager->getKey();
    }, std::move(done));
}

}  // namespace learner
