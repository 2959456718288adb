/*
 * Runs the HTTP client over real sockets against a loopback server and checks what each request
 * reports to its callbacks. A test sets up routes, sends a request whose callbacks record into an
 * Outcome, runs the loop until that Outcome has ended, then compares it with the expected reply
 * and with what the server recorded. The handle from send must be kept, since dropping it cancels
 * the transfer, and the Outcome must outlive the transfer because the callbacks hold a reference
 * to it. Gates hold a reply back so that a test can act at a known moment. The loop's clock is
 * manual, while stall times and transfer limits pass in real time.
 */
#include "platform/HttpClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/RunLoop.h"
#include "support/LogCapture.h"
#include "support/LoopbackServer.h"

namespace {

using platform::FormFields;
using platform::HttpCallbacks;
using platform::HttpClient;
using platform::HttpRequest;
using platform::HttpRequestHandle;
using platform::HttpResponse;
using platform::RunLoop;
using testing_support::LoopbackServer;
using testing_support::RecordedRequest;
using testing_support::Reply;

// The fixed seed gives the same bytes on each run, so a failing comparison can be repeated.
std::string randomBytes(size_t n, unsigned seed = 7) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen() & 0xff);
    s[0] = '\0';  // binary with NULs
    return s;
}

// Everything one request reported, in order.
struct Outcome {
    std::vector<std::string> order;  // callback names, repeats collapsed
    int invokes = 0;
    std::optional<HttpResponse> head;
    std::string data;
    // Pairs of bytes received so far and announced total, where the total is -1 if the server gave
    // no length.
    std::vector<std::pair<int64_t, int64_t>> progress;
    std::optional<HttpResponse> complete;
    std::optional<std::pair<long, std::string>> fault;
    platform::TransportCause cause = platform::TransportCause::None;
    // The optionals above would hide a second ending by being overwritten; this count shows it.
    int ends = 0;  // onComplete and onFault calls together

    bool done() const { return complete.has_value() || fault.has_value(); }
    void note(const std::string& what) {
        // How many chunks a body arrives in depends on the socket, so a run of equal names is kept
        // as one. With streaming, data and progress take turns and therefore stay separate: two
        // chunks give data, progress, data, progress.
        if (order.empty() || order.back() != what) order.push_back(what);
    }
};

class HttpFixture : public ::testing::Test {
protected:
    // Every callback, recording into o; onData only when streaming.
    static HttpCallbacks record(Outcome& o, bool stream) {
        // The lambdas capture o by reference, so o has to stay in place until the transfer has
        // ended or its handle is dropped.
        HttpCallbacks cb;
        cb.onInvoke = [&o] {
            ++o.invokes;
            o.note("invoke");
        };
        cb.onResponse = [&o](const HttpResponse& h) {
            o.head = h;
            o.note("response");
        };
        cb.onProgress = [&o](int64_t received, int64_t total) {
            o.progress.emplace_back(received, total);
            o.note("progress");
        };
        // Setting onData is what chooses streaming. With it the body goes out in chunks and the
        // completed response has an empty body; without it the body is collected and arrives with
        // onComplete.
        if (stream)
            cb.onData = [&o](std::string_view chunk) {
                o.data.append(chunk);
                o.note("data");
            };
        cb.onComplete = [&o](const HttpResponse& r) {
            o.complete = r;
            ++o.ends;
            o.note("complete");
        };
        // The status and the body are stored as a pair and the cause apart from them, so tests can
        // check the text a listener sees separately from its classification.
        cb.onFault = [&o](const platform::HttpFault& f) {
            o.fault.emplace(f.status, f.body);
            o.cause = f.cause;
            ++o.ends;
            o.note("fault");
        };
        return cb;
    }

    // The method is left at its default, which is POST. A test that wants a GET changes it
    // afterwards.
    HttpRequest post(const std::string& path, FormFields form = {}) {
        HttpRequest r;
        r.url = server.url(path);
        r.form = std::move(form);
        return r;
    }

    // The returned handle owns the transfer: a caller that ignores it cancels the request before
    // it starts.
    HttpRequestHandle send(HttpRequest request, Outcome& o, bool stream = false) {
        return loop.http().send(std::move(request), record(o, stream));
    }

    // ASSERT_TRUE returns from this helper only, not from the test that called it. Tests therefore
    // check complete or fault themselves before they read from it.
    void finish(const Outcome& o) { ASSERT_TRUE(loop.runUntil([&] { return o.done(); })); }

    LoopbackServer server;  // before the loop: the loop's connections close first
    // With a manual clock the loop's own timers don't wait for real time; the sockets still do.
    RunLoop loop{RunLoop::ClockKind::Manual};
};

using HttpForm = HttpFixture;
using HttpReply = HttpFixture;
using HttpStreaming = HttpFixture;
using HttpCancel = HttpFixture;
using HttpTransfers = HttpFixture;
using HttpFaultText = HttpFixture;

// The stall rule at a quarter of a second: a stalled transfer costs that much
// real time.
class HttpStall : public HttpFixture {
protected:
    static constexpr int64_t kStallMs = 250;
    // The message gives the time in seconds, so it has to change together with kStallMs: 250 ms is
    // written as 0.25 s.
    static constexpr const char* kStallText = "timed out after 0.25 s without data";
    // The setting counts when a request is sent, so it is made here, before the body of each test.
    void SetUp() override { loop.http().setStallTimeoutMs(kStallMs); }

    // The client is usable after whatever happened before.
    void expectUsable() {
        // Tests call this after a failure or a drop, to show that one bad transfer leaves nothing
        // behind that spoils the next one on the same client.
        server.reply("*", "/after", Reply::text("fine"));
        Outcome o;
        HttpRequestHandle h = send(post("/after"), o);
        finish(o);
        // The message is evaluated only when the check fails. A request that has ended without
        // completing has its fault set, so there is something to dereference.
        ASSERT_TRUE(o.complete) << o.fault->second;
        EXPECT_EQ(o.complete->body, "fine");
    }
};

