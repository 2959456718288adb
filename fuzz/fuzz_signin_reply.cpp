// Any reply body of the account server's sign-in requests, as a success
// reply (HTTP 200) and as the body of an HTTP error (500), to each call:
// ServiceLogin login, checkLogin and loginByFacebook, ServiceExternal-
// Authenication validateTVUUser and signInByToken. The signed-in learner
// before each call is user 42 with an alive token pair.
//
// Byte 0 picks the case (fuzzing::runCases): "a" to "e" the five calls
// answered 200 (login, check, Facebook, TVU, by token), "f" to "j" the same
// answered 500; the rest is the reply body.
//
// What must hold for every call:
//   - exactly one outcome: its result ("result", or "externalAuthenicationResult"),
//     "fault", or the forced sign-out ("tokenExpired");
//   - a fault leaves the stored user and token pair as they were;
//   - a sign-in that succeeded stored the user it announced, and a check
//     changed nothing stored;
//   - a sign-in that succeeded changed nothing else (a settings row stays);
//   - a forced sign-out left neither a user nor a pair;
//   - the picture a reply names reaches nothing outside the storage root,
//     neither the core database nor the installation identifier; the core
//     database stays sound.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>
#include <string>

#include "classes/SystemData.h"
#include "classes/events/CheckLoginResultEvent.h"
#include "classes/events/ExternalAuthenicationResultEvent.h"
#include "classes/events/LoginResultEvent.h"
#include "classes/events/ServiceFaultEvent.h"
#include "classes/services/ServiceExternalAuthenication.h"
#include "classes/services/ServiceLogin.h"
#include "platform/Files.h"
#include "support/FuzzApp.h"

using namespace corelib;
using fuzzing::FuzzApp;

namespace {

enum class Call { Login, Check, Facebook, ValidateTVU, ByToken };

struct Settled {
    int outcomes = 0;
    bool fault = false;
    bool signedOut = false;
    bool checked = false;           // a CheckLoginResultEvent
    std::optional<User> signedIn;   // the user a sign-in announced
};

template <class Service, class Result>
Settled run(FuzzApp& app, const char* resultType, const std::function<void(Service&)>& call) {
    Settled s;
    Service service;
    fuzzing::CoreOutcome outcome(service, {resultType, ServiceFaultEvent::FAULT});
    service.template on<Result>(resultType, [&](const Result& e) {
        if constexpr (std::is_same_v<Result, CheckLoginResultEvent>)
            s.checked = true;
        else
            s.signedIn = e.user;
    });
    call(service);
    app.loop().run();  // the reply, a refresh, the picture download
    s.outcomes = outcome.total();
    s.fault = outcome.of(ServiceFaultEvent::FAULT) > 0;
    s.signedOut = outcome.signedOut();
    return s;
}

Settled call(FuzzApp& app, Call which) {
    const std::string url = "http://account.fuzz/authentication/authentication_api/";
    const std::string pictures = "http://pictures.fuzz/dastro/";
    switch (which) {
        case Call::Login:
            return run<ServiceLogin, LoginResultEvent>(app, LoginResultEvent::RESULT, [&](ServiceLogin& s) {
                s.login("fuzz-app", "fuzz-secret", "nok", "practice123", url + "signin", pictures);
            });
        case Call::Check:
            return run<ServiceLogin, CheckLoginResultEvent>(app, CheckLoginResultEvent::RESULT, [&](ServiceLogin& s) {
                s.checkLogin("", "", 42, url + "check_signin");
            });
        case Call::Facebook:
            return run<ServiceLogin, LoginResultEvent>(app, LoginResultEvent::RESULT, [&](ServiceLogin& s) {
                s.loginByFacebook("fuzz-app", "fuzz-secret", "100000000000001", "Nok", "nok@example.com",
                                  url + "signin_by_facebook", pictures);
            });
        case Call::ValidateTVU:
            return run<ServiceExternalAuthenication, ExternalAuthenicationResultEvent>(
                app, ExternalAuthenicationResultEvent::RESULT, [&](ServiceExternalAuthenication& s) {
                    s.validateTVUUser("", "", "6401234", "Somchai", 4, "tvu-token", url + "validate_tvu_user");
                });
        case Call::ByToken:
            return run<ServiceExternalAuthenication, ExternalAuthenicationResultEvent>(
                app, ExternalAuthenicationResultEvent::RESULT, [&](ServiceExternalAuthenication& s) {
                    s.signInByToken("fuzz-app", FuzzApp::alivePair(), url + "signin_by_token", pictures);
                });
    }
    return {};
}

constexpr Call kCalls[] = {Call::Login, Call::Check, Call::Facebook, Call::ValidateTVU, Call::ByToken};
constexpr long kStatuses[] = {200L, 500L};

void check(FuzzApp& app, const std::string& body, long status, Call which) {
    const FuzzApp::CoreState before = app.coreReset(
        "DELETE FROM sr_users; INSERT INTO sr_users (user_id, username, user_last_login) VALUES (42, 'before', 0); "
        "DELETE FROM settings; INSERT INTO settings (key, value) VALUES ('kept', 'by every sign-in')",
        FuzzApp::alivePair(), {"sr_users", "sr_tokens", "settings"});
    SystemData::UID();  // made on first use
    const auto installationId = platform::files::readFile(app.storage() / SystemData::UID_FILE);
    app.http().answer(body, status);

    const Settled s = call(app, which);
    FUZZ_CHECK(s.outcomes == 1);
    const FuzzApp::CoreState after = app.coreState({"sr_users", "sr_tokens", "settings"});
    FUZZ_CHECK(after.intact);
    FUZZ_CHECK(app.outsideUntouched());
    // Whatever the reply, the device keeps its identifier.
    FUZZ_CHECK(platform::files::readFile(app.storage() / SystemData::UID_FILE) == installationId);
    if (s.fault || s.checked) {
        FUZZ_CHECK(after == before);
    } else if (s.signedOut) {
        FUZZ_CHECK(after.tables.at("sr_users").empty());
        FUZZ_CHECK(after.tables.at("settings").empty());
        FUZZ_CHECK(!after.token);
    } else {
        // A sign-in replaces the user and the pair, nothing else.
        FUZZ_CHECK(after.tables.at("settings") == before.tables.at("settings"));
        FUZZ_CHECK(s.signedIn.has_value());
        const auto stored = app.coreRows("SELECT user_id, username FROM sr_users");
        FUZZ_CHECK(stored.size() == 1);
        FUZZ_CHECK(stored[0]["user_id"] == platform::Value(s.signedIn->user_id()));
        FUZZ_CHECK(stored[0]["username"] == platform::Value(s.signedIn->username()));
    }
    // An error reply is never a success.
    if (status >= 400) FUZZ_CHECK(!s.signedIn && !s.checked);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto& app = FuzzApp::instance();
    fuzzing::runCases(data, size, std::size(kStatuses) * std::size(kCalls), [&](size_t k, const std::string& body) {
        check(app, body, kStatuses[k / std::size(kCalls)], kCalls[k % std::size(kCalls)]);
    });
    return 0;
}
