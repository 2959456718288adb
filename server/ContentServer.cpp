/*
 * Runs three local HTTP hosts (API, media, account) over one catalogue, one state store and one
 * set of fault rules. Construction loads everything and registers the routes; start() binds all
 * ports before it starts a thread per host, and stop() wakes waiting handlers, stops the hosts and
 * joins the threads. Registered routes lead to serve(), which counts the request, applies a fault
 * rule, checks access, calls the endpoint and passes its Reply to send(). Handlers run on several
 * threads at once: mutex_ guards the fault rules and request counts, and stopMutex_ guards the
 * stop flag.
 */
#include "ContentServer.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <stdexcept>
#include <system_error>

#include <httplib.h>

#include "ConnectionReset.h"
#include "FormRoute.h"
#include "JsonRecords.h"
#include "JsonValue.h"
#include "Text.h"
#include "ResultStatistics.h"
#include "Secret.h"

namespace ivraserver {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using strings::trim;

// Upper bound for one read and one write of a body, so a large media file is never held in memory
// whole.
constexpr size_t PIECE = 64 * 1024;

// Keeps a missing field apart from an empty one, which refusal() needs for its messages and the
// fault parser gets as well.
std::optional<std::string> field(const std::multimap<std::string, std::string>& fields, const std::string& name) {
    auto it = fields.find(name);
    if (it == fields.end()) return std::nullopt;
    return it->second;
}

// The field's value where it lies (a result upload may be 64 MB), or null.
const std::string* fieldText(const std::multimap<std::string, std::string>& fields, const std::string& name) {
    auto it = fields.find(name);
    return it == fields.end() ? nullptr : &it->second;
}

// Missing and empty fields look the same here; endpoints that use it treat both as not given.
std::string text(const std::multimap<std::string, std::string>& fields, const std::string& name) {
    return field(fields, name).value_or("");
}


// Reads a body piece by piece from a string or a file.
struct BodySource {
    std::string text;
    std::ifstream file;
    // Chooses between the two members above; the other one stays unused.
    bool fromFile = false;

    // Gives all n bytes or false, never a short piece, since the caller has already announced the
    // length of the body.
    bool read(uint64_t at, char* out, size_t n) {
        if (!fromFile) {
            if (at + n > text.size()) return false;
            std::copy_n(text.data() + at, n, out);
            return true;
        }
        // Every read seeks first, because the position comes from the caller and may start inside
        // the file for a range.
        file.seekg(static_cast<std::streamoff>(at));
        file.read(out, static_cast<std::streamsize>(n));
        // A file that became shorter after its size was taken shows up here as too few bytes and
        // ends the transfer.
        return static_cast<size_t>(file.gcount()) == n;
    }
};

}  // namespace

// --- construction and lifecycle ---

ContentServer::ContentServer(ServerOptions options)
    : options_(std::move(options)),
      catalogue_(Catalogue::load(options_.catalogue)),
      state_(options_.state, catalogue_.revision(1).member("accounts")),
      revision_(options_.revision),
      throttle_(options_.signin),
      apiHost_(std::make_unique<HttpHost>(options_.connection)),
      mediaHost_(std::make_unique<HttpHost>(options_.connection)),
      accountHost_(std::make_unique<HttpHost>(options_.connection)),
      accounts_(accountContext()) {
    // The members are built by now, so a broken catalogue is reported before a wrong option.
    if (options_.app_id.empty() || options_.app_secret.empty())
        throw std::invalid_argument("the application id and secret must not be empty");
    if (options_.access_token_lifetime < 1 || options_.refresh_token_lifetime < 1)
        throw std::invalid_argument("token lifetimes must be at least one second");
    // Catalogue::revision(2) does not check for itself: without a second revision it would hand
    // out an empty one.
    if (!catalogue_.hasRevision(revision_))
        throw std::invalid_argument("the catalogue " + options_.catalogue.string() + " has no revision " +
                                    std::to_string(revision_) + " (revision 2 needs revision2/patch.json)");
    // No handler runs yet, so the rules are added without mutex_.
    for (auto& rule : options_.faults) faults_.add(rule);
    for (auto* host : {apiHost_.get(), mediaHost_.get(), accountHost_.get()})
        host->set_tcp_nodelay(true);  // a reply in two writes (head, body) must not wait for an ACK
    // httplib tries patterns in the order they were added. routeAdmin() ends with a pattern that
    // matches every path of the API host, so routeApi() has to come first.
    routeApi();
    routeAdmin();
    routeMedia();
    routeAccount();
}

// The host threads use this object, and destroying a joinable std::thread ends the process, so
// they are joined here at the latest.
ContentServer::~ContentServer() { stop(); }

