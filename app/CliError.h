// The failure of a command as the learner sees it: a clear message and the
// exit code of the program.
//
// Exit codes of `ivra`:
//   0  the command did what it was asked
//   1  the operation failed (the server refused or could not be reached, a
//      download or upload failed, an item is not there)
//   2  the command line is wrong (unknown command, missing or bad argument)
//   3  the local store cannot be used (not set up yet, database unreadable,
//      configuration incomplete)
#pragma once

#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace ivracli {

enum ExitCode : int { EXIT_OK = 0, EXIT_FAILED = 1, EXIT_USAGE = 2, EXIT_STORE = 3 };

// Why an operation failed, in short ("HTTP 401: Unknown application or
// wrong app_secret.", "connection refused"): shown on a line of its own
// under the message, which keeps the app's own text.
struct Cause {
    std::string text;
};

// detail: with --json, the members of the command's own outcome document,
// printed together with "error", "cause" and "exit_code" as the one JSON
// document; null when the command has printed that document itself (a long
// list that failed part-way).
class CliError : public std::runtime_error {
public:
    CliError(int code, const std::string& message, nlohmann::json detail = nlohmann::json::object())
        : std::runtime_error(message), code_(code), detail_(std::move(detail)) {}
    CliError(int code, const std::string& message, Cause cause, nlohmann::json detail = nlohmann::json::object())
        : std::runtime_error(message), code_(code), detail_(std::move(detail)), cause_(std::move(cause.text)) {}
    int code() const { return code_; }
    const nlohmann::json& detail() const { return detail_; }
    // "" when none is known.
    const std::string& cause() const { return cause_; }

private:
    int code_;
    nlohmann::json detail_;
    std::string cause_;
};

}  // namespace ivracli
