// What the suites of the notice and comment services share: a signed-in
// learner (an alive token pair stored, the refresh served by the loopback
// server), the outcome of a call in one line per announcement, and the
// table of reply envelopes that both fetches judge alike.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ServiceFixture.h"

namespace corelib_testing {

inline constexpr const char* kConnectionError = "Error : Unknow error, Please check your internet connection.";
inline constexpr const char* kLocalWriteFault = "fault:Error : Cannot write local content.:0";

inline std::string connectionFault() { return std::string("fault:") + kConnectionError + ":0"; }

// One reply to a fetch: the body with the list member named `member` set to
// `list` (or left out when it is null), and what the fetch announces.
struct EnvelopeCase {
    const char* name;
    int status;
    std::string body;
    bool success;         // "result", and the data stored
    std::string outcome;  // the announcement when not a success
};

// The envelope table; `list` is put under `member` wherever a code 200 or
// another code is given.
inline std::vector<EnvelopeCase> envelopeCases(const char* member, const nlohmann::json& list) {
    auto with = [&](nlohmann::json body) {
        body[member] = list;
        return body.dump();
    };
    return {
        {"code 200 as a number", 200, with({{"code", 200}, {"message", "OK"}}), true, ""},
        {"code 200 as a text", 200, with({{"code", "200"}, {"message", "OK"}}), true, ""},
        {"code 200 as a real", 200, with({{"code", 200.0}}), true, ""},
        {"another code", 200, with({{"code", 404}, {"message", "No notice 9."}}), false,
         "fault:Error 404 : No notice 9.:0"},
        {"another code as a text", 200, with({{"code", "E-7"}, {"message", "odd"}}), false, "fault:Error E-7 : odd:0"},
        {"no code", 200, with({{"message", "OK"}}), false, connectionFault()},
        {"code 0", 200, with({{"code", 0}, {"message", "OK"}}), false, connectionFault()},
        {"code 0 as the text 0.0", 200, with({{"code", "0.0"}, {"message", "OK"}}), false, connectionFault()},
        {"code empty", 200, with({{"code", ""}, {"message", "OK"}}), false, connectionFault()},
        {"not JSON", 200, "<html>maintenance</html>", false, connectionFault()},
        {"a JSON array", 200, "[1, 2]", false, connectionFault()},
        {"cut short", 200, R"({"code": 200, "message": "OK", "zindra_notification": [)", false, connectionFault()},
        {"empty body", 200, "", false, connectionFault()},
        {"empty body, 204", 204, "", false, connectionFault()},
        {"HTTP 500 with a code", 500, R"({"code":500,"message":"Down"})", false, "fault:Error 500 : Down:0"},
        {"HTTP 503 page", 503, "<html>busy</html>", false, connectionFault()},
        {"nested beyond the limit", 200,
         with({{"code", 200}, {"message", "OK"}}).insert(1, R"("deep":)" + std::string(200, '[') + std::string(200, ']') + ","),
         false, connectionFault()},
    };
}

// Every announcement of a service, "result:..." as the suite records it.
class ZindraFixture : public ServiceFixture {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        storeToken({"at-1", kNowS + 3600, "rt-1", kNowS + 86400});
        serveRefresh();
    }
    // Runs the loop until the call announced an outcome, then to its end.
    void waitFor(const Announcements& seen) {
        runUntil([&] { return !seen.outcomes().empty(); });
        settle();
    }
    std::string refreshUrl() const { return url("refresh"); }
    std::vector<RecordedRequest> requestsTo(const std::string& path) const { return server.requestsTo(path); }
    std::vector<RecordedRequest> refreshes() const { return server.requestsTo("/refresh"); }
};

}  // namespace corelib_testing
