// Hostile clients against the ivra-server program: JSON nested without end,
// bodies too large or too many at once, heads and bodies dripped a byte at a
// time, heaps of idle connections, oversized heads and password guessing.
// Each case checks the answer, what the server holds meanwhile (its peak
// resident memory, threads and open files, read from /proc) and that a
// learner's normal sign-in is still served.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ServerChild.h"

namespace servertest {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr const char* kSignInPath = "/authentication/authentication_api/signin";
constexpr const char* kUploadPath = "/zindra/zindra_api_v2/sync_result";

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

httplib::Result postForm(int port, const std::string& path, const httplib::Params& fields, int timeoutS = 60) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(timeoutS, 0);
    client.set_write_timeout(timeoutS, 0);
    return client.Post(path.c_str(), fields);
}

json upload(const ServerChild& server, const std::string& result, const httplib::Params& extra = {}) {
    httplib::Params fields = {{"app_id", ServerChild::APP_ID},
                              {"app_secret", ServerChild::APP_SECRET},
                              {"result", result},
                              {"local_id", "1"}};
    fields.insert(extra.begin(), extra.end());
    auto res = postForm(server.apiPort(), kUploadPath, fields);
    if (!res) return nullptr;
    json body = json::parse(res->body, nullptr, false);
    if (body.is_object()) body["http"] = res->status;
    return body;
}

// A learner's sign-in: its code and how long it took.
struct SignIn {
    int code = 0;
    double seconds = 0;
};
SignIn signIn(const ServerChild& server, const std::string& name = "nok", const std::string& password = "practice123") {
    const auto start = Clock::now();
    auto res = postForm(server.accountPort(), kSignInPath,
                        {{"username", name}, {"password", password}, {"mac_address", "m-1"}, {"platform", "Linux"}}, 30);
    SignIn s;
    s.seconds = secondsSince(start);
    if (res) s.code = json::parse(res->body, nullptr, false).value("code", -1);
    return s;
}

// What the server holds at rest, read once it answered its first requests.
struct Baseline {
    long threads;
    long files;
    long rssKb;
};
Baseline settle(const ServerChild& server) {
    EXPECT_EQ(signIn(server).code, 200);
    return {server.threads(), server.openFiles(), server.status("VmRSS")};
}

// --- JSON ---

// 20 MB of "[" once took the server to 2 GB for 25 s: the nesting is
// refused over the bytes, before anything is parsed.
TEST(HostileClients, JsonNestedWithoutEndIsRefusedBeforeItIsParsed) {
    ServerChild server;
    const Baseline rest = settle(server);
    for (const size_t mb : {5u, 20u}) {
        SCOPED_TRACE(std::to_string(mb) + " MB of [");
        const json reply = upload(server, std::string(mb << 20, '['));
        EXPECT_EQ(reply["code"], 400);
        EXPECT_EQ(reply["message"], "result is nested deeper than 32 levels.");
    }
    const json objects = upload(server, "[" + std::string(40, '{'));
    EXPECT_EQ(objects["message"], "result is nested deeper than 32 levels.");
    // One record longer than --max-record-bytes (1 MB): refused whole, nothing kept.
    const json longRecord = upload(server, R"([{"mrh_id":1},{"mrh_id":2,"pad":")" + std::string(2 << 20, 'x') + "\"}]");
    EXPECT_EQ(longRecord["code"], 400);
    EXPECT_EQ(longRecord["message"], "result holds a practice record longer than 1048576 bytes.");
    EXPECT_EQ(upload(server, R"([{"mrh_id":1}])")["local_id"], "1") << "a normal upload is stored";
    // The 20 MB body is 60 MB on the wire (each "[" sent as %5B) and 20 MB
    // decoded: the peak holds the decoded field, never a tree of it.
    EXPECT_LT(server.peakKb() - rest.rssKb, 120 * 1024);
    EXPECT_EQ(signIn(server).code, 200);
}

// --- bodies ---

TEST(HostileClients, ABodyAboveTheLimitIsRefusedBeforeItIsRead) {
    ServerChild server({"--max-body", "8MB"});
    RawConnection c(server.apiPort());
    ASSERT_TRUE(c.send("POST /zindra/zindra_api_v2/sync_result HTTP/1.1\r\nHost: x\r\n"
                       "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 1000000000\r\n\r\n"
                       "result=%5B"));
    const std::string reply = c.receiveAll(5000);
    EXPECT_EQ(reply.rfind("HTTP/1.1 413 ", 0), 0u) << reply;
    EXPECT_NE(reply.find(R"({"code":413,"message":"The request body is longer than 8388608 bytes."})"),
              std::string::npos)
        << reply;
    EXPECT_TRUE(c.closedWithin(5000));
    EXPECT_EQ(signIn(server).code, 200);
}

