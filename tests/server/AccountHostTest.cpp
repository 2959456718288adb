// ivra-server's account host as a whole: its address in the listening line
// and the command line, the picture server /dastro/, unknown paths, and the
// fault switches as a client of the account host sees them (token statuses on
// the next request, HTML, empty and cut bodies, HTTP 500, a reset
// connection, rules scoped to one host).
#include <cstdlib>
#include <string>
#include <vector>

#include "AccountFixture.h"
#include "ServerArguments.h"

namespace servertest {
namespace {

// The fault tests follow one path: a rule is set through /admin/fault, a request goes to the
// account host, and its HTTP status and body are judged separately, since a rule may change one
// without the other. A rule with times 1 is spent by one matching request, while a rule without it
// is cleared before the next is set. Expected addresses are built from the ports the running
// server reports. The command line test needs no server and checks only what the parser returns.
class AccountHost : public AccountFixture {
protected:
    // No bearer token is sent, so these checks also hold that pictures are served without a
    // sign-in.
    httplib::Result picture(const std::string& path, httplib::Headers headers = {}) const {
        httplib::Client client("127.0.0.1", server->accountPort());
        return client.Get(path.c_str(), headers);
    }
};

TEST_F(AccountHost, TheListeningLineAndTheAdminStateNameIt) {
    const std::string account = "http://127.0.0.1:" + std::to_string(server->accountPort()) + "/";
    EXPECT_EQ(server->accountUrl(), account);
    // The line is compared as a whole, so the order api, media, account and the single spaces are
    // fixed for whoever reads it.
    EXPECT_EQ(server->listeningLine(),
              "ivra-server listening api=" + server->apiUrl() + " media=" + server->mediaUrl() + " account=" + account);
    EXPECT_NE(server->accountPort(), server->apiPort());
    EXPECT_EQ(call("/admin/state")["account"], account);
}

TEST_F(AccountHost, PicturesAreServedWithRangesAndNothingOutsideTheirFolder) {
    const std::string png = readFile(sampleDir() / "pictures/users/nok.png");
    ASSERT_FALSE(png.empty());
    auto whole = picture("/dastro/users/nok.png");
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200);
    EXPECT_EQ(whole->body, png);
    EXPECT_EQ(whole->get_header_value("Content-Type"), "image/png");
    // The range is open-ended: it leaves out the first 100 bytes, which matches substr(100) below.
    // The sample picture must have at least 100 bytes, or substr throws.
    auto tail = picture("/dastro/users/nok.png", {{"Range", "bytes=100-"}});
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->status, 206);
    EXPECT_EQ(tail->body, png.substr(100));

    // A missing file, a climb to the parent folder in plain and in percent-encoded form, a doubled
    // slash, the root and a folder are answered alike, so the reply does not tell them apart.
    for (const char* path : {"/dastro/users/nobody.png", "/dastro/../catalogue.json", "/dastro/%2e%2e/catalogue.json",
                             "/dastro//etc/passwd", "/dastro/", "/dastro/users"}) {
        auto res = picture(path);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 404) << path;
        // The refusal is JSON with the code repeated in the body, so a client can parse it like
        // other replies.
        EXPECT_EQ(json::parse(res->body)["code"], 404) << path;
    }
    auto unknown = account("/authentication/authentication_api/nothing", {});
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);
    EXPECT_EQ(account("/zindra/zindra_api_v4/get_zindra_data", {{"user_id", "1"}})->status, 404)
        << "the catalogue is not on the account host";
}

