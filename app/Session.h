// One run of the `ivra` program: its flags, its run loop, the learner layer
// it calls and the output conventions every command follows.
//
// main parses the command line, then prepare() resolves the settings and
// makes the program's learner::Learner. A command calls operations of the
// learner layer (src/learner/) and renders what they give back: text for a
// person on standard output, or with --json exactly one JSON document on
// standard output and nothing else there. A failure is thrown as CliError
// (take() turns a failed Result into one); main prints its message on
// standard error with the cause on a second line (and, with --json, as the
// members "error", "cause" and "exit_code" of the document).
//
// Every text for the learner passes through the UI language (tr).
//
// Thread: the event thread (the program's only thread).
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "CliError.h"
#include "learner/Learner.h"
#include "learner/Settings.h"
#include "platform/RunLoop.h"

namespace ivracli {

class Session {
public:
    Session();
    ~Session();

    learner::Settings::Flags flags;
    bool json = false;
    // The stall time of web requests in seconds; 0: none.
    int64_t timeoutSeconds = 60;

    // Resolves the settings and makes the learner (CliError for a bad
    // setting). Called once, after the command line was parsed.
    void prepare();

    learner::Learner& learner() { return *learner_; }
    const learner::Settings& config() const { return learner_->settings(); }
    platform::RunLoop& loop() { return *loop_; }
    learner::RequestLog& http() { return learner_->requests(); }

    // Waits for an asynchronous operation of the layer.
    template <class T>
    learner::Result<T> wait(const std::function<void(learner::Done<T>)>& start) {
        return learner_->wait<T>(start);
    }
    // The value of a result; throws its failure as CliError (with the
    // value's document as the --json detail).
    template <class T>
    T take(learner::Result<T> result) {
        using learner::toJson;
        if (!result.ok()) {
            if constexpr (requires { toJson(result.value()); })
                throw failure(result.error(), result.hasValue() ? toJson(result.value()) : nlohmann::json::object());
            else
                throw failure(result.error());
        }
        return std::move(result.value());
    }
    // The progress callback that tells the learner on standard error that
    // the operation waits for the data folder.
    learner::ProgressFn waitingNote() const;

    static CliError failure(const learner::Error& error, nlohmann::json detail = nlohmann::json::object());
    static int exitCodeOf(learner::ErrorKind kind);

    // The learner-visible text in the UI language.
    static std::string tr(const std::string& english);

    std::ostream& out();
    // Prints a JSON document on standard output (only with --json).
    void printJson(const nlohmann::json& doc);

    // Prints the document {"<key>": [items...]} exactly as printJson would,
    // one item at a time, so that a long list is never held whole. A
    // failure after the list began is added after it (finish).
    class JsonListPrinter {
    public:
        explicit JsonListPrinter(std::string key) : key_(std::move(key)) {}
        void add(const nlohmann::json& item);
        bool empty() const { return count_ == 0; }
        // Ends the list; the members of extra follow it.
        void finish(const nlohmann::json& extra = nlohmann::json::object());

    private:
        std::string key_;
        size_t count_ = 0;
    };

private:
    std::unique_ptr<platform::RunLoop> loop_;
    std::unique_ptr<learner::Learner> learner_;
};

}  // namespace ivracli
