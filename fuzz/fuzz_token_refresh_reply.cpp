// Any reply body of the account server's token refresh, read by ServiceToken
// alone and by CoreService on the way to a request (a notice fetch):
//   1. ServiceToken::refreshToken, the body as a success reply and as the
//      body of an HTTP error (401, 419, 500);
//   2. a request with an access token that ran out: the refresh reads the
//      body (success, and error 419), the request itself is answered well;
//   3. a request answered HTTP 419: the refresh reads the body, the request
//      is sent again and is refused once more;
//   4. forceCheckTokenExpired with the body as the refresh's reply;
// cases 2 to 4 with isSoftValidateToken off and on.
//
// Byte 0 picks the case (fuzzing::runCases): "a" to "d" the refresh alone
// answered 200, 401, 419 and 500; then, with soft validation off ("e" to
// "h") and on ("i" to "l"): an expired access token with the refresh
// answered 200 and 419, a request answered 419, a forced check. The rest is
// the refresh's reply body.
//
// What must hold: ServiceToken ends in exactly one of "tokenRefreshed" and
// "fault", and a service call in exactly one of "result", "fault" and
// "tokenExpired" (a forced check in at most one, none when the refresh
// succeeded); the stored pair afterwards is the pair before, or none after a
// forced sign-out, or the new pair that a refresh announced, and a refresh
// succeeds only with a reply that carries a whole pair (both tokens given,
// both expiries finite numbers); the request goes out only after a refresh
// that succeeded; the core database stays sound.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "classes/CoreModelLocator.h"
#include "classes/events/ServiceFaultEvent.h"
#include "classes/events/TokenResultEvent.h"
#include "classes/events/ZindraGetNotificationEvent.h"
#include "classes/services/ServiceToken.h"
#include "classes/services/ServiceZindraNotification.h"
#include "common/ValueConvert.h"
#include "support/FuzzApp.h"

using namespace corelib;
using fuzzing::FuzzApp;