void ContentServer::start() {
    if (started_) throw std::logic_error("the server is already started");
    // Gives the port really bound: the requested one, or for port 0 one the system picked. Only
    // the loopback address is used.
    auto bind = [](httplib::Server& host, int port) {
        // The HTTP library's default lets a second server bind a port that one
        // listens on already (SO_REUSEPORT), and the system then shares the
        // connections out between the two. Only a port left in TIME_WAIT is
        // taken again.
        host.set_socket_options([](socket_t sock) {
            int yes = 1;
            setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
        });
        if (port == 0) {
            const int chosen = host.bind_to_any_port("127.0.0.1");
            if (chosen <= 0) throw std::runtime_error("cannot listen on 127.0.0.1 (no free port)");
            return chosen;
        }
        if (!host.bind_to_port("127.0.0.1", port))
            throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port) + " (is the port in use?)");
        return port;
    };
    // All three ports are bound and stored before a thread starts. A port in use therefore throws
    // while no thread exists, and handlers find the final numbers in hostOf() and mediaUrl().
    apiPort_ = bind(*apiHost_, options_.api_port);
    mediaPort_ = bind(*mediaHost_, options_.media_port);
    accountPort_ = bind(*accountHost_, options_.account_port);
    started_ = true;
    // The sockets listen already; connections made before the threads run wait in the backlog.
    apiThread_ = std::thread([this] { apiHost_->listen_after_bind(); });
    mediaThread_ = std::thread([this] { mediaHost_->listen_after_bind(); });
    accountThread_ = std::thread([this] { accountHost_->listen_after_bind(); });
    // stop() reaches a host only once it runs its accept loop.
    while (!apiHost_->is_running() || !mediaHost_->is_running() || !accountHost_->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// May be called more than once, as the destructor does after an explicit stop; with no host
// running it returns after setting the flag.
void ContentServer::stop() {
    {
        // Set under the mutex so that a handler in waitFor() cannot check the flag, miss the
        // notification and then sleep its full time.
        std::lock_guard<std::mutex> lock(stopMutex_);
        stopping_ = true;
    }
    // Has to come before the joins: a handler sleeping in a fault delay would hold its host's
    // thread until the delay ran out.
    stopCv_.notify_all();
    if (!started_) return;
    // All hosts are told to stop before any is joined, so none goes on accepting while another
    // finishes.
    apiHost_->stop();
    mediaHost_->stop();
    accountHost_->stop();
    if (apiThread_.joinable()) apiThread_.join();
    if (mediaThread_.joinable()) mediaThread_.join();
    if (accountThread_.joinable()) accountThread_.join();
    started_ = false;
}

// Built from the bound port and not the option, so after start() it is right even when the option
// was 0.
std::string ContentServer::apiUrl() const { return "http://127.0.0.1:" + std::to_string(apiPort_) + "/"; }
std::string ContentServer::mediaUrl() const { return "http://127.0.0.1:" + std::to_string(mediaPort_) + "/"; }
std::string ContentServer::accountUrl() const { return "http://127.0.0.1:" + std::to_string(accountPort_) + "/"; }
std::string ContentServer::listeningLine() const {
    return "ivra-server listening api=" + apiUrl() + " media=" + mediaUrl() + " account=" + accountUrl();
}

int ContentServer::revision() const { return revision_; }

void ContentServer::setRevision(int number) {
    if (!catalogue_.hasRevision(number))
        throw std::invalid_argument("the catalogue has no revision " + std::to_string(number) +
                                    (number == 2 ? " (it needs revision2/patch.json)" : ""));
    // Both revisions stay loaded, so a request that already holds a reference to the other one can
    // finish on it.
    revision_ = number;
}

// Handlers take rules out of the same set in serve(), hence the lock; the result is the id given
// to the rule.
int ContentServer::addFault(FaultRule rule) {
    std::lock_guard<std::mutex> lock(mutex_);
    return faults_.add(std::move(rule));
}

void ContentServer::clearFaults() {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.clear();
}

// Called from handler threads of all hosts without a lock, so the callback has to cope with
// concurrent calls.
void ContentServer::log(const std::string& line) const {
    if (options_.log) options_.log(line);
}

// A clock in the options replaces the system clock for results and statistics as well as for the
// throttle in changePassword().
std::time_t ContentServer::now() const { return options_.now ? options_.now() : std::time(nullptr); }

// Ends early once stop() sets the flag. The predicate also sends the thread back to sleep after a
// spurious wake-up.
void ContentServer::waitFor(int64_t ms) {
    std::unique_lock<std::mutex> lock(stopMutex_);
    stopCv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

// --- request handling ---

bool ContentServer::credentialsMatch(const Fields& fields) const {
    const auto id = field(fields, "app_id");
    const auto secret = field(fields, "app_secret");
    if (!id || !secret || *id != options_.app_id) return false;
    return Secret::sameText(*secret, options_.app_secret);
}

// No value means the request may go on. The levels build on each other: Open asks nothing, App
// asks for the application's credentials, and Admin asks for those and then for the admin secret.
std::optional<ContentServer::Reply> ContentServer::refusal(const Fields& fields, Access access) const {
    if (access == Access::Open) return std::nullopt;
    if (!credentialsMatch(fields))
        return Reply::code(401,
                           field(fields, "app_id") && field(fields, "app_secret")
                               ? "Unknown application or wrong app_secret."
                               : "The request needs the form fields app_id and app_secret.",
                           401);
    if (access == Access::App) return std::nullopt;
    // An unset admin secret turns the endpoints off before any comparison, so sending an empty
    // field does not open them.
    if (options_.admin_secret.empty())
        return Reply::code(403,
                           "The admin endpoints are off: start ivra-server with --admin-secret or IVRA_ADMIN_SECRET.",
                           403);
    const auto secret = field(fields, "admin_secret");
    if (!secret) return Reply::code(401, "An admin request needs the form field admin_secret.", 401);
    if (!Secret::sameText(*secret, options_.admin_secret)) return Reply::code(401, "Wrong admin_secret.", 401);
    return std::nullopt;
}

// The one path for all hosts. A fault can delay the request, reset the connection, replace the
// reply or cut it short; without a replacement the access check decides whether the endpoint is
// called at all.
void ContentServer::serve(const httplib::Request& req, httplib::Response& res, const Fields& fields,
                          const RequestEndpoint& endpoint, bool faults, Access access) {
    std::optional<FaultRule> fault;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Counted before anything can fail, so refused, reset and unknown requests show up in the
        // admin state too.
        ++requests_[req.path];
        // Taking a rule may change the set, so it shares the lock with the count. Admin and
        // unknown paths pass false and use up no rule.
        if (faults) fault = faults_.take(hostOf(req), req.path);
    }
    // Waits after the lock is released; holding mutex_ here would stall requests on every host for
    // the length of the delay.
    if (fault && fault->delay_ms > 0) waitFor(fault->delay_ms);
    if (fault && fault->reset) {
        // Logged before the reset: the client sees the reset at once and may
        // read the log before this thread goes on.
        log(req.method + " " + req.path + " reset " + fault->describe());
        if (!resetConnection(req.local_port, req.remote_addr, req.remote_port))
            log(req.method + " " + req.path + " not reset: the connection was not found");
        // Only when the socket was not found does this reply reach the client.
        res.status = 500;
        res.set_content(json{{"code", 500}, {"message", "The connection could not be reset."}}.dump(),
                        "application/json");
        return;
    }

    Reply reply;
    // A replacing fault comes before the access check, so the client sees it even with wrong
    // credentials, and the endpoint does not run.
    if (fault && fault->replacesReply()) {
        reply = fault->reply();
    } else if (auto refused = refusal(fields, access)) {
        reply = std::move(*refused);
    } else {
        try {
            reply = endpoint(fields, req);
        } catch (const StateError& e) {
            // The change was not kept (its transaction rolled back).
            log(std::string("state not saved: ") + e.what());
            // The cause goes to the log alone and the client reads a fixed sentence, whereas the
            // general case below puts the exception's text into the reply.
            reply = Reply::code(500, "The server could not keep this change. Please try again.", 200);
        } catch (const std::exception& e) {
            reply = Reply::code(500, std::string("The server failed: ") + e.what(), 500);
        }
    }
    // A value of -1 means the body is not cut short.
    send(req, res, std::move(reply), fault ? fault->drop_after_bytes : -1);

    // The body of a reply with a content provider is written after this handler returns, so the
    // line records the status chosen and not a finished transfer.
    std::string line = req.method + " " + req.path + " " + std::to_string(res.status);
    if (fault) line += " " + fault->describe();
    log(line);
}

void ContentServer::send(const httplib::Request& req, httplib::Response& res, Reply reply, int64_t dropAfter) const {
    // Ranges are answered here alone, never by httplib.
    const auto ranges = req.ranges;
    // The copy above must come first, as this empties the request's own list. Left filled, httplib
    // would apply the range again to a body that is already cut.
    const_cast<httplib::Request&>(req).ranges.clear();

    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name, value);
    // Shared because httplib calls the provider after send() has returned, and because the
    // provider has to be copyable while a file stream is not.
    auto source = std::make_shared<BodySource>();
    uint64_t total = 0;
    if (reply.file) {
        std::error_code ec;
        total = fs::file_size(*reply.file, ec);
        source->file.open(*reply.file, std::ios::binary);
        source->fromFile = true;
        // Covers a file that vanished or became unreadable after the endpoint found it; the
        // headers of the reply are set already, but its status and body are replaced.
        if (ec || !source->file) {
            res.status = 500;
            res.set_content(json{{"code", 500}, {"message", "The file cannot be read."}}.dump(), "application/json");
            return;
        }
    } else {
        // The size has to be read before the next line moves the text away.
        total = reply.body.size();
        source->text = std::move(reply.body);
    }

    uint64_t first = 0, length = total;
    if (reply.ranges) {
        res.set_header("Accept-Ranges", "bytes");
        // Only a single range on a successful reply is cut. A request for several ranges gets the
        // whole body with status 200.
        if (ranges.size() == 1 && reply.status == 200) {
            // httplib marks an absent bound with -1. Of 1000 bytes, 100-199 gives start 100 and
            // end 199, while 950- has b = -1 and keeps end at 999, so 50 bytes are sent.
            const auto [a, b] = ranges.front();
            // The end is inclusive; the test for 0 keeps an empty body from wrapping around to a
            // huge number.
            uint64_t start = 0, end = total ? total - 1 : 0;
            if (a < 0) {  // "bytes=-N": the last N bytes
                // For 1000 bytes, a suffix of 200 starts at 800. A suffix of 5000 is longer than
                // the body and starts at 0.
                start = total > static_cast<uint64_t>(b) ? total - static_cast<uint64_t>(b) : 0;
            } else {
                start = static_cast<uint64_t>(a);
                if (b >= 0) end = std::min<uint64_t>(end, static_cast<uint64_t>(b));
            }
            // Catches a start at or past the end, a reversed range and any range of an empty body.
            // For 1000 bytes the last valid start is 999.
            if (start >= total || start > end) {
                res.status = 416;
                res.set_header("Content-Range", "bytes */" + std::to_string(total));
                res.set_content("", "text/plain");
                return;
            }
            res.status = 206;
            res.set_header("Content-Range",
                           "bytes " + std::to_string(start) + "-" + std::to_string(end) + "/" + std::to_string(total));
            // From here on offsets count from the start of the range; first leads back to the
            // position in the source.
            first = start;
            length = end - start + 1;
        }
    }

    // The drop point counts bytes of the part being sent, while the announced length stays full.
    // With length 1000 and a drop after 300, the client is promised 1000 bytes and gets 300 before
    // the connection ends.
    const uint64_t limit = dropAfter >= 0 ? std::min<uint64_t>(length, static_cast<uint64_t>(dropAfter)) : length;
    // An empty body returns before the provider is set, so a drop fault changes nothing here.
    if (length == 0) {
        res.set_content("", reply.contentType);
        return;
    }
    res.set_content_provider(static_cast<size_t>(length), reply.contentType,
                             [source, first, limit](size_t offset, size_t want, httplib::DataSink& sink) {
                                 if (offset >= limit) return false;  // drops the connection
                                 // The smallest of the piece size, what httplib asks for and what
                                 // is left before the limit, so no write crosses the drop point.
                                 const size_t n = std::min<size_t>({PIECE, want, static_cast<size_t>(limit - offset)});
                                 std::string piece(n, '\0');
                                 // The endpoint's reply is gone by now; the bytes come from the
                                 // shared source, shifted to the start of the range.
                                 if (!source->read(first + offset, piece.data(), n)) return false;
                                 return sink.write(piece.data(), n);
                             });
}

