// The fault switches of ivra-server, set through /admin/fault or the options:
// each switch as a client sees it, a rule's path prefix and count, and the
// admin endpoints' own checks.
#include <string>
#include <vector>

#include "ServerFixture.h"

namespace servertest {
namespace {

// The two paths lie under different prefixes (zindra_api_v4 and zindra_api_v2), so a rule set on
// one leaves the other as the control that must still answer normally.
const char* const kWithLessons = "/zindra/zindra_api_v4/get_zindra_data";
const char* const kWithoutLessons = "/zindra/zindra_api_v2/get_zindra_data_without_lesson";

class FaultSwitches : public ServerFixture {
protected:
    // Goes through call(), whose post() adds admin_secret because the path begins with /admin/. A
    // rule stays set in the running server until it is used up or cleared, so later requests of
    // the same test meet it.
    json fault(httplib::Params fields) const { return call("/admin/fault", std::move(fields)); }

    // Bytes of a media GET as they arrive; ok tells whether the transfer completed.
    std::string streamMedia(const std::string& path, bool& ok, httplib::Headers headers = {}) const {
        httplib::Client client("127.0.0.1", server->mediaPort());
        std::string got;
        // The receiver keeps each piece as it comes. A plain Get() hands back no response when the
        // transfer breaks off, and the bytes received until then would be lost.
        auto res = client.Get(path.c_str(), headers, [&](const char* data, size_t n) {
            got.append(data, n);
            return true;
        });
        // The Result is empty when the transfer failed, whatever the status was: a complete 404
        // still sets ok to true.
        ok = static_cast<bool>(res);
        return got;
    }
};

TEST_F(FaultSwitches, StatusAnswersWithThatHttpStatusOnMatchingPathsOnly) {
    const json added = fault({{"status", "503"}, {"prefix", "/zindra/zindra_api_v4/"}});
    EXPECT_EQ(added["code"], 200);
    EXPECT_EQ(added["fault"]["status"], 503);
    // post() and not call(), since the HTTP status is checked besides the code in the body.
    auto res = post(kWithLessons, {{"user_id", "1"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 503);
    EXPECT_EQ(json::parse(res->body)["code"], 503);
    EXPECT_EQ(call(kWithoutLessons, {{"user_id", "1"}})["code"], 200) << "outside the prefix";
}

TEST_F(FaultSwitches, CodeAnswersHttp200WithThatCode) {
    fault({{"code", "500"}, {"prefix", kWithoutLessons}});
    auto res = post(kWithoutLessons, {{"user_id", "1"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    const json body = json::parse(res->body);
    EXPECT_EQ(body["code"], 500);
    // The error body replaces the endpoint's data altogether; it is not the normal answer with
    // another code.
    EXPECT_FALSE(body.contains("courses"));
}

TEST_F(FaultSwitches, BrokenJsonSendsABodyThatIsNotJson) {
    fault({{"broken_json", "1"}, {"prefix", "/zindra/zindra_api_v2/get_zindra_content_download_host"}});
    auto res = post("/zindra/zindra_api_v2/get_zindra_content_download_host", {{"mc_id", "1"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_FALSE(res->body.empty());
    // With exceptions turned off, parse() returns a discarded value for invalid text and does not
    // throw.
    EXPECT_TRUE(json::parse(res->body, nullptr, false).is_discarded());
}

TEST_F(FaultSwitches, DropAfterBytesCutsTheTransferShort) {
    const std::string video = readFile(sampleDir() / "media/2/intro_video.webm");
    const std::string other = readFile(sampleDir() / "media/1/hello_video.webm");
    // No times field is given, so the same rule also cuts the ranged request further down.
    fault({{"drop_after_bytes", "1000"}, {"prefix", "/2/"}});
    bool ok = true;
    EXPECT_EQ(streamMedia("/2/intro_video.webm?1717250002", ok), video.substr(0, 1000));
    EXPECT_FALSE(ok) << "the client sees a body shorter than announced";
    EXPECT_EQ(streamMedia("/1/hello_video.webm?1717250001", ok), other) << "outside the prefix";
    EXPECT_TRUE(ok);
    // After a Range the cut counts from the first byte sent.
    EXPECT_EQ(streamMedia("/2/intro_video.webm", ok, {{"Range", "bytes=5000-"}}), video.substr(5000, 1000));
    EXPECT_FALSE(ok);
}

TEST_F(FaultSwitches, DelayHoldsTheReplyBack) {
    fault({{"delay_ms", "20000"}, {"prefix", kWithLessons}});
    httplib::Client client("127.0.0.1", server->apiPort());
    // 300000 microseconds are 0.3 s, far below the delay of 20 s. post() would not do here: its
    // time-out of 30 s outlasts the delay, and the reply would arrive after all.
    client.set_read_timeout(0, 300000);
    auto late =
        client.Post(kWithLessons, httplib::Params{{"app_id", kAppId}, {"app_secret", kAppSecret}, {"user_id", "1"}});
    EXPECT_FALSE(late) << "no reply within the client's time-out";
    EXPECT_EQ(call(kWithoutLessons, {{"user_id", "1"}})["code"], 200) << "other paths answer at once";
    // Stopping the server releases the waiting reply (the fixture stops it).
}

TEST_F(FaultSwitches, AReplacedReplyDoesNotRunTheEndpoint) {
    fault({{"status", "500"}, {"prefix", "/zindra/zindra_api_v2/sync_result"}});
    auto res = post("/zindra/zindra_api_v2/sync_result", {{"result", R"([{"mrh_id":1}])"}, {"local_id", "1"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 500);
    // The fresh state folder starts without results, so one stored upload would show as 1 here.
    EXPECT_EQ(call("/admin/state")["results"], 0);
}

TEST_F(FaultSwitches, TimesLimitsARuleAndClearRemovesAll) {
    // This rule answers one request and is then spent: the first call gets 500, the second 200.
    // The rule for /1/ has no count and stays.
    fault({{"code", "500"}, {"times", "1"}, {"prefix", kWithoutLessons}});
    fault({{"status", "502"}, {"prefix", "/1/"}});
    EXPECT_EQ(call(kWithoutLessons, {{"user_id", "1"}})["code"], 500);
    EXPECT_EQ(call(kWithoutLessons, {{"user_id", "1"}})["code"], 200);
    const json state = call("/admin/state");
    // The used-up rule has left the list, so index 0 is the 502 rule. ASSERT ends the test before
    // that index is read from a list of another size.
    ASSERT_EQ(state["faults"].size(), 1u);
    EXPECT_EQ(state["faults"][0]["status"], 502);
    EXPECT_EQ(media("/1/hello_thumb.png")->status, 502);

    EXPECT_EQ(call("/admin/fault/clear")["code"], 200);
    EXPECT_TRUE(call("/admin/state")["faults"].empty());
    EXPECT_EQ(media("/1/hello_thumb.png")->status, 200);
}

TEST_F(FaultSwitches, AdminEndpointsAreNeverFaulty) {
    // Without a prefix the rule matches the admin paths too, yet they must go on answering;
    // otherwise a test could not clear such a rule.
    fault({{"status", "503"}});  // every path
    EXPECT_EQ(post(kWithLessons, {{"user_id", "1"}})->status, 503);
    EXPECT_EQ(call("/admin/state")["code"], 200);
    EXPECT_EQ(call("/admin/revision", {{"revision", "1"}})["code"], 200);
}

TEST_F(FaultSwitches, MalformedRulesAreRefused) {
    // In turn: no fault named, a prefix without a fault, a status that is no number, one outside
    // the HTTP range, a negative delay, a byte count and a switch that cannot be read, and two
    // replacement replies in one rule.
    const std::vector<httplib::Params> bad = {
        {},
        {{"prefix", "/zindra/"}},
        {{"status", "abc"}},
        {{"status", "42"}},
        {{"delay_ms", "-5"}},
        {{"drop_after_bytes", "many"}},
        {{"broken_json", "maybe"}},
        {{"status", "500"}, {"code", "500"}},
    };
    for (const auto& fields : bad) {
        const json reply = fault(fields);
        EXPECT_EQ(reply["code"], 400) << reply.dump();
        EXPECT_FALSE(reply["message"].get<std::string>().empty());
    }
    // A refused rule must leave nothing behind, not even the fields that were valid.
    EXPECT_TRUE(call("/admin/state")["faults"].empty());
}

TEST_F(FaultSwitches, RulesFromTheOptionsApplyFromTheStart) {
    auto o = options();
    ivraserver::FaultRule rule;
    rule.code = 503;
    rule.prefix = kWithLessons;
    o.faults.push_back(rule);
    // SetUp() has already started a server without faults. start() destroys that one first and
    // then builds another on the same state file with these options.
    start(o);
    EXPECT_EQ(call(kWithLessons, {{"user_id", "1"}})["code"], 503);
    EXPECT_EQ(call(kWithoutLessons, {{"user_id", "1"}})["code"], 200);
}

}  // namespace
}  // namespace servertest