// The unreserved characters are letters, digits and "-._~". A space becomes %20 and not "+", and a
// real plus becomes %2B, so the two can't be confused when decoded.
TEST(UrlEncode, KeepsUnreservedCharactersAndEncodesEveryOtherByte) {
    // The Thai letter is three bytes, each encoded by itself with capital hex digits. Where char
    // is signed these bytes are negative, so an encoder that widens them without a cast to
    // unsigned would not give %E0.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"AZaz09-._~", "AZaz09-._~"},
        {"a b", "a%20b"},
        {"1+1=2&x", "1%2B1%3D2%26x"},
        {"100%", "100%25"},
        {"/?#[]@!$'()*,;", "%2F%3F%23%5B%5D%40%21%24%27%28%29%2A%2C%3B"},
        {"\xe0\xb8\x81", "%E0%B8%81"},  // Thai letter ko kai
        {std::string("\0\n", 2), "%00%0A"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(platform::urlEncode(in), out) << in;
}

TEST_F(HttpForm, FieldsArriveIntactAndInOrder) {
    server.reply("POST", "/form", Reply::json(R"({"code":200})"));
    // The list holds "q" twice, with other fields between. A map would lose one of the two or
    // change the order, so the fields must travel as a sequence.
    const FormFields form = {
        {"app_id", "42"},
        {"q", "a&b=c"},
        {"plus", "1+1 = 2"},
        {"percent", "100% sure"},
        {"thai", "\xe0\xb8\xa0\xe0\xb8\xb2\xe0\xb8\xa9\xe0\xb8\xb2\xe0\xb9\x84\xe0\xb8\x97\xe0\xb8\xa2"},
        {"empty", ""},
        {"key with space&=", "v"},
        {"q", "second value of q"},
    };
    Outcome o;
    HttpRequestHandle h = send(post("/form", form), o);
    finish(o);
    ASSERT_TRUE(o.complete) << o.fault->second;
    const RecordedRequest req = server.lastRequest();
    EXPECT_EQ(req.method, "POST");
    // The server has decoded the body by now, so this one comparison covers escaping, order, the
    // repeated name and the empty value.
    EXPECT_EQ(req.form, form);
    EXPECT_EQ(req.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(o.complete->body, R"({"code":200})");
}

TEST_F(HttpForm, CustomHeadersAreSentAndNothingUnaskedIsAdded) {
    server.reply("POST", "/h", Reply::text("ok"));
    HttpRequest r = post("/h", {{"a", "1"}});
    r.headers = {{"Authorization", "Bearer abc.def"}, {"X-App-Version", "2.5"}};
    Outcome o;
    HttpRequestHandle h = send(r, o);
    finish(o);
    const RecordedRequest req = server.lastRequest();
    // The header was sent as "Authorization" and is looked up in lower case, as header names are
    // compared without regard to case.
    EXPECT_EQ(req.header("authorization"), "Bearer abc.def");
    EXPECT_EQ(req.header("X-App-Version"), "2.5");
    // libcurl can add some headers by itself, such as Expect for a large post. A server could
    // answer those in ways the caller isn't ready for, so they must stay away unless asked for.
    EXPECT_FALSE(req.hasHeader("Accept-Encoding"));
    EXPECT_FALSE(req.hasHeader("Expect"));
    EXPECT_FALSE(req.hasHeader("Range"));
}

TEST_F(HttpForm, AGetCarriesItsFieldsInTheQuery) {
    server.reply("GET", "/list", Reply::text("listed"));
    HttpRequest r = post("/list", {{"page", "2"}, {"q", "x y&z"}});
    r.method = HttpRequest::Method::Get;
    Outcome o;
    HttpRequestHandle h = send(r, o);
    finish(o);
    ASSERT_TRUE(o.complete);
    EXPECT_EQ(o.complete->body, "listed");
    const RecordedRequest req = server.lastRequest();
    EXPECT_EQ(req.method, "GET");
    // The server splits and decodes the query, so the "&" inside the value of q must have been
    // escaped, or it would show up as a third field.
    EXPECT_EQ(req.queryFields, (FormFields{{"page", "2"}, {"q", "x y&z"}}));
    // The fields go in the query only; a GET has no body.
    EXPECT_TRUE(req.body.empty());
}

TEST_F(HttpReply, BodiesArriveAsBytesWithStatusAndLowerCaseHeaders) {
    // 300 KB is far more than one read from the socket gives, so the body has to be put together
    // from several pieces.
    const std::string bytes = randomBytes(300 * 1024);
    server.reply("POST", "/file", Reply::bytes(bytes).header("X-Checksum", "abc"));
    Outcome o;
    HttpRequestHandle h = send(post("/file"), o);
    finish(o);
    ASSERT_TRUE(o.complete);
    EXPECT_EQ(o.complete->status, 200);
    EXPECT_TRUE(o.complete->body == bytes) << "body differs";
    // The names are compared exactly, so finding "x-checksum" for a header sent as "X-Checksum"
    // shows that the client lowers them.
    auto header = [&](const std::string& name) {
        for (const auto& [n, v] : o.complete->headers)
            if (n == name) return v;
        return std::string("(absent)");
    };
    EXPECT_EQ(header("x-checksum"), "abc");
    EXPECT_EQ(header("content-type"), "application/octet-stream");
    EXPECT_EQ(header("content-length"), std::to_string(bytes.size()));
    // No onData was set, so nothing comes between the progress calls and they collapse into one
    // entry.
    EXPECT_EQ(o.order, (std::vector<std::string>{"invoke", "response", "progress", "complete"}));
    const auto size = static_cast<int64_t>(bytes.size());
    // The last report must reach the total: both numbers are 307200 here. A progress bar would
    // otherwise stop short of its end.
    EXPECT_EQ(o.progress.back(), std::make_pair(size, size));
}

TEST_F(HttpReply, AnEmptyBodyCompletes) {
    server.reply("POST", "/empty", Reply::text(""));
    Outcome o;
    HttpRequestHandle h = send(post("/empty"), o);
    finish(o);
    ASSERT_TRUE(o.complete);
    EXPECT_EQ(o.complete->body, "");
    // No bytes means no progress call, so a listener can't count on having seen one before
    // onComplete.
    EXPECT_EQ(o.order, (std::vector<std::string>{"invoke", "response", "complete"}));
}

// Streaming is asked for on purpose. A consumer that writes chunks to a file must not get an error
// page as file contents, so the body comes with the fault instead.
TEST_F(HttpReply, AnErrorStatusIsAFaultWithTheErrorBody) {
    for (int status : {400, 401, 404, 500, 503}) {
        SCOPED_TRACE(status);
        const std::string path = "/err" + std::to_string(status);
        server.reply("*", path, Reply::json(R"({"message":"no"})", status));
        Outcome o;
        HttpRequestHandle h = send(post(path), o, /*stream=*/true);
        finish(o);
        ASSERT_TRUE(o.fault);
        EXPECT_EQ(o.fault->first, status);
        EXPECT_EQ(o.fault->second, R"({"message":"no"})");
        EXPECT_FALSE(o.complete);
        EXPECT_TRUE(o.data.empty());  // error bodies are not streamed
        EXPECT_TRUE(o.progress.empty());
        // onResponse still comes before the fault, so a listener can see an error status there and
        // must not take the call as a sign of success.
        EXPECT_EQ(o.order, (std::vector<std::string>{"invoke", "response", "fault"}));
    }
}

TEST_F(HttpReply, ARefusedConnectionIsAFaultWithStatusZero) {
    HttpRequest r;
    // Nothing listens on this port, so the connection is refused at once and no time limit is
    // needed.
    r.url = "http://127.0.0.1:" + std::to_string(LoopbackServer::unusedPort()) + "/x";
    Outcome o;
    HttpRequestHandle h = send(r, o);
    finish(o);
    ASSERT_TRUE(o.fault);
    // Zero means that no HTTP status belongs to the failure. The body then holds a text about the
    // transport and not something the server sent.
    EXPECT_EQ(o.fault->first, 0);
    EXPECT_FALSE(o.fault->second.empty());
    // onInvoke reports that the request went out from the client, not that a connection was made,
    // so it comes even here.
    EXPECT_EQ(o.order, (std::vector<std::string>{"invoke", "fault"}));
}

TEST_F(HttpReply, ABodyCutShortIsAFaultWithStatusZero) {
    const std::string bytes = randomBytes(200 * 1024);
    server.reply("*", "/cut", Reply::bytes(bytes).closingAfter(70000));
    // Without a length the client can't count missing bytes. It has to notice that the closing
    // chunk never came.
    server.reply("*", "/cut-chunked", Reply::bytes(bytes).withoutLength().closingAfter(70000));
    for (const char* path : {"/cut", "/cut-chunked"}) {
        SCOPED_TRACE(path);
        Outcome o;
        HttpRequestHandle h = send(post(path), o, /*stream=*/true);
        finish(o);
        ASSERT_TRUE(o.fault);
        EXPECT_EQ(o.fault->first, 0);
        EXPECT_FALSE(o.complete);
        // How much got through before the close isn't certain, so the data is checked as a
        // beginning of the body, of 70000 bytes at most.
        EXPECT_EQ(o.data, bytes.substr(0, o.data.size()));
        EXPECT_LE(o.data.size(), 70000u);
    }
}

TEST_F(HttpFaultText, ATransportFaultCarriesItsCauseAndABodyThatBeginsWithIt) {
    using platform::TransportCause;
    // Each route or address below provokes one kind of failure. All of them end with status 0, and
    // only the cause and the beginning of the text tell them apart.
    const std::string bytes = randomBytes(100000);
    server.reply("*", "/cut", Reply::bytes(bytes).closingAfter(5000));
    server.reply("*", "/reset", Reply::bytes(bytes).resettingAfter(0));
    server.reply("*", "/big-header", Reply::text("x").header("X-Big", std::string(10 * 1024 * 1024, 'a')));
    // The gate stays shut through all the cases, so the 50 ms limit is sure to end this request
    // before a reply comes.
    auto gate = server.replyAfterGate("POST", "/held", Reply::text("late"));
    // A label of more than 63 characters fails in the resolver itself: no
    // name server is asked.
    const std::string unknownHost = "http://" + std::string(70, 'a') + ".example/x";
    struct Case {
        std::string name;
        std::string url;
        int64_t timeoutMs;
        TransportCause cause;
        std::string prefix;
    };
    const std::vector<Case> cases = {
        {"refused", "http://127.0.0.1:" + std::to_string(LoopbackServer::unusedPort()) + "/x", 0,
         TransportCause::ConnectionRefused, "connection refused: "},
        {"unknown host", unknownHost, 0, TransportCause::UnknownHost, "unknown host: "},
        {"cut short", server.url("/cut"), 0, TransportCause::ConnectionLost, "connection lost: "},
        {"reset after the headers", server.url("/reset"), 0, TransportCause::ConnectionLost, "connection lost: "},
        {"whole-transfer limit", server.url("/held"), 50, TransportCause::TimedOut, "timed out: "},
        {"not http", "file:///etc/hostname", 0, TransportCause::BadAddress, "bad address: "},
        {"a 10 MB header line", server.url("/big-header"), 0, TransportCause::ReplyTooLarge,
         "reply too large: a header line of the reply is longer than 100 KB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpRequest r;
        r.url = c.url;
        r.timeoutMs = c.timeoutMs;
        Outcome o;
        HttpRequestHandle h = send(r, o);
        finish(o);
        ASSERT_TRUE(o.fault);
        EXPECT_EQ(o.fault->first, 0);
        EXPECT_EQ(o.cause, c.cause) << o.fault->second;
        // rfind with position 0 can match only at the very start, so a result of 0 means that the
        // text begins with the prefix.
        EXPECT_EQ(o.fault->second.rfind(c.prefix, 0), 0u) << o.fault->second;
        EXPECT_GT(o.fault->second.size(), c.prefix.size() - 2) << "a detail follows";
    }
    // Lets the server's held reply go before the fixture is taken down.
    gate->open();
}

TEST_F(HttpFaultText, AnErrorStatusHasNoTransportCause) {
    server.reply("*", "/missing", Reply::json(R"({"message":"gone"})", 404));
    Outcome o;
    HttpRequestHandle h = send(post("/missing"), o);
    finish(o);
    ASSERT_TRUE(o.fault);
    EXPECT_EQ(o.fault->first, 404);
    // The server did answer, so the transport has nothing to explain. A listener tells the two
    // kinds apart by the cause or by the status being nonzero.
    EXPECT_EQ(o.cause, platform::TransportCause::None);
}

// Handlers of either form take a fault, and a (status, body) call, as test
// doubles make, reads the cause from the body's fixed beginning.
TEST(HttpFaultCallback, TakesEitherFormOfHandlerAndReadsTheCauseOfATwoPartCall) {
    using platform::TransportCause;
    std::vector<std::string> seen;
    platform::FaultCallback whole = [&](const platform::HttpFault& f) {
        seen.push_back(std::to_string(f.status) + " " + platform::causeName(f.cause) + " " + f.body);
    };
    platform::FaultCallback parts = [&](long status, const std::string& body) {
        seen.push_back(std::to_string(status) + " " + body);
    };
    platform::FaultCallback none;
    // Wrapping an empty std::function must not give a callback that looks set. The checks below
    // keep it false, or a caller that tests before calling would call an empty function.
    platform::FaultCallback emptyFunction = std::function<void(long, const std::string&)>();
    EXPECT_TRUE(whole);
    EXPECT_TRUE(parts);
    EXPECT_FALSE(none);
    EXPECT_FALSE(emptyFunction);
    whole(platform::HttpFault{0, "too slow: fewer than 64 bytes in 0.25 s", TransportCause::TooSlow});
    parts(platform::HttpFault{503, "busy", TransportCause::None});
    // From here the calls give only a status and a text, so the cause that the handler sees has to
    // be worked out from the text.
    whole(0, "connection lost: canned reply");
    // "timed out after" and "timed out:" share their first two words but mean different causes: a
    // stall and the limit on the whole transfer. Comparing just "timed out" would mix them up.
    whole(0, "timed out after 60 s without data");
    whole(0, "timed out: Operation timed out after 50 milliseconds");
    // A text with no known beginning still gets a cause, the general transport error.
    whole(0, "the network is down");
    // With a nonzero status the text comes from the server and may say anything, so it isn't read
    // for a cause.
    whole(500, "timed out: not a transport fault");
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "0 too slow too slow: fewer than 64 bytes in 0.25 s",
                        "503 busy",
                        "0 connection lost connection lost: canned reply",
                        "0 stalled timed out after 60 s without data",
                        "0 timed out timed out: Operation timed out after 50 milliseconds",
                        "0 transport error the network is down",
                        "500 HTTP status timed out: not a transport fault",
                    }));
}

