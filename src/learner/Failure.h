// Inside the learner layer: a failure on its way to the operation's result.
//
// The layer's implementation throws Failure where an operation cannot go on;
// each public operation catches it at its edge and gives it back as the
// Error of its Result, so that nothing is thrown at a front end.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "learner/Outcome.h"

namespace learner {

class Failure : public std::exception {
public:
    explicit Failure(Error e) : error(std::move(e)) {}
    Failure(ErrorKind kind, std::string message, Cause cause = {}) : error(kind, std::move(message), std::move(cause)) {}
    const char* what() const noexcept override { return error.message.c_str(); }

    Error error;
};

// The error an exception stands for: a Failure's own; a database error as
// a failure of the local store with its cause; anything else as a failure
// with the exception's text.
Error failureOf(const std::exception& e);

// The value of a result; throws its Failure when it failed.
template <class T>
T valueOf(Result<T> result) {
    if (!result.ok()) throw Failure(result.error());
    return std::move(result.value());
}

// Runs a synchronous operation, turning what it throws into the failure of
// its result.
template <class T, class F>
Result<T> reading(F&& operation) {
    try {
        return operation();
    } catch (const std::exception& e) {
        return failureOf(e);
    }
}

// Throws the error, when there is one.
inline void raise(const std::optional<Error>& error) {
    if (error) throw Failure(*error);
}

}  // namespace learner
