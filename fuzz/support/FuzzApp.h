// What the fuzz targets share: an application core started once per process
// in a fresh data folder, a run loop on the manual clock, and an HTTP client
// that answers every request with the reply a target sets (the fuzz input),
// so that a manager's request path reads outside bytes exactly as it would
// read them from the network.
//
// Adding a target is one file: fuzz/fuzz_<name>.cpp defining
// LLVMFuzzerTestOneInput (optionally with a seed corpus in
// fuzz/corpus/fuzz_<name>/). CMake builds it as a libFuzzer program in the
// clang fuzz build and as a replay program over its corpus in the test build.
//
//   extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
//       auto& app = fuzzing::FuzzApp::instance();     // started on first use
//       app.http().answer(fuzzing::text(data, size));  // every request's reply
//       ivracore::QuizManager quiz;
//       quiz.syncQuiz();
//       app.loop().run();                              // until nothing is left
//       return 0;
//   }
//
// A target states what must hold with FUZZ_CHECK: a failed check aborts, and
// libFuzzer (or the replay program) reports the input.
//
// A target of several cases (calls, statuses, settings) lets the input pick
// one with runCases: byte 0 chooses, the rest is the body. One case per
// input keeps every input cheap; the replay program runs every case over
// the body of each file, so that a seed still checks them all.
//
// The core library's side is started too: the private storage root (the core
// database installed there), the platform wall clock fixed at kNowMs, and
// means to reset rows, store a token pair and check the file. A request whose
// address contains a set part gets that part's reply (answerFor), so that a
// refresh and the request it precedes can read different replies.
//
// Thread: the fuzzing thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "classes/models/Token.h"
#include "platform/Database.h"
#include "platform/EventDispatcher.h"
#include "platform/HttpClient.h"
#include "platform/RunLoop.h"

namespace fuzzing {

// Aborts with the failed condition and its place.
#define FUZZ_CHECK(cond)                                                                         \
    do {                                                                                         \
        if (!(cond)) {                                                                           \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);       \
            std::abort();                                                                        \
        }                                                                                        \
    } while (0)

inline std::string text(const uint8_t* data, size_t size) { return std::string(reinterpret_cast<const char*>(data), size); }

// Set by the replay program: runCases runs every case of each input.
bool& everyCase();

// The case an input picks: its byte 0 minus 'a', modulo count (a seed file
// starts with "a" for the first case, "b" for the second, ...); the body is
// the rest. Runs run(case, body) for that case, or for every case in turn
// under the replay program; an empty input is case 0 with an empty body.
// REQUIRES: count > 0.
template <class Run>
void runCases(const uint8_t* data, size_t size, size_t count, Run&& run) {
    const size_t picked = size == 0 ? 0 : static_cast<uint8_t>(data[0] - 'a') % count;
    const std::string body = size == 0 ? std::string() : text(data + 1, size - 1);
    if (!everyCase()) {
        run(picked, body);
        return;
    }
    for (size_t which = 0; which < count; ++which) run(which, body);
}

// Answers every request with one scripted reply, posted to the loop: onInvoke,
// then onResponse (status and headers), then for a status below 400 the body
// through onData (in pieces of at most 64 KB) or in the response, and
// onComplete; for 400 and more onFault with the body; status 0 is a
// transport fault.
//
// A reply is the one of answer(), or of the first answerFor() part the
// address contains, or, before both, the next reply of script() (a list
// for successive requests: a run of transfers such as a resumed download).
class CannedHttpClient final : public platform::HttpClient {
public:
    struct Reply {
        long status = 200;
        platform::Headers headers;  // names in lower case, as the client gives them
        std::string body;
    };

    explicit CannedHttpClient(platform::RunLoop& loop) : loop_(loop) {}
    // The reply of every request that no answerFor() part matches; the
    // count of requests starts again, and the script is dropped.
    void answer(std::string body, long status = 200) {
        body_ = std::move(body);
        status_ = status;
        routes_.clear();
        script_.clear();
        scripted_ = false;
        requests_.clear();
    }
    // The reply of the requests whose address contains urlPart (the part
    // set first wins); answer() drops these.
    void answerFor(std::string urlPart, std::string body, long status = 200) {
        routes_.push_back({std::move(urlPart), std::move(body), status});
    }
    // The replies of the next requests, one each, in order; once they are
    // used up, every request fails as a transport fault ("connection lost").
    // The count of requests starts again.
    void script(std::vector<Reply> replies) {
        answer({}, 0);
        script_.assign(replies.begin(), replies.end());
        scripted_ = true;
    }
    // Requests since answer(), script() or clearCount() (kept until then: a
    // target that sends many sets its reply again in each run).
    size_t requestCount() const { return requests_.size(); }
    const std::vector<platform::HttpRequest>& requests() const { return requests_; }
    // Of those, the requests whose address contains urlPart.
    size_t requestsTo(std::string_view urlPart) const;
    void clearCount() { requests_.clear(); }
    // Called with every request as it is sent (none: nothing is called);
    // answer() and script() keep it.
    void onSend(std::function<void(const platform::HttpRequest&)> watch) { watch_ = std::move(watch); }
    platform::HttpRequestHandle send(platform::HttpRequest request, platform::HttpCallbacks callbacks) override;

private:
    struct Route {
        std::string urlPart;
        std::string body;
        long status;
    };
    platform::RunLoop& loop_;
    std::string body_;
    long status_ = 200;
    std::vector<Route> routes_;
    std::deque<Reply> script_;
    bool scripted_ = false;
    std::vector<platform::HttpRequest> requests_;
    std::function<void(const platform::HttpRequest&)> watch_;
};