TEST_F(HttpStall, ATransferThatReceivesNothingForTheStallTimeFailsOnce) {
    const std::string bytes = randomBytes(200000);
    auto silent = server.replyAfterGate("POST", "/silent", Reply::text("late"));
    // Two routes wait at this one gate, each after 70000 bytes, so a single open releases both at
    // the end.
    auto held = server.gate();
    server.reply("*", "/half", Reply::bytes(bytes).pausingAfter(70000, held));
    server.reply("*", "/half-chunked", Reply::bytes(bytes).withoutLength().pausingAfter(70000, held));
    struct Case {
        std::string path;
        bool stream;
        std::vector<std::string> order;
        size_t bodyBytes;  // body bytes that reached the caller before the fault
    };
    // The last case has a "body" step but 0 bytes. Progress was reported while the data was being
    // collected, and the fault then dropped what had been collected.
    const std::vector<Case> cases = {
        {"/silent", false, {"invoke", "fault"}, 0},
        {"/half", true, {"invoke", "response", "body", "fault"}, 70000},
        {"/half-chunked", true, {"invoke", "response", "body", "fault"}, 70000},
        {"/half", false, {"invoke", "response", "body", "fault"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + (c.stream ? " streamed" : " buffered"));
        Outcome o;
        HttpRequestHandle h = send(post(c.path), o, c.stream);
        // run is used and not finish: it returns only when nothing keeps the loop busy, so a
        // stalled transfer that stayed behind after its fault would hang the test here.
        loop.run();  // returns: the stalled transfer is gone and holds nothing
        ASSERT_TRUE(o.fault);
        EXPECT_EQ(o.ends, 1);
        EXPECT_EQ(o.fault->first, 0);
        EXPECT_EQ(o.fault->second, kStallText);
        EXPECT_EQ(o.cause, platform::TransportCause::Stalled);
        // Every run of data and progress calls as one "body".
        std::vector<std::string> order;
        for (const auto& what : o.order) {
            // Data and progress alternate as often as chunks happen to arrive. Giving both one
            // name and collapsing repeats makes the order the same on each run.
            const std::string name = what == "data" || what == "progress" ? "body" : what;
            if (order.empty() || order.back() != name) order.push_back(name);
        }
        EXPECT_EQ(order, c.order);
        EXPECT_EQ(o.data.size(), c.bodyBytes);
        EXPECT_TRUE(o.data == bytes.substr(0, c.bodyBytes));
    }
    // Both gates are opened before the next request, so that the server isn't still holding old
    // replies when the client is tried again.
    silent->open();
    held->open();
    expectUsable();
}

TEST_F(HttpStall, ASlowReplyThatKeepsMovingAtTheLowSpeedLimitNeverFails) {
    // One byte every 100 ms, longer in all than the stall time, with and
    // without a length, streamed and buffered; the low-speed limit asks for
    // one byte per stall time.
    loop.http().setLowSpeedLimit(4);
    // Seven bytes at 100 ms each take about 0.7 s, well over twice the stall time, while the gap
    // between two bytes stays under it. Each window gets two or so bytes where one is asked for.
    const std::string text = "dripped";
    server.reply("*", "/drip", Reply::text(text).inChunksOf(1).drippingEvery(100));
    server.reply("*", "/drip-chunked", Reply::text(text).withoutLength().inChunksOf(1).drippingEvery(100));
    for (const auto& [path, stream] : std::vector<std::pair<std::string, bool>>{{"/drip", true}, {"/drip-chunked", false}}) {
        SCOPED_TRACE(path);
        Outcome o;
        HttpRequestHandle h = send(post(path), o, stream);
        finish(o);
        ASSERT_TRUE(o.complete) << o.fault->second;
        EXPECT_EQ(o.ends, 1);
        // The text is in data when streaming and in the completed body otherwise; the other of the
        // two is empty.
        EXPECT_EQ(stream ? o.data : o.complete->body, text);
    }
}

// The low-speed rule: the default asks for 256 bytes a second, 64 bytes in
// each window of the quarter-second stall time.
TEST_F(HttpStall, AReplyThatMovesTooFewBytesInAWindowFailsOnceAsTooSlow) {
    // Headers at once, then one byte of the body every 100 ms: the stall
    // rule alone would let it run for ever.
    server.reply("*", "/drip", Reply::repeating("d", -1).inChunksOf(1).drippingEvery(100));
    // At one byte every 100 ms a window of 0.25 s gets two or three bytes, far fewer than 64. Both
    // modes must be measured alike, whether or not anyone takes the chunks.
    for (bool stream : {false, true}) {
        SCOPED_TRACE(stream ? "streamed" : "buffered");
        Outcome o;
        HttpRequestHandle h = send(post("/drip"), o, stream);
        loop.run();  // returns: the transfer is gone
        ASSERT_TRUE(o.fault);
        EXPECT_EQ(o.ends, 1);
        EXPECT_EQ(o.fault->first, 0);
        EXPECT_EQ(o.cause, platform::TransportCause::TooSlow);
        EXPECT_EQ(o.fault->second, "too slow: fewer than 64 bytes in 0.25 s");
    }
    expectUsable();
}

TEST_F(HttpStall, TheLowSpeedRuleCanBeTurnedOff) {
    // Zero turns off only the low-speed rule. The stall rule still applies, and the reply meets it
    // because its gaps of 100 ms are shorter than 250 ms.
    loop.http().setLowSpeedLimit(0);
    server.reply("*", "/drip", Reply::text("abc").inChunksOf(1).drippingEvery(100));
    Outcome o;
    HttpRequestHandle h = send(post("/drip"), o);
    finish(o);
    ASSERT_TRUE(o.complete) << o.fault->second;
    EXPECT_EQ(o.complete->body, "abc");
}

// The next two are about real time on a real socket. Their margins are a
// second, so that a starved machine (two cores and busy loops beside the
// suite) does not open a gap that long where none is meant.
constexpr int64_t kLongStallMs = 1000;

TEST_F(HttpStall, AnUploadThatIsStillSendingCountsAsMoving) {
    // The server reads the first 512 KB of the request body slowly (16 ms
    // before each piece of a few KB: about two stall times in all) and
    // nothing comes back until it has all of it. The body is larger than what
    // the sockets' buffers hold, so the client is still sending all through
    // the slow part. (Sent as plain bytes, so that the server's reply follows
    // at once.)
    loop.http().setStallTimeoutMs(kLongStallMs);
    // The slowness is on the reading side: once the buffers between the two are full, the client
    // can send only as fast as the server reads.
    server.readingSlowly("/upload", 16, 512 * 1024);
    server.route("POST", "/upload", [](const RecordedRequest& r, Reply& out) {
        out = Reply::text(std::to_string(r.body.size()));
    });
    // An "x" needs no escaping, so the body's length is known exactly: the field name, the equals
    // sign and 8 MB.
    HttpRequest r = post("/upload", {{"blob", std::string(8 * 1024 * 1024, 'x')}});
    r.headers = {{"Content-Type", "application/octet-stream"}};
    Outcome o;
    const auto began = std::chrono::steady_clock::now();
    HttpRequestHandle h = send(r, o);
    finish(o);
    ASSERT_TRUE(o.complete) << o.fault->second;
    // The 5 is the length of "blob=". With 8388608 bytes of value the server must have counted
    // 8388613, so the slow reading lost nothing.
    EXPECT_EQ(o.complete->body, std::to_string(5 + 8 * 1024 * 1024));
    // Longer than the stall time, or the test shows nothing.
    EXPECT_GT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(kLongStallMs));
}

