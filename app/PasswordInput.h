// Passwords of a command: typed at the terminal with the echo off, or read
// from standard input (--password-stdin), never shown or logged.
#pragma once

#include <string>

namespace ivracli {

// The passwords of one command, in the order the command asks for them:
// lines of standard input with --password-stdin, otherwise typed at the
// terminal with the echo off (prompts go to standard error; the echo goes off
// before the prompt is shown and comes back on SIGINT and SIGTERM). An empty
// password, a standard input that runs out, or no terminal to ask are
// command-line errors (CliError with EXIT_USAGE).
class PasswordInput {
public:
    explicit PasswordInput(bool fromStdin);

    // label: the prompt's text ("Password"); line: which line of standard
    // input holds it ("password", "new password (the second line)"), for the
    // error when there is none.
    std::string next(const std::string& label, const std::string& line);

    // A password the learner chooses: at the terminal it is asked again and
    // must be typed the same twice.
    std::string chosen(const std::string& label, const std::string& repeatLabel, const std::string& line);

private:
    static std::string typed(const std::string& label);

    bool fromStdin_;
};

}  // namespace ivracli
