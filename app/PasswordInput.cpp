/*
 * Obtains passwords one line at a time, either straight from standard input or through a prompt
 * with the echo off. The constructor fixes the source and refuses to go on when neither is
 * available; from then on each read consumes the next line, so callers must ask in the order the
 * lines arrive. The prompting path shares the saved terminal settings and the echo flag with a
 * signal handler, so that an interrupted prompt does not leave the echo off.
 */
#include "PasswordInput.h"

#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <iostream>

#include "CliError.h"
#include "Session.h"
#include "Terminal.h"

namespace ivracli {

namespace {

// The terminal's settings while the echo is off, put back on SIGINT/SIGTERM.
termios g_savedTerminal{};
volatile sig_atomic_t g_echoOff = 0;

void restoreTerminal(int signal) {
    if (g_echoOff) tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_savedTerminal);
    // With the default action back in place, the signal raised again ends the process by that
    // signal, so the parent sees an interruption and not an ordinary exit.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

}  // namespace

PasswordInput::PasswordInput(bool fromStdin) : fromStdin_(fromStdin) {
    if (!fromStdin_ && !Terminal::instance().interactiveInput())
        throw CliError(EXIT_USAGE,
                       "No terminal to read the password from: give it on standard input with --password-stdin.");
}

std::string PasswordInput::next(const std::string& label, const std::string& line) {
    std::string password;
    if (fromStdin_) {
        // A last line without a newline still counts as read; only a read that yields nothing is
        // reported as missing.
        if (!std::getline(std::cin, password) && password.empty())
            throw CliError(EXIT_USAGE, "--password-stdin: standard input holds no " + line + ".");
        if (!password.empty() && password.back() == '\r') password.pop_back();
    } else {
        password = typed(label);
    }
    if (password.empty()) throw CliError(EXIT_USAGE, "The password is empty.");
    return password;
}

std::string PasswordInput::chosen(const std::string& label, const std::string& repeatLabel, const std::string& line) {
    std::string password = next(label, line);
    // Lines from standard input are not asked for twice, so a new password takes up one line
    // there.
    if (!fromStdin_ && typed(repeatLabel) != password)
        throw CliError(EXIT_USAGE, Session::tr("The passwords do not match."));
    return password;
}

// The echo goes off before the prompt is shown, so nothing typed after the
// prompt can appear on the screen.
std::string PasswordInput::typed(const std::string& label) {
    const bool terminal = tcgetattr(STDIN_FILENO, &g_savedTerminal) == 0;
    auto previousInt = std::signal(SIGINT, restoreTerminal);
    auto previousTerm = std::signal(SIGTERM, restoreTerminal);
    if (terminal) {
        termios quiet = g_savedTerminal;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // Raised before the settings change, so a signal arriving between the two steps still
        // restores the echo.
        g_echoOff = 1;
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::cerr << Session::tr(label) << ": " << std::flush;
    std::string password;
    std::getline(std::cin, password);
    if (terminal) tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_savedTerminal);
    g_echoOff = 0;
    std::signal(SIGINT, previousInt);
    std::signal(SIGTERM, previousTerm);
    std::cerr << "\n";
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return password;
}

}  // namespace ivracli