TEST_F(AccountHost, FaultSwitchesAsTheClientSeesThem) {
    const std::string token = signIn().access;
    // This form is valid and gets code 200 without a rule, so a different answer in the loop is
    // the work of the rule.
    const httplib::Params form = {{"user_id", "1"}, {"latest_timestamp", "0"}};
    struct Case {
        const char* name;
        httplib::Params rule;
        int httpStatus;
        std::string body;  // "json N": a JSON body with code N; "html"; "empty"; "cut"
    };
    // A status is repeated as the code in the JSON body, while code alone leaves HTTP at 200. The
    // body switches change only the body, so together with a status both take effect: 419 with
    // empty_body gives HTTP 419 and no text.
    const std::vector<Case> cases = {
        {"419 on the next request", {{"status", "419"}, {"times", "1"}}, 419, "json 419"},
        {"401 on the next request", {{"status", "401"}, {"times", "1"}}, 401, "json 401"},
        {"410 on the next request", {{"status", "410"}, {"times", "1"}}, 410, "json 410"},
        {"a code other than 200", {{"code", "500"}, {"times", "1"}}, 200, "json 500"},
        {"HTTP 500", {{"status", "500"}, {"times", "1"}}, 500, "json 500"},
        {"an HTML body", {{"broken_json", "1"}, {"times", "1"}}, 200, "html"},
        {"HTTP 500 with an HTML page", {{"status", "500"}, {"broken_json", "1"}, {"times", "1"}}, 500, "html"},
        {"an empty body", {{"empty_body", "1"}, {"times", "1"}}, 200, "empty"},
        {"419 with an empty body", {{"status", "419"}, {"empty_body", "1"}, {"times", "1"}}, 419, "empty"},
        {"a JSON text cut off", {{"cut_json", "1"}, {"times", "1"}}, 200, "cut"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        httplib::Params rule = c.rule;
        // The prefix keeps the rule to this one path, so another call cannot use up its single
        // turn. The rule is copied first because the cases are const.
        rule.emplace("prefix", kLatestNotices);
        ASSERT_EQ(call("/admin/fault", rule)["code"], 200);
        auto res = account(kLatestNotices, form, token);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.httpStatus);
        // With exceptions turned off, a text that is not JSON gives a discarded value, which the
        // last branch tests for.
        const json body = json::parse(res->body, nullptr, false);
        // rfind with position 0 asks whether the text starts with "json ". For "json 419",
        // substr(5) leaves "419".
        if (c.body.rfind("json ", 0) == 0) {
            EXPECT_EQ(body["code"], std::stoi(c.body.substr(5)));
            EXPECT_FALSE(body.contains("zindra_notification"));
        } else if (c.body == "empty") {
            EXPECT_TRUE(res->body.empty());
        } else {
            EXPECT_TRUE(body.is_discarded()) << res->body;
            // Neither body parses, so the first character tells them apart: a cut JSON text still
            // begins with its brace, an HTML page with a tag.
            EXPECT_EQ(res->body.front(), c.body == "cut" ? '{' : '<');
        }
        // The same request is sent again, which shows that the rule is spent and cannot leak into
        // the next case.
        EXPECT_EQ(accountJson(kLatestNotices, form, token)["code"], 200) << "the rule was for one request";
    }
}

TEST_F(AccountHost, AResetConnectionGivesNoReplyAndRunsNoEndpoint) {
    const std::string token = signIn().access;
    ASSERT_EQ(call("/admin/fault", {{"reset", "1"}, {"prefix", kMarkRead}, {"times", "1"}})["code"], 200);
    // The report is complete and valid and would be recorded if the endpoint ran. The empty list
    // of reads below therefore shows that the reset comes before the endpoint.
    auto res = account(kMarkRead,
                       {{"user_id", "1"},
                        {"crs_id", "1"},
                        {"mc_id", "1"},
                        {"first_unread_created", "1717400000"},
                        {"last_unread_created", "1717400000"}},
                       token);
    // The result is false when no HTTP response arrived, so the status may be read only after
    // testing it.
    EXPECT_FALSE(res) << "status " << (res ? res->status : 0);
    EXPECT_TRUE(call("/admin/comment/reads")["reads"].empty());
    // The log names the rule by its number, 1 for the first on this server, and gives the switch
    // in brackets.
    EXPECT_NE(log().find(std::string("POST ") + kMarkRead + " reset fault #1 (reset)"), std::string::npos) << log();
    EXPECT_EQ(accountJson(kComments, {{"user_id", "1"}, {"crs_id", "1"}, {"mc_id", "1"}}, token)["code"], 200)
        << "the server goes on serving";
}

TEST_F(AccountHost, ARuleForOneHostLeavesTheOthersAlone) {
    const std::string token = signIn().access;
    // Without a prefix the rule covers the paths of the account host, but the other two hosts must
    // still answer.
    ASSERT_EQ(call("/admin/fault", {{"status", "503"}, {"host", "account"}})["code"], 200);
    EXPECT_EQ(account(kLatestNotices, {{"user_id", "1"}}, token)->status, 503);
    // The normal reply of this endpoint has a text as its code, so 200 would be the wrong value to
    // expect.
    EXPECT_EQ(call("/zindra/zindra_api/get_keys")["code"], "GOOGLE_API");
    EXPECT_EQ(media("/1/hello_thumb.png")->status, 200);
    // Without this the first rule would still answer 503 on the account host, and the reverse
    // check below would fail.
    call("/admin/fault/clear");
    ASSERT_EQ(call("/admin/fault", {{"status", "503"}, {"host", "api"}})["code"], 200);
    EXPECT_EQ(accountJson(kLatestNotices, {{"user_id", "1"}}, token)["code"], 200);
    EXPECT_EQ(post("/zindra/zindra_api/get_keys")->status, 503);
}

