// The catalogue web API convention: request form and reply judgement.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "ivracore/classes/CatalogueApi.h"
#include "platform/RunLoop.h"
#include "support/LoopbackServer.h"

using ivracore::ApiReply;
using ivracore::CatalogueApi;
using testing_support::LoopbackServer;
using testing_support::Reply;

namespace {

class CatalogueApiTest : public ::testing::Test {
protected:
    // Sets the canned reply, posts and turns the loop until the callback has run. The result is
    // empty when no callback came, so check it before reading it.
    std::optional<ApiReply> call(const std::string& body, int status = 200) {
        server.reply("POST", "/course/course_api/x", Reply::text(body, status));
        std::optional<ApiReply> got;
        api.post("course/course_api/x", {}, [&](const ApiReply& r) { got = r; });
        loop.runUntil([&] { return got.has_value(); });
        return got;
    }

    // Declared before api because api takes its base URL, and so destroyed after it: api goes
    // first, while the loop and the server still exist.
    LoopbackServer server;
    platform::RunLoop loop{platform::RunLoop::ClockKind::Manual};
    CatalogueApi api{server.baseUrl(), "app-7", "s3cr&t="};
};

TEST_F(CatalogueApiTest, PostsCredentialsFirstThenTheEndpointFields) {
    server.reply("POST", "/course/course_api/download_thumbnail", Reply::json(R"({"code":200})"));
    bool done = false;
    // The & in the path, like the & and = in the secret, would split the form body if sent
    // unescaped; the decoded fields below must match exactly and in order.
    api.post("course/course_api/download_thumbnail", {{"crs_id", "12"}, {"path", "a b/ไทย?&.png"}},
             [&](const ApiReply&) { done = true; });
    ASSERT_TRUE(loop.runUntil([&] { return done; }));
    auto req = server.lastRequest();
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.path, "/course/course_api/download_thumbnail");
    // Searched instead of compared, so a charset after the media type is allowed.
    EXPECT_NE(req.header("Content-Type").find("application/x-www-form-urlencoded"), std::string::npos);
    EXPECT_EQ(req.form, (platform::FormFields{{"app_id", "app-7"},
                                              {"app_secret", "s3cr&t="},
                                              {"crs_id", "12"},
                                              {"path", "a b/ไทย?&.png"}}));
}

TEST_F(CatalogueApiTest, RepliesAreJudgedByTheirCode) {
    struct Case {
        std::string body;
        ApiReply::Kind kind;
    };
    // The code counts as 200 or 204 when it reads as that number, be it a number or a text with
    // spaces around it; trailing words or a boolean do not. A missing code, an array or a body
    // that is not JSON is a Failure and not a TransportError, because the HTTP exchange itself
    // worked.
    const Case cases[] = {
        {R"({"code":200,"data":[1]})", ApiReply::Kind::Success},
        {R"({"code":"200"})", ApiReply::Kind::Success},
        {R"({"code":200.0})", ApiReply::Kind::Success},
        // Texts compare by the number they read as.
        {R"({"code":"200.0"})", ApiReply::Kind::Success},
        {R"({"code":" 200"})", ApiReply::Kind::Success},
        {R"({"code":"200 "})", ApiReply::Kind::Success},
        {R"({"code":"204.0"})", ApiReply::Kind::NoData},
        {R"({"code":"200.5"})", ApiReply::Kind::Failure},
        {R"({"code":"200 OK"})", ApiReply::Kind::Failure},
        {R"({"code":true})", ApiReply::Kind::Failure},
        {R"({"code":204})", ApiReply::Kind::NoData},
        {R"({"code":"204"})", ApiReply::Kind::NoData},
        {R"({"code":500})", ApiReply::Kind::Failure},
        {R"({"code":"OK"})", ApiReply::Kind::Failure},
        {R"({"code":null})", ApiReply::Kind::Failure},
        {R"({"data":[]})", ApiReply::Kind::Failure},
        {R"([200])", ApiReply::Kind::Failure},
        {"<html>busy</html>", ApiReply::Kind::Failure},
        {"", ApiReply::Kind::Failure},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto r = call(c.body);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->kind, c.kind);
    }
    auto ok = call(R"({"code":200,"data":[1]})");
    EXPECT_EQ(ok->body["data"], nlohmann::json::array({1}));
}