// Wraps an endpoint that needs only the form fields, so that serve() deals with a single kind of
// call.
void ContentServer::api(const std::string& path, Endpoint endpoint) {
    api(path, [endpoint = std::move(endpoint)](const Fields& f, const httplib::Request&) { return endpoint(f); });
}

void ContentServer::api(const std::string& path, RequestEndpoint endpoint) {
    FormRoute::post(*apiHost_, path,
                    [this, endpoint = std::move(endpoint)](const httplib::Request& req, httplib::Response& res,
                                                           const Fields& fields) {
                        // Every endpoint of this kind is open to faults and requires the
                        // application's credentials.
                        serve(req, res, fields, endpoint, true, Access::App);
                    });
}

void ContentServer::admin(const std::string& path, Endpoint endpoint) {
    const RequestEndpoint call = [endpoint = std::move(endpoint)](const Fields& f, const httplib::Request&) {
        return endpoint(f);
    };
    FormRoute::post(*apiHost_, path,
                    [this, call](const httplib::Request& req, httplib::Response& res, const Fields& fields) {
                        // Faults are off, so a rule with a wide prefix cannot block the request
                        // that clears the rules.
                        serve(req, res, fields, call, false, Access::Admin);
                    });
}

// --- the API host ---

void ContentServer::routeApi() {
    // Both paths share one method; the flag chooses between the lesson organisation and the course
    // content map.
    api("/zindra/zindra_api_v4/get_zindra_data", [this](const Fields& f) { return initialData(f, true); });
    api("/zindra/zindra_api_v2/get_zindra_data_without_lesson",
        [this](const Fields& f) { return initialData(f, false); });
    api("/course/course_api/download_thumbnail", [this](const Fields& f) { return serverFile(text(f, "path"), true); });
    api("/lesson/lesson_api/download_thumbnail", [this](const Fields& f) { return serverFile(text(f, "path"), true); });
    api("/course/course_api/download_splashscreen", [this](const Fields& f) {
        const std::string action = text(f, "action");
        const json& app = current().member("application");
        // Any other action leaves the key empty, which leads to an empty path and so to the same
        // empty reply as a missing picture.
        const char* key = action == "background" ? "ap_splash_screen" : action == "icon" ? "ap_logo_splash_screen" : "";
        const std::string path = *key && app.is_object() ? app.value(key, "") : "";
        return serverFile(path, true);
    });
    api("/zindra/zindra_api/zindra_favorite_course_insert_delete", [this](const Fields& f) { return favourite(f); });
    api("/zindra/zindra_api_v2/get_zindra_content_download_host", [this](const Fields& f) { return downloadHost(f); });
    api("/zindra/zindra_api/get_zindra_quizs", [this](const Fields& f) { return quizzes(f); });
    api("/zindra/zindra_api/get_test_questions_data", [this](const Fields& f) { return testQuestions(f); });
    api("/zindra/zindra_api/download_test_asset", [this](const Fields& f) {
        const std::string path = text(f, "path");
        // The plain reply for a missing file is dropped for one that names the path, because this
        // client call expects an error and not an empty body.
        Reply r = serverFile(path, false);
        return r.file ? r : Reply::code(404, "No test asset " + path + ".", 404);
    });
    api("/zindra/zindra_api_v2/sync_result", [this](const Fields& f) { return syncResult(f); });
    // The flag picks the kind of answer: summary figures here, graph data on the next path.
    api("/zindra/zindra_api/get_result_statistics", [this](const Fields& f) { return statistics(f, false); });
    api("/zindra/zindra_api/get_result_graph_data", [this](const Fields& f) { return statistics(f, true); });
    api("/zindra/zindra_api/get_keys", [this](const Fields& f) { return apiKey(f); });

    auto account = [](const AccountReply& r) { return Reply::ofJson(r.toJson()); };
    api("/user/user_api/create_user", [this, account](const Fields& f) {
        return account(
            state_.accounts().createAccount(text(f, "user_email"), text(f, "password"), text(f, "user_display_name")));
    });
    api("/user/user_api/send_verification_code", [this](const Fields& f) {
        return Reply::ofJson(state_.accounts().sendVerificationCode(text(f, "phone")).toJson());
    });
    api("/user/user_api/verify_user", [this, account](const Fields& f) {
        return account(state_.accounts().verifyUser(text(f, "user_id"), text(f, "user_tel")));
    });
    api("/user/user_api/request_reset_password", [this](const Fields& f) {
        return Reply::ofJson(state_.accounts().requestResetPassword(text(f, "user_email")).toJson());
    });
    api("/user/user_api/change_password",
        [this](const Fields& f, const httplib::Request& req) { return changePassword(f, req); });
}

