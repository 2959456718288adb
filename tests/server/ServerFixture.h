// An ivra-server in the test's process, on free loopback ports, serving the
// sample catalogue with a state file in a fresh folder, and small helpers to
// call its two hosts with cpp-httplib's client (one connection per call, so
// that stopping the server never waits for an idle connection).
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "ContentServer.h"
#include "support/TempDir.h"

namespace servertest {

using nlohmann::json;

inline constexpr const char* kAppId = "ivra-test-app";
inline constexpr const char* kAppSecret = "s3cret-of-the-test";
inline constexpr const char* kAdminSecret = "admin-s3cret-of-the-test";
// 2024-06-10T06:13:20Z: the server's clock in these tests.
inline constexpr std::time_t kNow = 1718000000;

inline std::filesystem::path sampleDir() { return IVRA_SERVER_SAMPLE_DIR; }

inline std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class ServerFixture : public ::testing::Test {
protected:
    void SetUp() override { start(options()); }

    ivraserver::ServerOptions options() const {
        ivraserver::ServerOptions o;
        o.catalogue = sampleDir();
        o.state = dir / "state.json";
        o.app_id = kAppId;
        o.app_secret = kAppSecret;
        o.admin_secret = kAdminSecret;
        o.now = [] { return kNow; };
        return o;
    }

    void start(ivraserver::ServerOptions o) {
        server.reset();
        server = std::make_unique<ivraserver::ContentServer>(std::move(o));
        server->start();
    }

    // POST of form fields to the API host, with app_id and app_secret (and
    // admin_secret for an admin path) first unless told otherwise.
    httplib::Result post(const std::string& path, httplib::Params fields = {}, bool credentials = true) const {
        if (credentials) {
            fields.emplace("app_id", kAppId);
            fields.emplace("app_secret", kAppSecret);
            if (path.rfind("/admin/", 0) == 0) fields.emplace("admin_secret", kAdminSecret);
        }
        httplib::Client client("127.0.0.1", server->apiPort());
        client.set_read_timeout(30, 0);
        return client.Post(path.c_str(), fields);
    }

    // post() and the reply parsed as JSON (null when it is not JSON or nothing came back).
    json call(const std::string& path, httplib::Params fields = {}) const {
        auto res = post(path, std::move(fields));
        if (!res) return nullptr;
        return json::parse(res->body, nullptr, false);
    }

    httplib::Result media(const std::string& path, httplib::Headers headers = {}) const {
        httplib::Client client("127.0.0.1", server->mediaPort());
        client.set_read_timeout(30, 0);
        return client.Get(path.c_str(), headers);
    }

    // The bytes of the state database as they lie on disk: the file and its
    // write-ahead log (a change may not have reached the file yet).
    std::string stateBytes() const { return readFile(dir / "state.json") + readFile(dir / "state.json-wal"); }

    // The ids under key of the records of a list.
    static std::set<int64_t> ids(const json& list, const char* key) {
        std::set<int64_t> out;
        for (const auto& r : list) out.insert(r.at(key).get<int64_t>());
        return out;
    }

    testing_support::TempDir dir;
    std::unique_ptr<ivraserver::ContentServer> server;
};

}  // namespace servertest
