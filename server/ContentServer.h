// ivra-server: the stand-in content and account servers of the learner app,
// on loopback.
//
// Three hosts, all bound to 127.0.0.1 only:
// - the API host: every endpoint of the catalogue web API (POST of form
//   fields, JSON replies judged by their member "code"; file endpoints reply
//   with raw bytes), plus the admin endpoints under /admin/ that switch the
//   catalogue revision and the fault rules while the server runs;
// - the media host: GET of <mc_id>/<file>?<stamp> for the media files of the
//   current revision, honouring a single "Range: bytes=N-" or "bytes=N-M"
//   with 206 and Content-Range (416 when the start lies beyond the end);
// - the account host: sign-in, tokens and their refresh, notices, result
//   comments and the picture server /dastro/ (AccountServer.h); its admin
//   endpoints are on the API host with the others.
//
// Every API and admin request must carry the form fields app_id and
// app_secret of the server's options; otherwise it is answered with HTTP 401
// and {"code": 401, "message": ...} and nothing else happens. The secret is
// compared in constant time and never logged. Media transfers carry no form
// fields, so the media host serves the files of the catalogue to anyone on
// the loopback interface. server/README.md lists every endpoint with its
// fields and reply members.
//
// Threads: the hosts answer on their own threads (HttpHost's workers) at the
// same time; the catalogue is read-only, the state is a database that readers
// read while a writer writes (ServerState), the revision is atomic, and the
// fault rules and request counts are guarded by a lock. The public
// operations may be called from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "AccountServer.h"
#include "Catalogue.h"
#include "FaultSwitch.h"
#include "HttpHost.h"
#include "ServerLimits.h"
#include "ResultStatistics.h"
#include "ServerReply.h"
#include "ServerState.h"
#include "SignInThrottle.h"

namespace ivraserver {

struct ServerOptions {
    std::filesystem::path catalogue;             // the catalogue folder
    std::optional<std::filesystem::path> state;  // state file; none: memory only
    std::string app_id;
    std::string app_secret;
    int api_port = 0;               // 0: a free port
    int media_port = 0;             // 0: a free port
    int account_port = 0;           // 0: a free port
    int64_t access_token_lifetime = 3600;            // seconds an access token is valid
    int64_t refresh_token_lifetime = 30 * 24 * 3600;  // seconds a refresh token is valid
    int revision = 1;               // catalogue revision served at start
    std::vector<FaultRule> faults;  // fault rules active from the start
    // What a client can make the server spend (ServerLimits.h).
    ConnectionLimits connection;
    JsonLimits json;
    SignInLimits signin;
    // The secret every admin request must carry in the field admin_secret,
    // besides the credentials; empty: the admin endpoints refuse every call.
    std::string admin_secret;
    // One line per request (method, path, status, bytes, fault applied) and
    // per admin change; never a form value. None: nothing is logged.
    std::function<void(const std::string&)> log;
    // The server's clock (statistics, token expiries, times of notices and
    // comments); none: the system clock.
    std::function<std::time_t()> now;
};

class ContentServer {
public:
    // Reads the catalogue (with its notices and comments) and the state file.
    // Throws CatalogueError, StateError, or std::invalid_argument for empty
    // credentials, a token lifetime below one second or a revision the
    // catalogue does not have.
    explicit ContentServer(ServerOptions options);
    // Stops serving.
    ~ContentServer();
    ContentServer(const ContentServer&) = delete;
    ContentServer& operator=(const ContentServer&) = delete;

    // Binds the three hosts and starts answering. Throws std::runtime_error when a
    // port cannot be bound. REQUIRES: not started yet.
    void start();
    // Stops the hosts; replies waiting in a delay are released at once.
    // Safe to call more than once.
    void stop();

    int apiPort() const { return apiPort_; }
    int mediaPort() const { return mediaPort_; }
    int accountPort() const { return accountPort_; }
    // "http://127.0.0.1:PORT/" of each host (after start).
    std::string apiUrl() const;
    std::string mediaUrl() const;
    std::string accountUrl() const;
    // "ivra-server listening api=<apiUrl> media=<mediaUrl> account=<accountUrl>".
    std::string listeningLine() const;