TEST_F(HttpStall, ALoopHeldUpByALongTaskDoesNotFailAReplyThatWaitedOnTheSocket) {
    loop.http().setStallTimeoutMs(kLongStallMs);
    auto gate = server.replyAfterGate("POST", "/held", Reply::text("arrived"));
    Outcome o;
    const auto sent = std::chrono::steady_clock::now();
    HttpRequestHandle h = send(post("/held"), o);
    // Waits until the server is handling the request, so that the time spent connecting and
    // sending is over before the quiet part begins.
    ASSERT_TRUE(loop.runUntil([&] { return gate->reached(); }));
    // Quiet until half the stall time has passed since the request went out
    // (curl's own early timers are behind it by then), then a handler keeps
    // the loop busy for longer than the stall time (the held-up loop is what
    // this test is about) while the reply arrives on the socket.
    const auto half = sent + std::chrono::milliseconds(kLongStallMs / 2);
    // Either outcome ends this wait, so its result isn't checked here; the next line makes sure
    // that it wasn't an early end of the request.
    loop.runUntil([&] { return o.done() || std::chrono::steady_clock::now() >= half; }, kLongStallMs);
    ASSERT_FALSE(o.done());
    // The gate opens before the sleep, so the reply lies on the socket while the loop can't read
    // it. By the time the loop runs again some 1.7 s have passed without data being seen, more
    // than the stall time of 1 s. The client must read what has arrived before it judges the
    // transfer.
    loop.post([&] {
        gate->open();
        std::this_thread::sleep_for(std::chrono::milliseconds(kLongStallMs + kLongStallMs / 5));
    });
    finish(o);
    ASSERT_TRUE(o.complete) << o.fault->second;
    EXPECT_EQ(o.complete->body, "arrived");
}