TEST_F(CatalogueApiTest, TransportFailuresAreTheirOwnKind) {
    auto r = call("server error page", 500);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->kind, ApiReply::Kind::TransportError);
    EXPECT_EQ(r->httpStatus, 500);
    EXPECT_EQ(r->raw, "server error page");

    // Nothing listens on this port, so no HTTP status exists and httpStatus is 0, which tells this
    // case from the 500 above.
    CatalogueApi refused("http://127.0.0.1:" + std::to_string(LoopbackServer::unusedPort()) + "/", "a", "b");
    std::optional<ApiReply> got;
    refused.post("x", {}, [&](const ApiReply& reply) { got = reply; });
    ASSERT_TRUE(loop.runUntil([&] { return got.has_value(); }));
    EXPECT_EQ(got->kind, ApiReply::Kind::TransportError);
    EXPECT_EQ(got->httpStatus, 0);
}

TEST_F(CatalogueApiTest, FileRequestsDeliverTheBytesOfSuccessfulRepliesOnly) {
    // The length is given because the bytes include NULs, where a plain C string would end; 16
    // counts all of them.
    const std::string png("\x89PNG\r\n\x1a\n\0\0binary", 16);
    server.reply("POST", "/thumb/full", Reply::bytes(png));
    server.reply("POST", "/thumb/empty", Reply::bytes(""));
    server.reply("POST", "/thumb/error", Reply::bytes("missing", 404));
    // Redirects are not followed: the page of a redirect is not the file.
    server.reply("POST", "/thumb/moved", Reply::bytes("<a href=\"/elsewhere\">Found</a>", 302));
    std::vector<std::string> files;
    api.postForFile("thumb/full", {{"path", "p"}}, [&](const std::string& b) { files.push_back(b); });
    api.postForFile("thumb/empty", {}, [&](const std::string& b) { files.push_back(b); });
    api.postForFile("thumb/error", {}, [&](const std::string& b) { files.push_back(b); });
    api.postForFile("thumb/moved", {}, [&](const std::string& b) { files.push_back(b); });
    // Waiting for callbacks would not do: two of the four requests never call back. busy() turns
    // false when all have ended.
    loop.runUntil([&] { return !api.busy(); });
    EXPECT_FALSE(api.busy());
    // The requests may finish in any order; sorting puts the empty text first.
    std::sort(files.begin(), files.end());
    // The empty reply says "no file"; the error and the redirect page give nothing.
    EXPECT_EQ(files, (std::vector<std::string>{"", png}));
    EXPECT_EQ(server.requestsTo("/thumb/full").at(0).field("app_id"), "app-7");
}

TEST_F(CatalogueApiTest, DestroyingTheApiCancelsItsRequests) {
    // The gate holds the reply back until the API object is gone, so the request is still running
    // when the object is destroyed.
    auto gate = server.gate();
    server.route("POST", "/slow", [gate](const testing_support::RecordedRequest&, Reply& out) {
        gate->wait();
        out = Reply::json(R"({"code":200})");
    });
    bool called = false;
    {
        CatalogueApi shortLived(server.baseUrl(), "a", "b");
        shortLived.post("slow", {}, [&](const ApiReply&) { called = true; });
        // Wait until the server has the request; otherwise the scope could end before anything was
        // sent and the test would prove nothing.
        loop.runUntil([&] { return gate->reached(); }, 5000);
    }
    gate->open();
    // Gives a late reply its chance to reach the callback before the check.
    loop.run();
    EXPECT_FALSE(called);
}

}  // namespace