// Counts the notifications of the given types that source sends while the
// count exists. REQUIRES: source outlives the count.
class EventCount {
public:
    EventCount(platform::EventDispatcher& source, std::initializer_list<const char*> types) : source_(source) {
        for (const char* type : types) {
            counts_[type] = 0;
            ids_.push_back(source.addEventListener(type, [this](const platform::Event& e) { ++counts_[e.type]; }));
        }
    }
    ~EventCount() {
        for (auto id : ids_) source_.removeEventListener(id);
    }
    EventCount(const EventCount&) = delete;
    EventCount& operator=(const EventCount&) = delete;
    int of(const std::string& type) const { return counts_.count(type) ? counts_.at(type) : 0; }
    int total() const {
        int n = 0;
        for (const auto& [type, count] : counts_) n += count;
        return n;
    }

private:
    platform::EventDispatcher& source_;
    std::vector<platform::EventDispatcher::ListenerId> ids_;
    std::map<std::string, int> counts_;
};

// The outcomes of the calls of a core-library service while it exists: the
// given types on the service, and "tokenExpired" (the forced sign-out) on
// CoreModelLocator. REQUIRES: service outlives the count.
class CoreOutcome {
public:
    CoreOutcome(platform::EventDispatcher& service, std::initializer_list<const char*> types);
    int total() const { return service_.total() + expired_.total(); }
    int of(const std::string& type) const { return service_.of(type); }
    bool signedOut() const { return expired_.total() > 0; }

private:
    EventCount service_;
    EventCount expired_;
};

class FuzzApp {
public:
    // The instant the wall clock shows: 2023-11-14 22:13:20.250 UTC.
    static constexpr double kNowMs = 1700000000250.0;
    static constexpr double kNowS = kNowMs / 1000.0;
    // Token pairs by their status at kNowMs.
    static corelib::Token alivePair() { return {"fuzz-access", kNowS + 3600, "fuzz-refresh", kNowS + 86400}; }
    static corelib::Token refreshablePair() { return {"fuzz-access", kNowS - 60, "fuzz-refresh", kNowS + 86400}; }

    // The process's application core: a data folder under /dev/shm (or the
    // temporary folder), the application database installed at its current
    // version, a manual-clock loop with the canned client. Started on first
    // use; aborts when start-up fails.
    static FuzzApp& instance();

    platform::RunLoop& loop() { return *loop_; }
    CannedHttpClient& http() { return *http_; }
    const std::filesystem::path& folder() const { return folder_; }
    // The lesson-list switch of the configuration (the two catalogue organisations).
    void setLessonList(bool on);
    // Runs SQL on the application database (aborts on failure).
    void exec(const std::string& sql);
    // The same, the first time this process is given that SQL text (the
    // fixed rows a target needs in every run).
    void execOnce(const std::string& sql);
    // Runs SQL on the application database in one transaction, unless the
    // last reset ran the same SQL and nothing has written to the file since
    // (aborts on failure). REQUIRES: the SQL leaves the same rows whatever
    // was there before (it deletes before it inserts).
    void appReset(const std::string& sql);
    // Writes bytes to a file of the scratch folder and gives its path.
    std::filesystem::path writeScratch(const std::string& name, std::string_view bytes);
    // True while the file beside the documents folder that start-up wrote is
    // still there with its bytes: nothing a run did reached outside the
    // documents folder to delete or replace it.
    bool outsideUntouched() const;

    // The core library's side (started with the rest): the private storage
    // root, folder()/storage, holding the core database of the default
    // prefix. Every database connection that closes is kept for the next
    // open of its file (platform::Database::setConnectionReuse), so the
    // library's open per operation costs little. The harness reads and
    // sets the file through a connection of its own that stays open: what
    // it read last stands as long as nothing else has written to the file
    // since ("PRAGMA data_version"), so a call that wrote nothing costs no
    // reset and no second read.
    std::filesystem::path storage() const { return folder_ / "storage"; }

    // What a target reads of the core database, through one connection.
    struct CoreState {
        // The file is there, opens with its key, PRAGMA integrity_check says "ok".
        bool intact = false;
        // Every row of each table asked for, as one text (by rowid).
        std::map<std::string, std::string> tables;
        // The stored token pair (none when none).
        std::optional<corelib::Token> token;
        // The same rows as read, for a target that looks into them.
        std::map<std::string, std::vector<platform::Row>> rows;
        bool operator==(const CoreState& o) const { return intact == o.intact && tables == o.tables && token == o.token; }
    };
    // Runs setupSql (our own SQL; empty for none) and makes pair the only
    // stored pair when one is given, in one transaction, skipped when the
    // last reset was the same and nothing has written to the file since;
    // then reads the state with the given tables (aborts on failure; the
    // file it wrote itself is taken as intact without a check).
    // REQUIRES: setupSql leaves the same rows whatever was there before.
    CoreState coreReset(const std::string& setupSql, const std::optional<corelib::Token>& pair,
                        std::initializer_list<const char*> tables = {});
    // The state with the given tables; not intact when the file is missing or damaged.
    CoreState coreState(std::initializer_list<const char*> tables = {});
    // The rows of a query on the core database (aborts on failure).
    std::vector<platform::Row> coreRows(const std::string& sql);
    // Rows as one text, as CoreState::tables holds them.
    static std::string rowsText(const std::vector<platform::Row>& rows);

    // A connection of the harness's own to one database file, open while
    // the path names the same file, and what was last read and set through
    // it.
    class Kept;

private:
    FuzzApp();
    std::filesystem::path folder_;
    std::filesystem::path coreFile_;
    std::unique_ptr<platform::RunLoop> loop_;
    CannedHttpClient* http_ = nullptr;
    std::set<std::string> done_;
    std::unique_ptr<Kept> core_;
    std::unique_ptr<Kept> app_;
};

}  // namespace fuzzing