namespace {

constexpr const char* kRefreshUrl = "http://account.fuzz/authentication/authentication_api/refresh_token";
constexpr const char* kNoticeUrl = "http://account.fuzz/zindra/zindra_api/get_zindra_notification_by_id";
constexpr const char* kNoticeReply =
    R"({"code":200,"message":"OK","zindra_notification":[{"mn_id":7,"crs_id":1,"mn_message":"m","mn_created":1,"mn_created_by":"b"}]})";

// True when the body's "tokens" object carries a whole pair: both tokens
// non-empty texts, both expiries finite numbers or numeric texts.
bool carriesWholePair(const std::string& body) {
    const auto reply = nlohmann::json::parse(body, nullptr, false);
    if (!reply.is_object() || !reply.contains("tokens") || !reply["tokens"].is_object()) return false;
    const auto& t = reply["tokens"];
    for (const char* name : {"access_token", "refresh_token"}) {
        if (!t.contains(name)) return false;
        const auto& v = t[name];
        if (!v.is_string() || v.get<std::string>().empty()) return false;
    }
    for (const char* name : {"access_token_expired", "refresh_token_expired"}) {
        if (!t.contains(name)) return false;
        const auto number = common::convert::numberOf(t[name]);
        if (!number || !std::isfinite(*number)) return false;
    }
    return true;
}

bool whole(const Token& t) {
    return !t.tkn_access_token.empty() && !t.tkn_refresh_token.empty() && std::isfinite(t.tkn_access_token_expired) &&
           std::isfinite(t.tkn_refresh_token_expired);
}

// The stored pair is the one before, none after a sign-out, or the whole
// pair a refresh announced.
void checkPair(FuzzApp& app, const Token& before, const std::optional<Token>& refreshed, bool signedOut) {
    const FuzzApp::CoreState state = app.coreState();
    FUZZ_CHECK(state.intact);
    const std::optional<Token>& stored = state.token;
    if (signedOut) {
        FUZZ_CHECK(!stored);
        return;
    }
    FUZZ_CHECK(stored.has_value());
    if (refreshed) {
        FUZZ_CHECK(*stored == *refreshed);
        FUZZ_CHECK(whole(*stored));
    } else {
        FUZZ_CHECK(*stored == before);
    }
}

// Case 1.
void refreshAlone(FuzzApp& app, const std::string& body, long status) {
    const Token before = FuzzApp::refreshablePair();
    app.coreReset("", before);
    app.http().answer(body, status);
    std::optional<Token> refreshed;
    {
        ServiceToken refresh;
        fuzzing::EventCount outcome(refresh, {TokenResultEvent::REFRESHED, ServiceFaultEvent::FAULT});
        refresh.on<TokenResultEvent>(TokenResultEvent::REFRESHED, [&](const TokenResultEvent& e) { refreshed = e.token; });
        refresh.refreshToken(kRefreshUrl);
        app.loop().run();
        FUZZ_CHECK(outcome.total() == 1);
        if (status >= 400) FUZZ_CHECK(!refreshed);
        if (refreshed) FUZZ_CHECK(carriesWholePair(body));
    }
    checkPair(app, before, refreshed, false);
}

// Cases 2 to 4: a notice fetch (or a forced check) of a service whose
// stored pair is `before`; the refresh's reply is the body.
void throughService(FuzzApp& app, const std::string& body, long refreshStatus, const Token& before,
                    long noticeStatus, bool forcedCheck) {
    app.coreReset("DELETE FROM sr_zindra_notification", before);
    app.http().answer(noticeStatus < 400 ? kNoticeReply : R"({"code":419,"message":"expired"})", noticeStatus);
    app.http().answerFor("refresh_token", body, refreshStatus);
    std::optional<Token> refreshed;
    bool signedOut = false;
    {
        ServiceZindraNotification notices("", kRefreshUrl);
        fuzzing::CoreOutcome outcome(notices, {ZindraGetNotificationEvent::RESULT, ServiceFaultEvent::FAULT});
        if (forcedCheck)
            notices.forceCheckTokenExpired();
        else
            notices.getOnlineZindraNotificationById("", "", 7, kNoticeUrl);
        app.loop().run();
        signedOut = outcome.signedOut();
        const size_t refreshes = app.http().requestsTo("refresh_token");
        const size_t sent = app.http().requestsTo("get_zindra_notification_by_id");
        // What the refresh stored, when it stored anything.
        if (!signedOut) {
            const auto stored = app.coreState().token;
            if (stored && !(*stored == before)) refreshed = stored;
        }
        if (refreshed) FUZZ_CHECK(carriesWholePair(body));
        if (forcedCheck) {
            FUZZ_CHECK(outcome.total() <= 1);
            FUZZ_CHECK(sent == 0);
            FUZZ_CHECK(refreshes == 1);
            if (refreshed) FUZZ_CHECK(outcome.total() == 0);
        } else {
            FUZZ_CHECK(outcome.total() == 1);
            FUZZ_CHECK(refreshes >= 1 && refreshes <= 2);
            if (noticeStatus < 400) {
                // Sent only once the refresh succeeded; then its reply is a result.
                FUZZ_CHECK(refreshes == 1);
                FUZZ_CHECK(sent <= 1);
                if (sent == 1) FUZZ_CHECK(outcome.of(ZindraGetNotificationEvent::RESULT) == 1);
                if (outcome.of(ZindraGetNotificationEvent::RESULT) == 1) FUZZ_CHECK(sent == 1);
            } else {
                // Refused, refreshed, sent again once at most, refused again: never a result.
                FUZZ_CHECK(sent >= 1 && sent <= 2);
                FUZZ_CHECK(outcome.of(ZindraGetNotificationEvent::RESULT) == 0);
            }
        }
    }
    checkPair(app, before, refreshed, signedOut);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto& app = FuzzApp::instance();
    constexpr long kAlone[] = {200L, 401L, 419L, 500L};
    fuzzing::runCases(data, size, 12, [&](size_t k, const std::string& body) {
        if (k < 4) {
            refreshAlone(app, body, kAlone[k]);
            return;
        }
        auto& locator = CoreModelLocator::instance();
        locator.set_isSoftValidateToken(k >= 8);
        switch ((k - 4) % 4) {
            case 0: throughService(app, body, 200, FuzzApp::refreshablePair(), 200, false); break;
            case 1: throughService(app, body, 419, FuzzApp::refreshablePair(), 200, false); break;
            case 2: throughService(app, body, 200, FuzzApp::alivePair(), 419, false); break;
            case 3: throughService(app, body, 200, FuzzApp::refreshablePair(), 200, true); break;
        }
        locator.set_isSoftValidateToken(false);
    });
    return 0;
}
