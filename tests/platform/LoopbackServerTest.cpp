// The test server itself: what the suites of other modules rely on.
#include "support/LoopbackServer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/HttpClient.h"
#include "platform/RunLoop.h"

namespace {

using platform::HttpCallbacks;
using platform::HttpRequest;
using platform::HttpResponse;
using platform::RunLoop;
using testing_support::LoopbackServer;
using testing_support::RecordedRequest;
using testing_support::Reply;

// Checks the server through the real client. The server is declared before the loop, so the loop
// and its connections are destroyed first.
class LoopbackRoutes : public ::testing::Test {
protected:
    // status and body of one request to path
    std::pair<long, std::string> fetch(const std::string& path, HttpRequest::Method method = HttpRequest::Method::Post,
                                       platform::FormFields form = {}) {
        // -1 stands for "no answer yet"; 0 would not do, since it is the status of a transport
        // fault.
        std::pair<long, std::string> result{-1, ""};
        HttpCallbacks cb;
        cb.onComplete = [&](const HttpResponse& r) { result = {r.status, r.body}; };
        cb.onFault = [&](long status, const std::string& body) { result = {status, body}; };
        HttpRequest r;
        r.url = server.url(path);
        r.method = method;
        r.form = std::move(form);
        auto h = loop.http().send(r, cb);
        // Runs the loop before the local result and callbacks go out of scope, as the lambdas
        // refer to them.
        EXPECT_TRUE(loop.runUntil([&] { return result.first != -1; }));
        return result;
    }

    LoopbackServer server;
    RunLoop loop{RunLoop::ClockKind::Manual};
};

TEST_F(LoopbackRoutes, ExactBeatsPrefixLongerPrefixBeatsShorterLaterBeatsEarlier) {
    server.routePrefix("*", "/a/", [](const RecordedRequest&, Reply& out) { out = Reply::text("prefix /a/"); });
    server.routePrefix("*", "/a/b/", [](const RecordedRequest&, Reply& out) { out = Reply::text("prefix /a/b/"); });
    server.reply("*", "/a/b/c", Reply::text("old exact"));
    server.reply("*", "/a/b/c", Reply::text("exact"));
    server.reply("GET", "/only-get", Reply::text("got"));
    // The path /a/b/d matches both prefixes and gets the longer one, while /a/b/c gets the exact
    // route registered last. A route for GET alone does not match a POST, which ends in the 404
    // for unrouted requests.
    const std::vector<std::pair<std::string, std::pair<long, std::string>>> cases = {
        {"/a/b/c", {200, "exact"}},
        {"/a/b/d", {200, "prefix /a/b/"}},
        {"/a/x", {200, "prefix /a/"}},
        {"/only-get", {404, "no route for POST /only-get"}},
        {"/nothing", {404, "no route for POST /nothing"}},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(fetch(path), expected) << path;
    EXPECT_EQ(fetch("/only-get", HttpRequest::Method::Get), std::make_pair(200L, std::string("got")));
    // Five POSTs and one GET make six: requests that found no route are recorded too.
    EXPECT_EQ(server.requestCount(), cases.size() + 1);
    EXPECT_EQ(server.requestsTo("/a/b/c").size(), 1u);
}

TEST_F(LoopbackRoutes, RecordsQueryAndFormInOrderWithDuplicates) {
    server.reply("*", "/r", Reply::text(""));
    // Uses a plus sign in the query and a space in the form, so both spellings of a space are
    // decoded.
    fetch("/r?x=1&y=a+b&x=2", HttpRequest::Method::Post, {{"k", "v1"}, {"j", ""}, {"k", "v 2"}});
    const RecordedRequest r = server.lastRequest();
    EXPECT_EQ(r.path, "/r");
    // The raw query stays undecoded, plus sign included; queryFields holds the decoded form.
    EXPECT_EQ(r.query, "x=1&y=a+b&x=2");
    EXPECT_EQ(r.queryFields, (platform::FormFields{{"x", "1"}, {"y", "a b"}, {"x", "2"}}));
    EXPECT_EQ(r.fieldNames(), (std::vector<std::string>{"k", "j", "k"}));
    // With a repeated name the first value is returned.
    EXPECT_EQ(r.field("k"), "v1");
    EXPECT_TRUE(r.hasField("j"));
    // Looks at names alone: v1 occurs just as a value.
    EXPECT_FALSE(r.hasField("v1"));
    EXPECT_EQ(r.body, "k=v1&j=&k=v%202");
}

TEST_F(LoopbackRoutes, AThrowingHandlerAnswers500) {
    // The exception must stay inside the server and become a reply; otherwise the client would
    // wait for an answer.
    server.route("*", "/boom", [](const RecordedRequest&, Reply&) { throw std::runtime_error("kaput"); });
    EXPECT_EQ(fetch("/boom"), std::make_pair(500L, std::string("handler failed: kaput")));
}

TEST(LoopbackForm, ParsesUrlEncodedText) {
    // An empty piece between two ampersands is skipped, a name without an equals sign gets an
    // empty value, and %zz is kept as it stands because it is not a hex escape.
    const std::vector<std::pair<std::string, platform::FormFields>> cases = {
        {"", {}},
        {"a=1", {{"a", "1"}}},
        {"a=1&&b", {{"a", "1"}, {"b", ""}}},
        {"sp=a+b%20c&pct=100%25&bad=%zz", {{"sp", "a b c"}, {"pct", "100%"}, {"bad", "%zz"}}},
        {"th=%E0%B8%81", {{"th", "\xe0\xb8\x81"}}},
    };
    for (const auto& [text, fields] : cases) EXPECT_EQ(LoopbackServer::parseForm(text), fields) << text;
}

}  // namespace
