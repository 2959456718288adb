// ServerFixture with a clock the test moves (the server's own clock seam, so
// token expiry is tested without waiting), the server's log lines kept, and
// helpers to call the account host: a form POST with or without a bearer
// token, a sign-in that gives the token pair, and the admin endpoints.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "ServerFixture.h"

namespace servertest {

// The account host's paths.
inline constexpr const char* kSignIn = "/authentication/authentication_api/signin";
inline constexpr const char* kCheck = "/authentication/authentication_api/check_signin";
inline constexpr const char* kFacebook = "/authentication/authentication_api/signin_by_facebook";
inline constexpr const char* kRefresh = "/authentication/authentication_api/refresh_token";
inline constexpr const char* kTvu = "/authentication/authentication_api/validate_tvu_user";
inline constexpr const char* kByToken = "/authentication/authentication_api/signin_by_token";
inline constexpr const char* kNoticeById = "/zindra/zindra_api/get_zindra_notification_by_id";
inline constexpr const char* kLatestNotices = "/zindra/zindra_api/get_latest_zindra_notification_by_user";
inline constexpr const char* kComments = "/zindra/zindra_api/get_zindra_result_comments";
inline constexpr const char* kMarkRead = "/zindra/zindra_api/update_zindra_result_comments";

// What a client holds after a sign-in.
struct Pair {
    std::string access;
    std::string refresh;
    int64_t accessExpires = 0;
    int64_t refreshExpires = 0;
};

class AccountFixture : public ServerFixture {
protected:
    void SetUp() override { start(accountOptions()); }
    // The server goes first: its clock and log live in this fixture.
    void TearDown() override { server.reset(); }

    ivraserver::ServerOptions accountOptions() {
        ivraserver::ServerOptions o = options();
        o.now = [this] { return clock.load(); };
        o.access_token_lifetime = 60;
        o.refresh_token_lifetime = 600;
        o.log = [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(logMutex);
            logLines.push_back(line);
        };
        return o;
    }

    // A form POST to the account host; with a bearer token when one is given.
    httplib::Result account(const std::string& path, const httplib::Params& fields,
                            const std::string& bearer = "") const {
        httplib::Client client("127.0.0.1", server->accountPort());
        client.set_read_timeout(30, 0);
        httplib::Headers headers;
        if (!bearer.empty()) headers.emplace("Authorization", "Bearer " + bearer);
        return client.Post(path.c_str(), headers, fields);
    }

    // account() and its body as JSON (null when nothing came back or it is not JSON).
    json accountJson(const std::string& path, const httplib::Params& fields, const std::string& bearer = "") const {
        auto res = account(path, fields, bearer);
        if (!res) return nullptr;
        return json::parse(res->body, nullptr, false);
    }

    // Signs in by name and password and gives the pair (empty when refused).
    Pair signIn(const std::string& name = "nok", const std::string& password = "practice123") const {
        const json r = accountJson(kSignIn, {{"username", name},
                                             {"password", password},
                                             {"mac_address", "uid-1"},
                                             {"platform", "Linux"}});
        Pair p;
        if (!r.is_object() || r.value("code", 0) != 200) return p;
        p.access = r["tokens"]["access_token"];
        p.refresh = r["tokens"]["refresh_token"];
        p.accessExpires = r["tokens"]["access_token_expired"];
        p.refreshExpires = r["tokens"]["refresh_token_expired"];
        return p;
    }

    std::string log() {
        std::lock_guard<std::mutex> lock(logMutex);
        std::string all;
        for (const auto& l : logLines) all += l + "\n";
        return all;
    }

    std::atomic<std::time_t> clock{kNow};
    std::mutex logMutex;
    std::vector<std::string> logLines;
};

}  // namespace servertest