ContentServer::Reply ContentServer::changePassword(const Fields& f, const httplib::Request& req) {
    // The current password is guessed like a sign-in: the same counts, per user and per address.
    const std::string user = "user " + trim(text(f, "user_id"));
    // Read once, so the check and a failure recorded after it use the same moment.
    const double at = static_cast<double>(now());
    // A non-zero wait refuses the request before the password is looked at, so even the right
    // password fails until the time has passed.
    if (const int64_t wait = throttle_.wait(user, req.remote_addr, at))
        return Reply::tooManyFailures("Too many wrong passwords.", wait);
    const AccountReply r =
        state_.accounts().changePassword(text(f, "user_id"), text(f, "current_password"), text(f, "new_password"));
    // Only a 401 counts as a wrong guess; other refusals leave the counts as they are. Success is
    // reported for the user alone, without the address.
    if (r.code == 401) throttle_.failed(user, req.remote_addr, at);
    if (r.code == 200) throttle_.succeeded(user);
    return Reply::ofJson(r.toJson());
}

ContentServer::Reply ContentServer::initialData(const Fields& f, bool withLessons) {
    // Trimmed as in the other endpoints that take a user_id, so surrounding spaces do not make a
    // second learner with separate favourites.
    const std::string user = trim(text(f, "user_id"));
    if (user.empty()) return Reply::code(400, "user_id is missing.");
    const auto favourites = state_.favourites(user);
    Reply reply;
    // The revision already gives finished JSON text, so it becomes the body directly and is not
    // parsed and written again through ofJson().
    reply.body = current().initialData(user, withLessons, favourites);
    return reply;
}