// 16 uploads of 60 MB at once took the server to 17 GB. The bodies held at
// once are bounded by --body-memory; the others wait for room.
TEST(HostileClients, LargeBodiesAtOnceStayWithinTheBodyMemory) {
    ServerChild server({"--body-memory", "64MB"});
    const Baseline rest = settle(server);
    const std::string padding(20 << 20, 'a');  // 20 MB each, sent as it is
    std::vector<std::future<json>> uploads;
    for (int i = 0; i < 12; ++i)
        uploads.push_back(std::async(std::launch::async, [&] { return upload(server, "[]", {{"padding", padding}}); }));
    // A learner signs in meanwhile.
    const SignIn during = signIn(server);
    EXPECT_EQ(during.code, 200);
    EXPECT_LT(during.seconds, 5.0);
    for (auto& u : uploads) {
        const json r = u.get();
        ASSERT_TRUE(r.is_object()) << "every upload gets an answer";
        EXPECT_EQ(r["code"], 200) << r.dump();
    }
    // 12 x 20 MB would be 240 MB; at most 64 MB of bodies are held at once.
    EXPECT_LT(server.peakKb() - rest.rssKb, (64 + 40) * 1024);
    EXPECT_EQ(signIn(server).code, 200);
}

// A body that finds no room within --speed-time is answered 503 with
// Retry-After (and its client reads that answer: the server drops what it
// still sends instead of resetting the connection).
TEST(HostileClients, ABodyWithoutRoomIsAnsweredBusy) {
    ServerChild server({"--body-memory", "32MB", "--speed-time", "2", "--speed-limit", "1"});
    // A client that holds 20 MB of the room: it sends its body slowly.
    auto holder = std::make_unique<RawConnection>(server.apiPort());
    ASSERT_TRUE(holder->send("POST /zindra/zindra_api_v2/sync_result HTTP/1.1\r\nHost: x\r\n"
                            "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 20971520\r\n\r\n"
                            "padding="));
    std::atomic<bool> holding{true};
    std::thread trickle([&] {
        while (holding && holder->send(std::string(1024, 'a'))) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto start = Clock::now();
    httplib::Client client("127.0.0.1", server.apiPort());
    client.set_read_timeout(30, 0);
    auto busy = client.Post(kUploadPath, httplib::Params{{"app_id", ServerChild::APP_ID},
                                          {"app_secret", ServerChild::APP_SECRET},
                                          {"result", "[]"},
                                          {"padding", std::string(20 << 20, 'b')}});
    ASSERT_TRUE(busy) << httplib::to_string(busy.error());
    EXPECT_EQ(busy->status, 503);
    EXPECT_EQ(busy->get_header_value("Retry-After"), "1");
    EXPECT_EQ(json::parse(busy->body)["message"], "The server is busy with other large requests. Please try again.");
    EXPECT_GE(secondsSince(start), 1.5) << "it waited for room first";
    holding = false;
    trickle.join();
    holder.reset();
    EXPECT_EQ(upload(server, R"([{"mrh_id":3}])", {{"padding", std::string(20 << 20, 'c')}})["local_id"], "3")
        << "room again once the slow body ended";
}

// --- slow clients ---

// 40 connections that each sent a byte of their head every 2 s made a
// sign-in wait 23 s: they held every worker thread. Waiting heads are
// watched by one thread and cut off at --header-timeout with 408.
TEST(HostileClients, DrippedHeadsNeitherHoldWorkersNorDelayASignIn) {
    ServerChild server({"--header-timeout", "3"});
    const Baseline rest = settle(server);
    std::vector<std::unique_ptr<RawConnection>> drips;
    for (int i = 0; i < 40; ++i) drips.push_back(std::make_unique<RawConnection>(server.accountPort()));
    const std::string head = "POST /authentication/authentication_api/signin HTTP/1.1\r\nHost: x\r\nX-Slow: ";
    const auto start = Clock::now();
    std::atomic<bool> dripping{true};
    std::thread dripper([&] {
        for (size_t i = 0; dripping && i < head.size(); ++i) {
            for (auto& d : drips) d->send(head.substr(i, 1));
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    });
    double worst = 0;
    int signIns = 0;
    while (secondsSince(start) < 2.5) {
        const SignIn s = signIn(server);
        EXPECT_EQ(s.code, 200);
        worst = std::max(worst, s.seconds);
        ++signIns;
    }
    EXPECT_GE(signIns, 3);
    EXPECT_LT(worst, 2.0) << "a sign-in waited behind the dripping connections";
    EXPECT_EQ(server.threads(), rest.threads) << "no thread per connection";
    // Past the header timeout every dripping connection is answered 408 and closed.
    for (auto& d : drips) {
        const std::string reply = d->receiveAll(6000);
        EXPECT_EQ(reply.rfind("HTTP/1.1 408 ", 0), 0u) << reply;
    }
    dripping = false;
    dripper.join();
    EXPECT_LT(secondsSince(start), 8.0);
}

// A body that arrives more slowly than --speed-limit over --speed-time is
// cut off, and frees its worker.
TEST(HostileClients, ABodyDrippedBelowTheSpeedLimitIsCutOff) {
    ServerChild server({"--speed-limit", "100", "--speed-time", "2", "--threads", "1"});
    RawConnection slow(server.apiPort());
    ASSERT_TRUE(slow.send("POST /zindra/zindra_api_v2/sync_result HTTP/1.1\r\nHost: x\r\n"
                          "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 10000\r\n\r\n"));
    const auto start = Clock::now();
    bool cut = false;
    while (!cut && secondsSince(start) < 8) {
        slow.send("aaaaaaaaaa");  // 20 bytes a second
        cut = slow.closedWithin(500);
    }
    EXPECT_TRUE(cut);
    EXPECT_LT(secondsSince(start), 5.0);
    // The one worker of the API host serves again.
    auto res = postForm(server.apiPort(), "/zindra/zindra_api_v2/get_zindra_data_without_lesson",
                        {{"app_id", ServerChild::APP_ID}, {"app_secret", ServerChild::APP_SECRET}, {"user_id", "1"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(json::parse(res->body)["code"], 200);
}

// Connections that send nothing at all are bounded by --max-connections
// (the oldest are closed) and by the header timeout.
TEST(HostileClients, IdleConnectionsAreBounded) {
    ServerChild server({"--max-connections", "20"});
    const Baseline rest = settle(server);
    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int i = 0; i < 200; ++i) idle.push_back(std::make_unique<RawConnection>(server.accountPort()));
    EXPECT_EQ(signIn(server).code, 200);
    // The accept loop takes them in turn; what stays open is at most the limit.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LE(server.openFiles() - rest.files, 21);
    EXPECT_EQ(server.threads(), rest.threads);
}

TEST(HostileClients, AnOversizedHeadIsRefused) {
    ServerChild server;
    RawConnection c(server.accountPort());
    std::string head = "POST /authentication/authentication_api/signin HTTP/1.1\r\nHost: x\r\n";
    for (int i = 0; i < 2000; ++i) head += "X-Filler-" + std::to_string(i) + ": " + std::string(40, 'f') + "\r\n";
    c.send(head);
    const std::string reply = c.receiveAll(5000);
    EXPECT_EQ(reply.rfind("HTTP/1.1 431 ", 0), 0u) << reply.substr(0, 200);
    EXPECT_EQ(signIn(server).code, 200);
}

// --- password guessing ---

// 300 wrong passwords once took 2.6 s and the right one still worked after
// them. After --signin-failures failures each one makes the next attempt
// wait twice as long, and an attempt that comes too early is not checked.
TEST(HostileClients, PasswordGuessingIsSlowedDownAndOthersStillSignIn) {
    ServerChild server;
    int wrong = 0, refused = 0;
    const auto start = Clock::now();
    for (int i = 0; i < 300; ++i) {
        const SignIn s = signIn(server, "nok", "guess-" + std::to_string(i));
        if (s.code == 401) ++wrong;
        if (s.code == 429) ++refused;
    }
    const double took = secondsSince(start);
    EXPECT_EQ(wrong + refused, 300);
    // Five free failures, then one more each time a wait (1 s, 2 s, 4 s ...) ran out.
    EXPECT_GE(wrong, 5);
    EXPECT_LE(wrong, 6 + static_cast<int>(took));
    EXPECT_EQ(signIn(server, "nok", "practice123").code, 429) << "the right password waits too";
    EXPECT_EQ(signIn(server, "somchai", "market456").code, 200) << "another learner signs in";
}

}  // namespace
}  // namespace servertest