TEST_F(AccountHost, TheNewSwitchesRefuseWhatCannotGoTogether) {
    // A reset leaves no reply to give a status or a length to, and only one switch may decide the
    // body. The code 200 is refused beside cut_json as well, so what counts is that the field is
    // present and not its value. A host alone names no fault.
    const std::vector<httplib::Params> bad = {
        {{"reset", "1"}, {"status", "500"}},
        {{"reset", "1"}, {"drop_after_bytes", "10"}},
        {{"code", "500"}, {"broken_json", "1"}},
        {{"broken_json", "1"}, {"empty_body", "1"}},
        {{"cut_json", "1"}, {"code", "200"}},
        {{"empty_body", "perhaps"}},
        {{"status", "500"}, {"host", "web"}},
        {{"host", "account"}},
    };
    for (const auto& fields : bad) {
        const json reply = call("/admin/fault", fields);
        EXPECT_EQ(reply["code"], 400) << reply.dump();
    }
    // A delay may go with a reset. The id is 1, so the refused rules before it used up no numbers,
    // and the reply lists prefix and times with their defaults but not the switches left unset.
    const json ok = call("/admin/fault", {{"reset", "1"}, {"delay_ms", "5"}, {"host", "account"}});
    EXPECT_EQ(ok["fault"], (json{{"id", 1}, {"prefix", ""}, {"times", 0}, {"host", "account"}, {"delay_ms", 5},
                                 {"reset", true}}));
}

TEST(AccountCommandLine, PortLifetimesAndTheNewFaultSwitches) {
    // The variables are removed so that the environment of the machine cannot affect the results.
    // This holds for the whole test process.
    unsetenv("IVRA_APP_ID");
    unsetenv("IVRA_APP_SECRET");
    // The program name goes in first, as argv[0]. The pointers are collected only after that
    // insert, because it may move the strings they point to.
    auto parse = [](std::vector<std::string> args) {
        args.insert(args.begin(), "ivra-server");
        std::vector<const char*> argv;
        for (const auto& a : args) argv.push_back(a.c_str());
        return ivraserver::ServerArguments::parse(static_cast<int>(argv.size()), argv.data());
    };
    const auto plain = parse({"--app-id", "a", "--app-secret", "b"});
    EXPECT_EQ(plain.options.account_port, 0);
    EXPECT_EQ(plain.options.access_token_lifetime, 3600);
    EXPECT_EQ(plain.options.refresh_token_lifetime, 30 * 24 * 3600);

    const auto full = parse({"--app-id", "a", "--app-secret", "b", "--account-port", "8742", "--access-token-lifetime",
                             "2", "--refresh-token-lifetime", "10", "--reset-connection", "--fault-host", "account",
                             "--fault-prefix", "/zindra/"});
    // An exit code of -1 means that the command line was accepted, while the mistakes below give a
    // code above 0.
    ASSERT_EQ(full.exitCode, -1) << full.message;
    EXPECT_EQ(full.options.account_port, 8742);
    EXPECT_EQ(full.options.access_token_lifetime, 2);
    EXPECT_EQ(full.options.refresh_token_lifetime, 10);
    // The three fault flags together describe one rule, not three.
    ASSERT_EQ(full.options.faults.size(), 1u);
    EXPECT_TRUE(full.options.faults[0].reset);
    EXPECT_EQ(full.options.faults[0].host, "account");
    for (const char* flag : {"--empty-body", "--cut-json"}) {
        const auto one = parse({"--app-id", "a", "--app-secret", "b", flag, "--fault-status", "419"});
        ASSERT_EQ(one.options.faults.size(), 1u) << flag;
        EXPECT_EQ(one.options.faults[0].status, 419);
        EXPECT_TRUE(one.options.faults[0].empty_body || one.options.faults[0].cut_json) << flag;
    }

    // Each row pairs a mistake with words its message must contain, so the user learns which flag
    // is wrong. 70000 is above 65535, the highest port.
    const std::vector<std::pair<std::vector<std::string>, std::string>> mistakes = {
        {{"--access-token-lifetime", "0"}, "--access-token-lifetime"},
        {{"--refresh-token-lifetime", "soon"}, "--refresh-token-lifetime"},
        {{"--account-port", "70000"}, "--account-port"},
        {{"--fault-host", "account"}, "need a fault switch"},
        {{"--reset-connection", "--fault-status", "500"}, "reset"},
    };
    for (auto [args, words] : mistakes) {
        // The app id and secret are added to each row, so that the refusal comes from the mistake
        // and not from their absence. The row is copied by the loop, which leaves the table
        // unchanged.
        args.insert(args.end(), {"--app-id", "a", "--app-secret", "b"});
        const auto out = parse(args);
        EXPECT_GT(out.exitCode, 0) << words;
        EXPECT_NE(out.message.find(words), std::string::npos) << out.message;
    }
}

}  // namespace
}  // namespace servertest