ContentServer::Reply ContentServer::favourite(const Fields& f) {
    const auto crs = JsonValue::integer(text(f, "crs_id"));
    const std::string user = trim(text(f, "user_id"));
    const std::string action = text(f, "action");
    if (!crs) return Reply::code(400, "crs_id must be a course id.");
    if (user.empty()) return Reply::code(400, "user_id is missing.");
    // Three spellings are accepted for each direction; anything else is refused, so a mistyped
    // action changes nothing.
    bool on = false;
    if (action == "insert" || action == "add" || action == "1")
        on = true;
    else if (action != "delete" && action != "remove" && action != "0")
        return Reply::code(400, "action must be \"insert\" or \"delete\".");
    // Checked against the revision served now and for both directions, so a favourite of a course
    // that only the other revision has cannot be removed either.
    if (!current().hasCourse(*crs)) return Reply::code(404, "No course " + std::to_string(*crs) + ".");
    state_.setFavourite(user, *crs, on);
    return Reply::ofJson({{"code", 200},
                          {"message", on ? "Course added to favourites." : "Course removed from favourites."},
                          {"crs_id", *crs},
                          {"crs_favorite", on ? 1 : 0}});
}

ContentServer::Reply ContentServer::downloadHost(const Fields& f) {
    const auto mc = JsonValue::integer(text(f, "mc_id"));
    if (!mc) return Reply::code(400, "mc_id must be a content item id.");
    // The item only has to exist: the host is the same for every item, and its files are not
    // looked at.
    if (!current().hasContent(*mc)) return Reply::code(404, "No content item " + std::to_string(*mc) + ".");
    std::string host = mediaUrl();
    host.pop_back();  // the client joins host and file path with "/"
    return Reply::ofJson({{"code", 200}, {"mc_host", host}});
}

