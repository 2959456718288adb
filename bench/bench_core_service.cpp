// Authorised requests through the web service base of the core library
// against libcurl's easy interface.
//
// A cpp-httplib server on loopback answers POST /api/probe with a small JSON
// object. One iteration is 1,000 requests one after another:
//   - through a CoreService subclass: the token check of every send (an
//     alive token held in memory, the wall clock read), the bearer header
//     stamped from the token, the form built from the request record's field
//     list, the request on the run loop's HTTP client, the reply read as JSON
//     by the reply conventions;
//   - through one curl easy handle: the same url-encoded POST body with the
//     same Authorization header, over the one connection the handle keeps
//     alive, the reply collected as text.
// Ratio: time of the service over time of curl, the median of 15 paired
// rounds (support/PairedRounds.h), since other programs may load the machine.
// The table before it also shows the run loop's HTTP client alone, to tell
// the service layer's share from the client's.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "classes/connectors/ConnecterToken.h"
#include "classes/models/Token.h"
#include "classes/parameters/ServiceParameter.h"
#include "classes/services/CoreService.h"
#include "classes/services/ServiceReply.h"
#include "platform/Files.h"
#include "platform/RunLoop.h"
#include "platform/WallClock.h"
#include "support/Collect.h"
#include "support/PairedRounds.h"
#include "support/Ratio.h"
#include "support/TempDir.h"

namespace {

constexpr int kRequests = 1000;
constexpr const char* kAccessToken = "bench-access-token-0123456789abcdef0123456789abcdef";
constexpr const char* kReply = R"({"code":200,"message":"ok","data":{"mn_id":12,"mn_message":"Hello","mn_readed":0}})";

class ProbeParameter : public corelib::ServiceParameter {
public:
    int32_t user_id = 77;
    std::string note = "a notice & its text";
    double last_get = 1700000000.25;
    corelib::ParameterFields fields() const override {
        return withCredentials({{"user_id", user_id}, {"note", note}, {"last_get", last_get}});
    }
};

// A service of the shape of the notices and comments: one call, one result.
class ProbeService : public corelib::CoreService {
public:
    void call(const std::string& address) {
        httpService().url = address;
        attachInvokeHandler();
        httpService().attach<corelib::HttpServiceResultEvent>(
            corelib::HttpServiceResultEvent::RESULT, "probe", [this](const corelib::HttpServiceResultEvent& e) {
                httpService().detach(corelib::HttpServiceResultEvent::RESULT, "probe");
                setLoading(false);
                corelib::ServiceReply reply(e.body);
                ok = reply.codeIs(200) && reply.member("data").is_object();
                done = true;
            });
        attachFaultHandler();
        setServiceParameter(std::make_shared<ProbeParameter>());
        done = ok = false;
        send();
    }
    bool done = false;
    bool ok = false;
};

size_t collect(char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

struct World {
    testing_support::TempDir storage;
    httplib::Server server;
    std::thread serving;
    std::string url;
    std::unique_ptr<platform::RunLoop> loop;
    std::unique_ptr<ProbeService> service;
    // The baseline: one easy handle, which keeps its connection alive.
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    std::string body;  // the form the service sends, url-encoded once
    std::string reply;

    World() {
        server.Post("/api/probe", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(kReply, "application/json");
        });
        server.set_tcp_nodelay(true);  // a reply in two writes (head, body) must not wait for an ACK
        int port = server.bind_to_any_port("127.0.0.1");
        if (port <= 0) throw std::runtime_error("no loopback port");
        serving = std::thread([this] { server.listen_after_bind(); });
        url = "http://127.0.0.1:" + std::to_string(port) + "/api/probe";

        platform::files::setStorageDirectory(storage.path());
        const double now = platform::WallClock::nowMs() / 1000.0;
        if (!corelib::ConnecterToken().insertToken(
                corelib::Token(kAccessToken, now + 86400, "bench-refresh-token", now + 864000)))
            throw std::runtime_error("cannot store the token pair");
        loop = std::make_unique<platform::RunLoop>(platform::RunLoop::ClockKind::System);
        service = std::make_unique<ProbeService>();

        for (const auto& [name, value] : ProbeParameter().form())
            body += (body.empty() ? "" : "&") + platform::urlEncode(name) + "=" + platform::urlEncode(value);
        easy = curl_easy_init();
        headers = curl_slist_append(nullptr, (std::string("Authorization: Bearer ") + kAccessToken).c_str());
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &reply);
    }
    ~World() {
        curl_slist_free_all(headers);
        curl_easy_cleanup(easy);
        service.reset();
        loop.reset();  // the client and its idle connection first
        server.stop();
        serving.join();
    }

    // 1,000 requests through the service; false when one failed.
    bool serviceRound() {
        for (int i = 0; i < kRequests; ++i) {
            service->call(url);
            loop->runUntil([&] { return service->done; }, 10000);
            if (!service->ok) return false;
        }
        return true;
    }
    // For the breakdown only: the same requests straight through the run
    // loop's HTTP client, without the service layer.
    bool clientRound() {
        const platform::FormFields form = ProbeParameter().form();
        for (int i = 0; i < kRequests; ++i) {
            platform::HttpRequest request;
            request.url = url;
            request.form = form;
            request.headers = {{"Authorization", std::string("Bearer ") + kAccessToken}};
            bool ok = false, done = false;
            platform::HttpCallbacks cb;
            cb.onComplete = [&](const platform::HttpResponse& r) { ok = done = !r.body.empty(); };
            cb.onFault = [&](long, const std::string&) { done = true; };
            auto handle = loop->http().send(std::move(request), std::move(cb));
            loop->runUntil([&] { return done; }, 10000);
            if (!ok) return false;
        }
        return true;
    }
    // 1,000 requests through the easy handle.
    bool curlRound() {
        for (int i = 0; i < kRequests; ++i) {
            reply.clear();
            if (curl_easy_perform(easy) != CURLE_OK || reply.empty()) return false;
        }
        return true;
    }
};

World& world() {
    static World w;
    return w;
}

void BM_ServiceRequests(benchmark::State& state) {
    for (auto _ : state)
        if (!world().serviceRound()) state.SkipWithError("a request failed");
}

void BM_PlatformClient(benchmark::State& state) {
    for (auto _ : state)
        if (!world().clientRound()) state.SkipWithError("a request failed");
}

void BM_CurlEasy(benchmark::State& state) {
    for (auto _ : state)
        if (!world().curlRound()) state.SkipWithError("curl failed");
}

BENCHMARK(BM_ServiceRequests)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlatformClient)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlEasy)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    benchsupport::runAll(argc, argv);
    auto& w = world();
    const double ratio = benchsupport::pairedRatio(
        15, [] {}, [&] { w.serviceRound(); }, [&] { w.curlRound(); });
    benchsupport::printRatio("service_request_vs_curl_easy", ratio, "<=", 1.30);
    curl_global_cleanup();
    return 0;
}