TEST_F(HttpStall, TheSettingAppliesToRequestsSentAfterItAndZeroTurnsItOff) {
    auto silent = server.replyAfterGate("POST", "/silent", Reply::text("late"));
    Outcome ruled, unruled;
    // This request is sent under the 250 ms rule and keeps it, although the setting is changed
    // while it is still waiting.
    HttpRequestHandle a = send(post("/silent"), ruled);
    loop.http().setStallTimeoutMs(0);
    // This one goes to the same silent route with the rule off, so the only difference between the
    // two is the setting at the time of sending.
    HttpRequestHandle b = send(post("/silent"), unruled);
    ASSERT_TRUE(loop.runUntil([&] { return ruled.done(); }));
    EXPECT_EQ(ruled.fault->second, kStallText);
    // Twice the stall time more: the unruled request still waits.
    EXPECT_FALSE(loop.runUntil([&] { return unruled.done(); }, 2 * kStallMs));
    silent->open();
    // Without the rule the request has no end of its own here. The opened gate lets it complete,
    // which shows it was waiting and not lost.
    finish(unruled);
    ASSERT_TRUE(unruled.complete);
    EXPECT_EQ(unruled.complete->body, "late");
}

TEST_F(HttpStall, DroppingTheHandleInsideTheStallFaultIsHarmless) {
    auto silent = server.replyAfterGate("POST", "/silent", Reply::text("late"));
    Outcome o;
    // Declared before the callbacks, which capture it by reference, and filled in after send
    // returns. No callback runs inside send itself, so the handle is set by the time the fault
    // comes.
    HttpRequestHandle h;
    HttpCallbacks cb = record(o, false);
    // The recording handler is moved into the new lambda under another name and called first, so
    // the fault is noted before the handle goes.
    cb.onFault = [&, fault = cb.onFault](long status, const std::string& body) {
        fault(status, body);
        // This drops the transfer from within its own last callback. The client must not touch
        // what the handle freed once the callback is over, not even when it leaves by an
        // exception.
        h.reset();
        throw std::runtime_error("listener broke");
    };
    testing_support::LogCapture log;
    h = loop.http().send(post("/silent"), cb);
    // If the exception came through the loop, the test would end here. It has to be caught by the
    // client and appear in the log instead.
    loop.run();
    EXPECT_EQ(o.ends, 1);
    EXPECT_TRUE(log.contains("listener broke"));
    silent->open();
    expectUsable();
}

TEST_F(HttpReply, ATransferLimitEndsAStalledReplyWithAFault) {
    auto gate = server.replyAfterGate("POST", "/stall", Reply::text("late"));
    HttpRequest r = post("/stall");
    // This limit covers the whole transfer and is set on the request itself, independently of the
    // client's stall rule.
    r.timeoutMs = 50;
    Outcome o;
    HttpRequestHandle h = send(r, o);
    finish(o);
    ASSERT_TRUE(o.fault);
    EXPECT_EQ(o.fault->first, 0);
    gate->open();
}

TEST_F(HttpReply, AnAskedForEncodingIsDecoded) {
    const std::string text(50000, 'a');
    server.reply("POST", "/zip", Reply::text(text));
    HttpRequest r = post("/zip");
    // Asking for the encoding is left to the caller; without this header none is requested.
    r.headers = {{"Accept-Encoding", "gzip"}};
    Outcome o;
    HttpRequestHandle h = send(r, o);
    finish(o);
    ASSERT_TRUE(o.complete);
    EXPECT_EQ(server.lastRequest().header("Accept-Encoding"), "gzip");
    bool gzipped = false;
    // The header still says gzip after the client has decoded the body. A caller that goes by the
    // header and decodes again would fail on plain text.
    for (const auto& [n, v] : o.complete->headers) gzipped |= n == "content-encoding" && v == "gzip";
    EXPECT_TRUE(gzipped);
    EXPECT_EQ(o.complete->body, text);
}

TEST_F(HttpStreaming, DataAndProgressFollowTheAnnouncedLengthOrMinusOne) {
    const std::string bytes = randomBytes(1024 * 1024);
    server.reply("*", "/with", Reply::bytes(bytes));
    server.reply("*", "/without", Reply::bytes(bytes).withoutLength());
    // The second member is the total that each progress call should name: 1048576 when the length
    // was announced, otherwise -1.
    for (const auto& [path, total] : std::vector<std::pair<std::string, int64_t>>{
             {"/with", static_cast<int64_t>(bytes.size())}, {"/without", -1}}) {
        SCOPED_TRACE(path);
        Outcome o;
        HttpRequestHandle h = send(post(path), o, /*stream=*/true);
        finish(o);
        ASSERT_TRUE(o.complete);
        EXPECT_TRUE(o.data == bytes) << "streamed bytes differ";
        EXPECT_TRUE(o.complete->body.empty());
        ASSERT_FALSE(o.progress.empty());
        int64_t last = 0;
        for (const auto& [received, announced] : o.progress) {
            // The count must grow with each call. A repeated value, or a first report of 0, fails
            // here.
            EXPECT_GT(received, last);
            EXPECT_EQ(announced, total);
            last = received;
        }
        EXPECT_EQ(last, static_cast<int64_t>(bytes.size()));
        // invoke, response, then data and progress in turn for every chunk, then complete.
        ASSERT_GE(o.order.size(), 5u);
        EXPECT_EQ(o.order.front(), "invoke");
        EXPECT_EQ(o.order[1], "response");
        EXPECT_EQ(o.order.back(), "complete");
        // Index 2 is the first data entry, so data falls on even and progress on odd places. The
        // bound i + 1 leaves out the closing "complete". Each chunk is thus handed over before it
        // is counted as received.
        for (size_t i = 2; i + 1 < o.order.size(); ++i) EXPECT_EQ(o.order[i], i % 2 == 0 ? "data" : "progress") << i;
    }
}

TEST_F(HttpStreaming, ARangeRequestResumesAndTheStatusTellsWhetherItWasHonoured) {
    const std::string bytes = randomBytes(100000);
    server.serveBytes("/media", bytes);
    server.reply("*", "/plain", Reply::bytes(bytes));  // ignores Range
    struct Case {
        std::string path;
        int64_t start;
        long status;
        std::string expected;
    };
    // The status decides what the bytes are: 206 means they continue from the start asked for, 200
    // that the server ignored the range and sent the whole body. A caller that appends to a
    // partial file on 200 would spoil it.
    const std::vector<Case> cases = {
        {"/media", 30000, 206, bytes.substr(30000)},
        {"/media", 0, 206, bytes},
        {"/plain", 30000, 200, bytes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " from " + std::to_string(c.start));
        HttpRequest r = post(c.path);
        // Zero is a real start and sends "bytes=0-", which is answered with 206. It differs from
        // leaving the field unset, where no Range header goes out.
        r.rangeStart = c.start;
        Outcome o;
        HttpRequestHandle h = send(r, o, /*stream=*/true);
        finish(o);
        ASSERT_TRUE(o.complete);
        EXPECT_EQ(server.lastRequest().header("Range"), "bytes=" + std::to_string(c.start) + "-");
        ASSERT_TRUE(o.head);
        EXPECT_EQ(o.head->status, c.status);
        EXPECT_EQ(o.complete->status, c.status);
        EXPECT_TRUE(o.data == c.expected) << "streamed bytes differ";
        // The total is that of this reply and not of the file: from 30000 it is 70000. A caller
        // that shows overall progress has to add the start itself.
        EXPECT_EQ(o.progress.back().second, static_cast<int64_t>(c.expected.size()));
    }
}