// Splits at commas, trims each part and ignores empty ones, and the set removes repeats: "12,
// 15,,15" asks for items 12 and 15.
ContentServer::Reply ContentServer::quizzes(const Fields& f) {
    std::set<int64_t> ids;
    const std::string list = text(f, "contents");
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(',', start);
        if (end == std::string::npos) end = list.size();
        const std::string part = trim(list.substr(start, end - start));
        if (!part.empty()) {
            const auto id = JsonValue::integer(part);
            // One bad id refuses the whole request; no partial answer is given.
            if (!id) return Reply::code(400, "contents must be content item ids joined by commas.");
            ids.insert(*id);
        }
        start = end + 1;
    }
    json found = current().quizzesOf(ids);
    // Items without quizzes, unknown items and an empty list all end here, so the client cannot
    // tell them apart by the code.
    if (found["quizs"].empty()) return Reply::code(204, "No quiz for these content items.");
    found["code"] = 200;
    return Reply::ofJson(found);
}

ContentServer::Reply ContentServer::testQuestions(const Fields& f) {
    const auto id = JsonValue::integer(text(f, "tst_id"));
    if (!id) return Reply::code(400, "tst_id must be a test id.");
    auto found = current().testQuestions(*id);
    // An unknown test is an error, while a known one without questions gets 200 with empty arrays.
    if (!found) return Reply::code(404, "No test " + std::to_string(*id) + ".");
    (*found)["code"] = 200;
    return Reply::ofJson(*found);
}

ContentServer::Reply ContentServer::syncResult(const Fields& f) {
    // Points into the request's fields to avoid copying a large upload; it is valid as long as
    // they are.
    const std::string* result = fieldText(f, "result");
    if (!result) return Reply::code(400, "result is missing.");
    const JsonLimits& limits = options_.json;
    const ServerState::Upload upload = state_.storeResults(*result, now(), limits);
    using Problem = ServerState::Upload::Problem;
    // Every case but None returns, so the code after the switch runs only for an accepted upload.
    // The limits appear in the messages so that the client can see which bound it passed.
    switch (upload.problem) {
        case Problem::None:
            break;
        case Problem::TooDeep:
            return Reply::code(400, "result is nested deeper than " + std::to_string(limits.max_depth) + " levels.");
        case Problem::TooLong:
            return Reply::code(400, "result holds a practice record longer than " +
                                        std::to_string(limits.max_record_bytes) + " bytes.");
        case Problem::NotJson:
            return Reply::code(400, "result is not valid JSON.");
        case Problem::NotArray:
            return Reply::code(400, "result must be a JSON array of practice records.");
    }
    const std::vector<int64_t>& stored = upload.stored;
    std::string ids;
    // Stored ids 4, 5 and 9 become 4,5,9; when nothing was stored the text is empty.
    for (auto id : stored) ids += (ids.empty() ? "" : ",") + std::to_string(id);
    return Reply::ofJson(
        {{"code", 200}, {"local_id", ids}, {"message", std::to_string(stored.size()) + " practice records received."}});
}

// Gives a function instead of a list, so the records are visited one at a time when the statistics
// ask for them. The user id is captured by value because the function outlives this call.
ResultStatistics::Records ContentServer::recordsOf(const std::string& user_id) {
    return [this, user_id](const std::function<void(const json&)>& each) { state_.forEachResult(user_id, each); };
}

ContentServer::Reply ContentServer::statistics(const Fields& f, bool graph) {
    ResultFilter filter;
    filter.user_id = trim(text(f, "user_id"));
    if (filter.user_id.empty()) return Reply::code(400, "user_id is missing.");
    // Three spellings mean no restriction, and 0 is one of them, so the filter member stays unset
    // for it.
    auto every = [](const std::string& v) { return v.empty() || v == "all" || v == "0"; };
    const std::string mode = trim(text(f, "mode"));
    if (!every(mode)) {
        filter.mode = JsonValue::integer(mode);
        // Text that is not a whole number leaves the member empty, and it is refused here together
        // with negative numbers.
        if (!filter.mode || *filter.mode < 0)
            return Reply::code(400, "mode must be a practice mode number or \"all\".");
    }
    // Returns before duration is read, so a graph request ignores that field, even an invalid one.
    if (graph) {
        return Reply::ofJson(
            {{"code", 200}, {"graph_data", ResultStatistics::graphData(recordsOf(filter.user_id), filter, now())}});
    }
    const std::string duration = trim(text(f, "duration"));
    if (!every(duration)) {
        filter.days = JsonValue::integer(duration);
        if (!filter.days || *filter.days < 0) return Reply::code(400, "duration must be a number of days or \"all\".");
    }
    // The figures are sent as an array with a single element, which is the shape a client has to
    // unpack.
    return Reply::ofJson(
        {{"code", 200},
         {"statistics", json::array({ResultStatistics::statistics(recordsOf(filter.user_id), filter, now())})}});
}

