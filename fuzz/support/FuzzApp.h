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
// Thread: the fuzzing thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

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

// Answers every request with one scripted reply, posted to the loop: onInvoke,
// then for a status below 400 onResponse, the body through onData (in pieces
// of at most 64 KB) or in the response, and onComplete; for 400 and more
// onFault with the body; status 0 is a transport fault.
class CannedHttpClient final : public platform::HttpClient {
public:
    explicit CannedHttpClient(platform::RunLoop& loop) : loop_(loop) {}
    void answer(std::string body, long status = 200) {
        body_ = std::move(body);
        status_ = status;
    }
    size_t requestCount() const { return requests_; }
    void clearCount() { requests_ = 0; }
    platform::HttpRequestHandle send(platform::HttpRequest request, platform::HttpCallbacks callbacks) override;

private:
    platform::RunLoop& loop_;
    std::string body_;
    long status_ = 200;
    size_t requests_ = 0;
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

class FuzzApp {
public:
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
    // Writes bytes to a file of the scratch folder and gives its path.
    std::filesystem::path writeScratch(const std::string& name, std::string_view bytes);
    // True while the file beside the documents folder that start-up wrote is
    // still there with its bytes: nothing a run did reached outside the
    // documents folder to delete or replace it.
    bool outsideUntouched() const;

private:
    FuzzApp();
    std::filesystem::path folder_;
    std::unique_ptr<platform::RunLoop> loop_;
    CannedHttpClient* http_ = nullptr;
    std::set<std::string> done_;
};

}  // namespace fuzzing