TEST_F(HttpCancel, DroppingTheHandleBeforeItStartsSendsNothing) {
    server.reply("*", "/x", Reply::text("x"));
    Outcome o;
    // send only queues the request and the first step happens on the loop, so a drop right after
    // it leaves nothing to undo. Not even onInvoke is called.
    send(post("/x"), o);  // the handle is dropped at once
    loop.run();
    EXPECT_TRUE(o.order.empty());
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(HttpCancel, DroppingTheHandleWhileTheServerWorksEndsWithNoCallback) {
    auto gate = server.replyAfterGate("POST", "/slow", Reply::text("too late"));
    Outcome o;
    HttpRequestHandle h = send(post("/slow"), o);
    // Waiting for the gate to be reached makes sure that the request is in the server's hands, so
    // this cancels a running transfer and not a queued one.
    ASSERT_TRUE(loop.runUntil([&] { return gate->reached(); }));
    h.reset();
    gate->open();
    loop.run();  // returns: the transfer is gone and nothing keeps the loop busy
    // The drop is silent: cancelling gives neither a completion nor a fault, so the owner of the
    // handle must do its own tidying up.
    EXPECT_EQ(o.order, std::vector<std::string>{"invoke"});
}

TEST_F(HttpCancel, DroppingTheHandleFromInsideACallbackEndsWithNoFurtherCallback) {
    const std::string bytes = randomBytes(2 * 1024 * 1024);
    // 2 MB in pieces of 8 KB gives many chunks, so there would be plenty of later callbacks to see
    // if the drop didn't stop them.
    server.reply("*", "/big", Reply::bytes(bytes).withoutLength().inChunksOf(8192));
    for (const std::string where : {"onInvoke", "onResponse", "onData", "onProgress"}) {
        SCOPED_TRACE(where);
        Outcome o;
        HttpRequestHandle h;
        HttpCallbacks cb = record(o, /*stream=*/true);
        // Replaces a callback with one that first calls the recorded version and then drops the
        // handle. The old function is copied into inner before fn is assigned, and the generic
        // arguments let one helper serve all four signatures.
        auto dropIn = [&h](auto& fn) {
            fn = [inner = fn, &h](auto&&... args) {
                inner(args...);
                h.reset();
            };
        };
        if (where == "onInvoke") dropIn(cb.onInvoke);
        if (where == "onResponse") dropIn(cb.onResponse);
        if (where == "onData") dropIn(cb.onData);
        if (where == "onProgress") dropIn(cb.onProgress);
        h = loop.http().send(post("/big"), cb);
        loop.run();  // returns only once the dropped transfer is gone
        EXPECT_FALSE(o.done());
        EXPECT_LE(o.data.size(), bytes.size());
        // One report is possible when the drop happens in onProgress itself. A second one would
        // mean that the transfer went on after its handle was gone.
        EXPECT_LE(o.progress.size(), 1u);
    }
}

TEST_F(HttpCancel, DroppingTheHandleInsideOnCompleteOrAfterIsHarmless) {
    server.reply("*", "/x", Reply::text("x"));
    Outcome o;
    HttpRequestHandle h;
    HttpCallbacks cb = record(o, false);
    auto complete = cb.onComplete;
    // This handler takes the response by non-const reference, which the callback type allows
    // beside the const form used in record.
    cb.onComplete = [&, complete](HttpResponse& r) {
        complete(r);
        h.reset();
    };
    h = loop.http().send(post("/x"), cb);
    finish(o);
    // The handle is already empty here, and the fixture's teardown follows without it. Resetting
    // it during the last callback must not disturb the response being delivered.
    EXPECT_FALSE(h);
    EXPECT_EQ(o.complete->body, "x");
}

TEST_F(HttpCancel, DestroyingTheClientCancelsItsTransfersAlsoFromInsideOne) {
    const std::string bytes = randomBytes(1024 * 1024);
    server.reply("*", "/big", Reply::bytes(bytes).inChunksOf(8192));
    // A client made apart from the loop's own, so that it can be destroyed while the loop lives on
    // and can still be run.
    auto client = platform::makeHttpClient(loop);
    Outcome first, second;
    // Whichever transfer gets body bytes first destroys the client from inside
    // curl's write callback: neither can have completed by then.
    auto destroyingClient = [&](Outcome& o) {
        HttpCallbacks cb = record(o, /*stream=*/true);
        // The recorded handler is captured as data and runs first, so the chunk is noted before
        // the client disappears underneath the call.
        cb.onData = [&client, data = cb.onData](std::string_view chunk) {
            data(chunk);
            client.reset();
        };
        return cb;
    };
    HttpRequestHandle a = client->send(post("/big"), destroyingClient(first));
    HttpRequestHandle b = client->send(post("/big"), destroyingClient(second));
    // The other transfer is cancelled together with the client, without a callback. run returns
    // once neither of them holds the loop.
    loop.run();
    EXPECT_FALSE(client);
    EXPECT_FALSE(first.done());
    EXPECT_FALSE(second.done());
    a.reset();  // handles that outlive their client are inert
    b.reset();
}

TEST_F(HttpCancel, DestroyingTheLoopCancelsTheTransfersOfItsClient) {
    auto gate = server.replyAfterGate("POST", "/slow", Reply::text("too late"));
    Outcome o;
    // Declared outside the block on purpose: it outlives both the loop and the client that made
    // it.
    HttpRequestHandle h;
    {
        RunLoop local(RunLoop::ClockKind::Manual);
        h = local.http().send(post("/slow"), record(o, false));
        ASSERT_TRUE(local.runUntil([&] { return gate->reached(); }));
    }
    gate->open();
    // Destroying the loop is as silent as dropping the handle. o is still alive here, so a late
    // callback would have shown up in the order.
    EXPECT_EQ(o.order, std::vector<std::string>{"invoke"});
    h.reset();  // outlived its client: inert
}

TEST_F(HttpTransfers, ConcurrentTransfersAllComplete) {
    constexpr int kCount = 6;
    auto gate = server.gate();
    // The handler copies the gate's shared pointer, so the route keeps the gate alive for itself.
    server.routePrefix("POST", "/item/", [gate](const RecordedRequest& r, Reply& out) {
        gate->wait();  // held until every request has arrived
        out = Reply::text("body of " + r.path);
    });
    // Sized once and never grown. The callbacks hold references to the elements, and a
    // reallocation would leave them pointing at freed memory.
    std::vector<Outcome> outcomes(kCount);
    std::vector<HttpRequestHandle> handles;
    for (int i = 0; i < kCount; ++i) handles.push_back(send(post("/item/" + std::to_string(i)), outcomes[i]));
    // No reply comes until all six requests have arrived, so a client that sent them one after
    // another would never satisfy this condition.
    ASSERT_TRUE(loop.runUntil([&] { return server.requestCount() == kCount; }));
    gate->open();
    ASSERT_TRUE(loop.runUntil([&] {
        return std::all_of(outcomes.begin(), outcomes.end(), [](const Outcome& o) { return o.done(); });
    }));
    for (int i = 0; i < kCount; ++i) {
        ASSERT_TRUE(outcomes[i].complete) << i;
        EXPECT_EQ(outcomes[i].complete->body, "body of /item/" + std::to_string(i));
        // Transfers that run side by side must not report to each other's callbacks, so each
        // Outcome is checked for its own path and a single onInvoke.
        EXPECT_EQ(outcomes[i].invokes, 1);
    }
}

TEST_F(HttpTransfers, ATransferHoldsTheManualClockUntilItEnds) {
    server.reply("*", "/x", Reply::text("x"));
    int64_t completedAt = -1, timerAt = -1;
    // Nothing else is due on the manual clock, so it could jump straight to 5000. The open
    // transfer has to keep it at 0 until the reply is in; otherwise timeouts would fire before any
    // real answer could arrive.
    loop.setTimeoutDetached(5000, [&] { timerAt = loop.now(); });
    Outcome o;
    HttpCallbacks cb = record(o, false);
    // Replaces the recording handler, so o never counts as done. That is why the test uses run and
    // not finish.
    cb.onComplete = [&](const HttpResponse&) { completedAt = loop.now(); };
    HttpRequestHandle h = loop.http().send(post("/x"), cb);
    loop.run();
    EXPECT_EQ(completedAt, 0);
    EXPECT_EQ(timerAt, 5000);
}

TEST_F(HttpTransfers, AThrowingCallbackIsLoggedAndTheTransferGoesOn) {
    testing_support::LogCapture log;
    const std::string bytes = randomBytes(100000);
    server.reply("*", "/x", Reply::bytes(bytes));
    Outcome o;
    HttpCallbacks cb = record(o, true);
    auto data = cb.onData;
    // Each chunk is kept and then followed by an exception. The full comparison below shows that
    // later chunks still come after the first throw.
    cb.onData = [data](std::string_view chunk) {
        data(chunk);
        throw std::runtime_error("consumer broke");
    };
    // An int isn't a std::exception and has no message to log, so the name of the callback is what
    // the log can give.
    cb.onInvoke = [] { throw 7; };
    HttpRequestHandle h = loop.http().send(post("/x"), cb);
    finish(o);
    ASSERT_TRUE(o.complete);
    EXPECT_TRUE(o.data == bytes);
    EXPECT_TRUE(log.contains("consumer broke"));
    EXPECT_TRUE(log.contains("onInvoke"));
}

TEST_F(HttpTransfers, OnlyHttpAndHttpsAreFetched) {
    Outcome o;
    HttpRequest r;
    // libcurl itself knows file addresses in many builds, so a client for web requests has to
    // limit the schemes, or an address from outside could read local files.
    r.url = "file:///etc/hostname";
    HttpRequestHandle h = send(r, o);
    finish(o);
    ASSERT_TRUE(o.fault);
    EXPECT_EQ(o.fault->first, 0);
}


using HttpBounds = HttpFixture;

TEST_F(HttpBounds, AReplyReadIntoMemoryStopsAtItsBoundAsReplyTooLarge) {
    using platform::TransportCause;
    constexpr int64_t kBound = 100000;
    // The client's bound applies to replies collected in memory, unless the request brings its
    // own.
    loop.http().setMaxReplyBytes(kBound);
    server.reply("*", "/exact", Reply::repeating("0123456789", kBound));
    server.reply("*", "/announced", Reply::repeating("0123456789", 572000000));
    server.reply("*", "/endless", Reply::repeating("[", -1));
    server.reply("*", "/error-page", Reply::repeating("<p>", -1, 404));
    struct Case {
        std::string path;
        int64_t requestBound;  // 0: the client's
        std::string fault;  // "" for a completed reply of kBound bytes
    };
    // A body of exactly the bound is allowed; with 99999 the same body is one byte too long. An
    // announced length is judged before the body is read, so the 572 MB are never taken in, while
    // an endless reply is stopped by counting. A bound on the request replaces the client's in
    // both directions, up to 200000 in one case.
    const std::vector<Case> cases = {
        {"/exact", 0, ""},
        {"/exact", kBound - 1, "reply too large: the server announced 100000 bytes, more than the bound of 99999 bytes"},
        {"/announced", 0, "reply too large: the server announced 572000000 bytes, more than the bound of 100000 bytes"},
        {"/endless", 0, "reply too large: more than the bound of 100000 bytes"},
        {"/endless", 2 * kBound, "reply too large: more than the bound of 200000 bytes"},
        {"/error-page", 0, "reply too large: more than the bound of 100000 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " bound " + std::to_string(c.requestBound));
        HttpRequest r = post(c.path);
        r.maxReplyBytes = c.requestBound;
        Outcome o;
        HttpRequestHandle h = send(r, o);
        finish(o);
        EXPECT_EQ(o.ends, 1);
        if (c.fault.empty()) {
            ASSERT_TRUE(o.complete) << o.fault->second;
            EXPECT_EQ(o.complete->body.size(), static_cast<size_t>(kBound));
            continue;
        }
        // The 404 page ends here as well: when its body passes the bound, the fault has status 0
        // and the bound as its cause, and the 404 is not passed on in it.
        ASSERT_TRUE(o.fault);
        EXPECT_EQ(o.fault->first, 0);
        EXPECT_EQ(o.cause, TransportCause::ReplyTooLarge);
        EXPECT_EQ(o.fault->second, c.fault);
    }
}

TEST_F(HttpBounds, AStreamedReplyIsBoundedByItsAnnouncedLengthOrItsOwnBoundOnly) {
    // Far below the 307200 bytes of the file. Both streamed replies must pass it, since their
    // chunks go to the caller and don't pile up in memory.
    loop.http().setMaxReplyBytes(1000);
    const std::string bytes = randomBytes(300 * 1024);
    server.reply("*", "/file", Reply::bytes(bytes));
    server.reply("*", "/file-chunked", Reply::bytes(bytes).withoutLength());
    server.reply("*", "/endless", Reply::repeating("media", -1));
    for (const char* path : {"/file", "/file-chunked"}) {
        SCOPED_TRACE(path);
        Outcome o;
        HttpRequestHandle h = send(post(path), o, /*stream=*/true);
        finish(o);
        ASSERT_TRUE(o.complete) << o.fault->second;
        EXPECT_TRUE(o.data == bytes) << "streamed bytes differ";
    }
    HttpRequest r = post("/endless");
    // A bound on the request itself does hold for streaming. It is the only thing that ends this
    // reply, which has neither a length nor an end.
    r.maxReplyBytes = 200000;
    Outcome o;
    HttpRequestHandle h = send(r, o, /*stream=*/true);
    finish(o);
    ASSERT_TRUE(o.fault);
    EXPECT_EQ(o.cause, platform::TransportCause::ReplyTooLarge);
    EXPECT_EQ(o.fault->second, "reply too large: more than the bound of 200000 bytes");
    // The chunk that would cross the bound isn't handed over whole, so a consumer never gets more
    // than it allowed for.
    EXPECT_LE(o.data.size(), 200000u);
}

TEST_F(HttpBounds, AFileThatNeedsALengthFailsAtOnceWithoutOne) {
    const std::string bytes = randomBytes(50000);
    server.reply("*", "/file", Reply::bytes(bytes));
    server.reply("*", "/file-chunked", Reply::bytes(bytes).withoutLength());
    server.reply("*", "/endless", Reply::repeating("media", -1));
    struct Case {
        std::string path;
        bool completes;
    };
    for (const auto& c : std::vector<Case>{{"/file", true}, {"/file-chunked", false}, {"/endless", false}}) {
        SCOPED_TRACE(c.path);
        HttpRequest r = post(c.path);
        // Meant for callers that must know the size before they take any data. Without it, a
        // chunked reply is accepted like the others.
        r.requireLength = true;
        Outcome o;
        HttpRequestHandle h = send(r, o, /*stream=*/true);
        finish(o);
        EXPECT_EQ(o.ends, 1);
        if (c.completes) {
            ASSERT_TRUE(o.complete) << o.fault->second;
            EXPECT_TRUE(o.data == bytes);
            continue;
        }
        ASSERT_TRUE(o.fault);
        EXPECT_EQ(o.cause, platform::TransportCause::BadReply);
        EXPECT_EQ(o.fault->second, "bad reply: the server announced no length");
        EXPECT_TRUE(o.data.empty());
        // The fault comes even before onResponse, so a listener that opens its file there hasn't
        // done so yet.
        EXPECT_EQ(o.order, (std::vector<std::string>{"invoke", "fault"}));
    }
}

// Hosts: at most maxConnectionsPerHost transfers to one host at a time, the
// rest in the order sent.
class HttpHosts : public HttpFixture {
protected:
    // Every request to /item/ waits at the gate; the server counts how many
    // wait at once.
    void SetUp() override {
        // The handler captures copies of both shared pointers and not this. The members of this
        // class are destroyed before the server in the base class, and a handler still running
        // then must not lose its gate or its counts.
        server.routePrefix("POST", "/item/", [gate = gate_, counts = counts_](const RecordedRequest& r, Reply& out) {
            {
                std::lock_guard<std::mutex> lock(counts->mutex);
                // Entering and updating the peak happen under one lock, so the highest number of
                // handlers at work at the same time isn't missed.
                counts->peak = std::max(counts->peak, ++counts->now);
            }
            // The lock is released before this wait. Holding it here would stop the other handlers
            // at their counting, and the peak could never pass 1.
            gate->wait();
            {
                std::lock_guard<std::mutex> lock(counts->mutex);
                --counts->now;
            }
            out = Reply::text("body of " + r.path);
        });
    }
    struct Counts {
        std::mutex mutex;
        int now = 0;
        int peak = 0;
    };
    // The base class is built first, so server already exists when this initialiser asks it for a
    // gate.
    std::shared_ptr<testing_support::Gate> gate_ = server.gate();
    std::shared_ptr<Counts> counts_ = std::make_shared<Counts>();
};

TEST_F(HttpHosts, TransfersToOneHostWaitTheirTurnInOrderAndEachEndsOnce) {
    loop.http().setMaxConnectionsPerHost(2);
    constexpr int kCount = 7;
    std::vector<Outcome> outcomes(kCount);
    std::vector<HttpRequestHandle> handles;
    std::vector<int> wentOut;  // the order of onInvoke
    for (int i = 0; i < kCount; ++i) {
        HttpCallbacks cb = record(outcomes[i], false);
        // i is captured by value, as each callback needs its own number; wentOut is shared by
        // reference. The recorded handler is still called, so invokes stays right.
        cb.onInvoke = [&, i, invoked = cb.onInvoke] {
            invoked();
            wentOut.push_back(i);
        };
        handles.push_back(loop.http().send(post("/item/" + std::to_string(i)), cb));
    }
    // The gate is shut, so neither of the two can finish and make room. Any third request would
    // have to break the limit.
    ASSERT_TRUE(loop.runUntil([&] { return server.requestCount() == 2; }));
    // Two in flight; the others wait and have not gone out. (A real-time
    // look: nothing more may arrive meanwhile.)
    EXPECT_FALSE(loop.runUntil([&] { return server.requestCount() > 2; }, 200));
    std::vector<std::string> first;
    for (const auto& r : server.requests()) first.push_back(r.path);
    // The two requests travel on separate connections and may reach the server in either order, so
    // the paths are sorted before they are compared.
    std::sort(first.begin(), first.end());
    EXPECT_EQ(first, (std::vector<std::string>{"/item/0", "/item/1"}));
    for (int i = 2; i < kCount; ++i) EXPECT_EQ(outcomes[i].invokes, 0) << i;
    // A waiting transfer is cancelled: it never goes out and reports nothing.
    handles[3].reset();
    gate_->open();
    ASSERT_TRUE(loop.runUntil([&] {
        for (int i = 0; i < kCount; ++i)
            if (i != 3 && !outcomes[i].done()) return false;
        return true;
    }));
    // Runs until nothing is left, so that a second ending or a late start of the cancelled request
    // would still be caught by the checks below.
    loop.run();
    for (int i = 0; i < kCount; ++i) {
        SCOPED_TRACE(i);
        if (i == 3) {
            EXPECT_TRUE(outcomes[i].order.empty());
            continue;
        }
        ASSERT_TRUE(outcomes[i].complete);
        EXPECT_EQ(outcomes[i].complete->body, "body of /item/" + std::to_string(i));
        EXPECT_EQ(outcomes[i].invokes, 1);
        EXPECT_EQ(outcomes[i].ends, 1);
    }
    // Six of the seven: the cancelled one never reached the server, and none of the others was
    // sent twice.
    EXPECT_EQ(server.requestCount(), static_cast<size_t>(kCount - 1));
    EXPECT_TRUE(server.requestsTo("/item/3").empty());
    // Exactly 2 shows both sides of the limit: it was never passed, and it was also used in full.
    EXPECT_EQ(counts_->peak, 2);
    // onInvoke marks a transfer's turn and not the call to send. With 3 cancelled the rest keep
    // the order they were sent in, so a gap in the queue moves nobody else.
    EXPECT_EQ(wentOut, (std::vector<int>{0, 1, 2, 4, 5, 6}));
}

TEST_F(HttpHosts, AnotherHostIsNotHeldUpByABusyOne) {
    loop.http().setMaxConnectionsPerHost(1);
    Outcome held;
    // This request takes the only place for its host and keeps it as long as the gate is shut.
    HttpRequestHandle a = send(post("/item/0"), held);
    ASSERT_TRUE(loop.runUntil([&] { return server.requestCount() == 1; }));
    // The same server by another name is another host.
    server.reply("POST", "/free", Reply::text("free"));
    HttpRequest r;
    r.url = "http://localhost:" + std::to_string(server.port()) + "/free";
    Outcome o;
    HttpRequestHandle b = send(r, o);
    finish(o);
    ASSERT_TRUE(o.complete) << o.fault->second;
    // The held request is still open after the other has completed, so the second didn't simply
    // wait for the first to end.
    EXPECT_FALSE(held.done());
    gate_->open();
    finish(held);
    EXPECT_TRUE(held.complete);
}

TEST_F(HttpHosts, DestroyingTheClientWithTransfersWaitingCallsNobody) {
    loop.http().setMaxConnectionsPerHost(1);
    auto client = platform::makeHttpClient(loop);
    // The limit belongs to a client, so it has to be set on this one too; with 1, the second and
    // third requests stay in the queue.
    client->setMaxConnectionsPerHost(1);
    std::vector<Outcome> outcomes(3);
    std::vector<HttpRequestHandle> handles;
    for (int i = 0; i < 3; ++i)
        handles.push_back(client->send(post("/item/" + std::to_string(i)), record(outcomes[i], false)));
    ASSERT_TRUE(loop.runUntil([&] { return server.requestCount() == 1; }));
    // One transfer is running and two are waiting at this point. All three go with the client, and
    // the queue must not start the next one while it is being taken down.
    client.reset();
    gate_->open();
    loop.run();
    // Only the request that had gone out has reported anything. Neither it nor the waiting ones
    // get a fault, so an owner that destroys the client hears nothing more.
    EXPECT_EQ(outcomes[0].order, std::vector<std::string>{"invoke"});
    EXPECT_TRUE(outcomes[1].order.empty());
    EXPECT_TRUE(outcomes[2].order.empty());
}

}  // namespace