ContentServer::Reply ContentServer::apiKey(const Fields&) {
    const json& key = current().member("api_key");
    if (!key.is_object() || !key.contains("key")) return Reply::code(404, "No API key is configured.");
    // On success code is a text here and not the number 200 of the other endpoints; message and
    // service_url have fallbacks, and the key itself was checked above.
    return Reply::ofJson({{"code", "GOOGLE_API"},
                          {"message", key.value("message", "OK")},
                          {"service_url", key.value("service_url", "")},
                          {"key", key.value("key", "")}});
}

// A missing file gives a reply without a file. The flag decides whether its status stays as it is,
// so that the client just sees an empty body, or becomes 404.
ContentServer::Reply ContentServer::serverFile(const std::string& path, bool emptyWhenMissing) const {
    auto file = current().file(path);
    if (!file) {
        Reply r = Reply::bytes(std::nullopt, "application/octet-stream");
        if (!emptyWhenMissing) r.status = 404;
        return r;
    }
    // Worked out on a line of its own because the next one moves the path away, and the order in
    // which arguments are evaluated is not fixed.
    const std::string type = ServerReply::contentTypeOf(*file);
    return Reply::bytes(std::move(file), type);
}

// --- admin endpoints ---

void ContentServer::routeAdmin() {
    admin("/admin/fault", [this](const Fields& f) {
        FaultRule rule;
        try {
            // The parser fetches fields by name through this callback and throws on bad values,
            // which become a 400 with its own message.
            rule = FaultRule::parse([&f](const std::string& name) { return field(f, name); });
        } catch (const std::invalid_argument& e) {
            return Reply::code(400, e.what());
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The id is stored back into the local copy so that the log line and the reply can
            // name the rule; both are made after the lock is released.
            rule.id = faults_.add(rule);
        }
        log("admin: added " + rule.describe() + (rule.prefix.empty() ? "" : " for " + rule.prefix));
        return Reply::ofJson({{"code", 200}, {"message", "Fault rule added."}, {"fault", rule.toJson()}});
    });
    admin("/admin/fault/clear", [this](const Fields&) {
        clearFaults();
        log("admin: fault rules cleared");
        return Reply::code(200, "Fault rules cleared.");
    });
    admin("/admin/revision", [this](const Fields& f) {
        const auto n = JsonValue::integer(text(f, "revision"));
        if (!n || !catalogue_.hasRevision(static_cast<int>(*n)))
            return Reply::code(400, catalogue_.hasRevision(2)
                                        ? "revision must be 1 or 2."
                                        : "revision must be 1: this catalogue has no revision 2.");
        const int number = static_cast<int>(*n);
        revision_ = number;
        log("admin: serving revision " + std::to_string(number));
        return Reply::ofJson({{"code", 200},
                              {"revision", number},
                              {"message", "Revision " + std::to_string(number) + " is served now."}});
    });
    admin("/admin/state", [this](const Fields& f) { return adminState(f); });
    admin("/admin/results", [this](const Fields&) { return Reply::ofJson({{"code", 200}, {"results", state_.results()}}); });
    // Registered through admin(), so these account routes need the admin secret too, and before
    // the catch-all patterns below, which would otherwise hide them.
    for (auto& [path, endpoint] : accounts_.adminRoutes()) admin(path, std::move(endpoint));
    // Everything else on the API host.
    auto unknown = [this](const httplib::Request& req, httplib::Response& res, const Fields& fields) {
        unknownPath(req, res, fields);
    };
    FormRoute::post(*apiHost_, ".*", unknown);
    // The only GET route of this host: a GET on a path that exists for POST is answered with 404
    // as well. It has no form, so the fields are empty.
    apiHost_->Get(".*", [unknown](const httplib::Request& req, httplib::Response& res) { unknown(req, res, {}); });
}

void ContentServer::unknownPath(const httplib::Request& req, httplib::Response& res, const Fields& fields) {
    // Unknown paths still pass through serve() to be counted and logged. Access is open, so the
    // client reads a 404 and not a complaint about credentials.
    const RequestEndpoint none = [](const Fields&, const httplib::Request& r) {
        return Reply::code(404, "No endpoint " + r.method + " " + r.path + ".", 404);
    };
    serve(req, res, fields, none, false, Access::Open);
}