    int revision() const;
    // Serves revision 1 or 2 from now on. Throws std::invalid_argument when
    // the catalogue has no such revision.
    void setRevision(int number);
    // Adds a fault rule (see FaultSwitch.h) and returns its id.
    int addFault(FaultRule rule);
    void clearFaults();

private:
    using Reply = ServerReply;
    using Fields = std::multimap<std::string, std::string>;
    using Endpoint = std::function<Reply(const Fields&)>;
    // An endpoint that needs the request too (the client's address).
    using RequestEndpoint = std::function<Reply(const Fields&, const httplib::Request&)>;
    // What a request must carry besides its fields: nothing, the
    // application credentials, or those and the admin secret.
    enum class Access { Open, App, Admin };

    void routeApi();
    void routeAdmin();
    void routeMedia();
    void routeAccount();
    // The 404 reply of a path no endpoint serves.
    void unknownPath(const httplib::Request& req, httplib::Response& res, const Fields& fields);
    // "api", "media" or "account": the host a request came to.
    std::string hostOf(const httplib::Request& req) const;
    // What the account host needs of this server.
    AccountServer::Context accountContext();
    // Registers a POST endpoint of the API host; it runs under the lock,
    // after the credential check and the fault rules.
    void api(const std::string& path, Endpoint endpoint);
    void api(const std::string& path, RequestEndpoint endpoint);
    void admin(const std::string& path, Endpoint endpoint);
    // fields: the request's form fields (FormRoute).
    void serve(const httplib::Request& req, httplib::Response& res, const Fields& fields,
               const RequestEndpoint& endpoint, bool faults, Access access);
    // The refusal of a request that lacks what `access` asks for, or none.
    std::optional<Reply> refusal(const Fields& fields, Access access) const;
    // Sends the reply; its body moves into the transfer.
    void send(const httplib::Request& req, httplib::Response& res, Reply reply, int64_t dropAfter) const;
    bool credentialsMatch(const Fields& fields) const;
    void waitFor(int64_t ms);
    void log(const std::string& line) const;
    std::time_t now() const;
    const CatalogueRevision& current() const { return catalogue_.revision(revision_.load()); }
    // The uploaded records of a learner, for the statistics.
    ResultStatistics::Records recordsOf(const std::string& user_id);

    // Endpoints.
    Reply initialData(const Fields& f, bool withLessons);
    Reply favourite(const Fields& f);
    Reply downloadHost(const Fields& f);
    Reply quizzes(const Fields& f);
    Reply testQuestions(const Fields& f);
    Reply syncResult(const Fields& f);
    Reply changePassword(const Fields& f, const httplib::Request& req);
    Reply statistics(const Fields& f, bool graph);
    Reply apiKey(const Fields& f);
    Reply serverFile(const std::string& path, bool emptyWhenMissing) const;
    Reply adminState(const Fields& f);

    ServerOptions options_;
    Catalogue catalogue_;
    ServerState state_;

    std::atomic<int> revision_{1};
    mutable std::mutex mutex_;  // guards faults_, requests_
    FaultSwitch faults_;
    std::map<std::string, int64_t> requests_;  // path -> requests received
    SignInThrottle throttle_;

    std::mutex stopMutex_;
    std::condition_variable stopCv_;
    bool stopping_ = false;

    std::unique_ptr<HttpHost> apiHost_;
    std::unique_ptr<HttpHost> mediaHost_;
    std::unique_ptr<HttpHost> accountHost_;
    std::thread apiThread_;
    std::thread mediaThread_;
    std::thread accountThread_;
    int apiPort_ = 0;
    int mediaPort_ = 0;
    int accountPort_ = 0;
    bool started_ = false;

    // The endpoints of the account host; made last, as it reads the catalogue through current().
    AccountServer accounts_;
};

}  // namespace ivraserver