ContentServer::Reply ContentServer::adminState(const Fields&) {
    json faults = json::array();
    json requests;
    {
        // Only copies are made under the lock; the reply is put together afterwards, so handlers
        // are not held up by it.
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& r : faults_.rules()) faults.push_back(r.toJson());
        requests = requests_;
    }
    return Reply::ofJson({{"code", 200},
                          {"revision", revision_.load()},
                          {"revisions", catalogue_.hasRevision(2) ? json{1, 2} : json{1}},
                          {"api", apiUrl()},
                          {"media", mediaUrl()},
                          {"account", accountUrl()},
                          {"faults", faults},
                          {"results", state_.resultCount()},
                          {"requests", requests}});
}

// --- the media host ---

void ContentServer::routeMedia() {
    mediaHost_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
        const RequestEndpoint media = [this](const Fields&, const httplib::Request& req) {
            // "/<mc_id>/<file>"; the stamp in the query only tells versions apart.
            const std::string& path = req.path;
            // The search starts after the leading slash. For /12/a.mp4 it stops at index 3, which
            // gives the digits 12 and the name a.mp4.
            const size_t slash = path.find('/', 1);
            std::optional<fs::path> file;
            if (path.size() > 1 && slash != std::string::npos) {
                const std::string digits = path.substr(1, slash - 1);
                const std::string name = path.substr(slash + 1);
                const auto id = JsonValue::integer(digits);
                // Asks for plain digits whatever else the number parser may accept, and refuses a
                // second slash, so each file has one form of path.
                if (id && digits.find_first_not_of("0123456789") == std::string::npos &&
                    name.find('/') == std::string::npos)
                    file = current().mediaFile(*id, name);
            }
            // A malformed path, an unknown item, a name the item does not list and a missing file
            // all get the same answer.
            if (!file) return Reply::code(404, "No media file " + path + ".", 404);
            Reply r = Reply::bytes(file, ServerReply::contentTypeOf(*file));
            // send() looks at a Range header only when this is set; with it a client can continue
            // a broken download.
            r.ranges = true;
            return r;
        };
        serve(req, res, {}, media, true, Access::Open);
    });
}

// --- the account host ---

AccountServer::Context ContentServer::accountContext() {
    // Runs while accounts_ is being constructed and reads the options and the catalogue, so both
    // must be initialised before that member. The pointers and callbacks refer to this object,
    // which therefore must not move.
    AccountServer::Context c;
    c.state = &state_;
    // A function and not a reference, so the account side follows a switch of revision; the next
    // member stays with revision 1 whatever is served.
    c.catalogue = [this]() -> const CatalogueRevision& { return current(); };
    c.first = &catalogue_.revision(1);
    c.folder = options_.catalogue;
    c.access_token_lifetime = options_.access_token_lifetime;
    c.refresh_token_lifetime = options_.refresh_token_lifetime;
    // Gives seconds with a fraction, 1500 ms being 1.5, unless the clock of the options is set,
    // which yields whole seconds.
    c.clock = [this] {
        if (options_.now) return static_cast<double>(options_.now());
        const auto since = std::chrono::system_clock::now().time_since_epoch();
        return static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count()) / 1000.0;
    };
    c.log = [this](const std::string& line) { log(line); };
    c.credentialsMatch = [this](const Fields& f) { return credentialsMatch(f); };
    c.throttle = &throttle_;
    return c;
}

// Tells the hosts apart by the port the request came in on; the name is what the fault rules are
// matched against. Any port that is neither of these two counts as the API host.
std::string ContentServer::hostOf(const httplib::Request& req) const {
    if (req.local_port == accountPort_) return "account";
    if (req.local_port == mediaPort_) return "media";
    return "api";
}

void ContentServer::routeAccount() {
    for (auto& route : accounts_.routes()) {
        // The handler is moved out of the route and into the closure, which httplib keeps for as
        // long as the host exists.
        auto handler = [this, endpoint = std::move(route.handler)](const httplib::Request& req, httplib::Response& res,
                                                                    const Fields& fields) {
            // Capturing by reference is enough here, since serve() calls this before it returns
            // and the endpoint lives in the surrounding closure.
            const RequestEndpoint call = [&endpoint](const Fields& f, const httplib::Request& r) {
                return endpoint(
                    AccountServer::Request{r.path, f, r.get_header_value("Authorization"), r.remote_addr});
            };
            // Open, because serve() would otherwise demand form credentials on every account
            // route; those routes are given credentialsMatch through the context instead. Faults
            // apply as on the API host.
            serve(req, res, fields, call, true, Access::Open);
        };
        // Every method other than GET is registered as a POST with form fields.
        if (route.method == "GET")
            accountHost_->Get(route.pattern,
                              [handler](const httplib::Request& req, httplib::Response& res) { handler(req, res, {}); });
        else
            FormRoute::post(*accountHost_, route.pattern, handler);
    }
    auto unknown = [this](const httplib::Request& req, httplib::Response& res, const Fields& fields) {
        unknownPath(req, res, fields);
    };
    // Added after the real routes for the same reason as on the API host: the first matching
    // pattern wins.
    FormRoute::post(*accountHost_, ".*", unknown);
    accountHost_->Get(".*", [unknown](const httplib::Request& req, httplib::Response& res) { unknown(req, res, {}); });
}

}  // namespace ivraserver
