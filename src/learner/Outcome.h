// What every operation of the learner layer gives back: a value, and on
// failure an error with its kind, the learner's message and the cause.
//
// An operation's result is a Result<T>. On success it holds the value. On
// failure it holds an Error and, where the operation says so (hasValue), the
// part of the value that was done before the failure (the downloads that finished
// before the one that failed), so that a front end can show both. Results
// may not be ignored ([[nodiscard]]): a write that did not happen must never
// pass for done.
//
//   Error::kind    what kind of failure it is, which decides how a front end
//                  reacts (the exit code of `ivra`, the status of a web reply)
//   Error::message the app's own text in the UI language ("Download failed.")
//   Error::cause   why, in short: a CauseKind and a text ("HTTP 401: Unknown
//                  application or wrong app_secret.", "connection refused")
//
// Every value type T has `nlohmann::json toJson(const T&)` in this namespace;
// toJson(result) gives the value's document with "error", "error_kind",
// "cause" and "cause_kind" added on failure. The command-line front end's
// --json and the web front end's replies are that one document.
//
// Thread: values only; no thread rules.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace learner {

// Why something failed, by kind. The names are stable (they are the
// "cause_kind" of the JSON documents).
enum class CauseKind {
    None,              // no cause is known
    ConnectionRefused, // nobody listens at the server's address and port
    UnknownHost,       // the server's host name does not resolve
    ConnectionFailed,  // any other failure to connect
    ConnectionLost,    // reset, closed early, a body cut short
    Stall,             // no byte arrived for the stall time
    TimedOut,          // a limit on the whole request ran out
    Tls,               // the TLS handshake or the certificate check failed
    BadAddress,        // a malformed address or a scheme other than http(s)
    Transport,         // any other transport fault
    HttpStatus,        // the server answered with an HTTP status outside 2xx
    ReplyCode,         // the reply's "code" was not a success
    BadReply,          // the reply is empty, not JSON, or lacks what it must hold
    StoreLocked,       // the database or the data folder is in use by another program
    StoreDamaged,      // the database file is damaged, or has a wrong key
    StoreReadOnly,     // the database, its folder or a file cannot be written
    StoreFull,         // the disk is full
    StoreMissing,      // the local store is not set up, or a file is missing
    Store,             // any other failure of the local store
    RefusedFileName,   // a file name from the server that would leave its folder
    Input,             // what the learner gave cannot be used (a file, a value)
    SignedOut,         // the session ran out and the learner was signed out
    Other,
};

// "connection_refused", "stall", ... (the JSON name of the kind).
const char* causeKindName(CauseKind kind);

struct Cause {
    CauseKind kind = CauseKind::None;
    std::string text;

    bool known() const { return kind != CauseKind::None || !text.empty(); }
};

// The kind of a failure. A front end maps it: `ivra` exits 1 for Failed,
// NotFound, NotSignedIn and SignedOut, 2 for BadInput, 3 for Store,
// NotConfigured and Busy, 0 for Declined (the learner's own choice) and 1
// for Cancelled.
enum class ErrorKind {
    Failed,         // the operation failed (server, network, a transfer)
    NotFound,       // an id that names nothing
    BadInput,       // input of the learner that cannot be used
    Store,          // the local store cannot be used (not set up, unreadable, read-only, full)
    Busy,           // another program kept the data folder beyond the lock wait
    NotConfigured,  // a setting the operation needs is missing
    NotSignedIn,    // the operation needs a signed-in learner
    SignedOut,      // the session ran out during the operation; the learner was signed out
    Declined,       // the learner declined (nothing was done, as asked)
    Cancelled,      // the operation was cancelled while it ran
};

// "failed", "not_found", ...
const char* errorKindName(ErrorKind kind);

struct Error {
    ErrorKind kind = ErrorKind::Failed;
    std::string message;
    Cause cause;

    Error() = default;
    Error(ErrorKind k, std::string m, Cause c = {}) : kind(k), message(std::move(m)), cause(std::move(c)) {}
};

// A value without content, for operations whose result is only done or not.
struct Empty {};
inline nlohmann::json toJson(const Empty&) { return nlohmann::json::object(); }

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : value_(std::move(value)) {}  // NOLINT: a value is a success
    Result(Error error) : error_(std::move(error)) {}  // NOLINT: an error is a failure
    Result(Error error, T partial) : value_(std::move(partial)), error_(std::move(error)), partial_(true) {}

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    // The value; on failure the part done before it (or T{}).
    const T& value() const { return value_; }
    T& value() { return value_; }
    const T* operator->() const { return &value_; }
    T* operator->() { return &value_; }
    // REQUIRES: !ok().
    const Error& error() const { return *error_; }
    // True for a success, and for a failure that holds what was done before it.
    bool hasValue() const { return ok() || partial_; }

private:
    T value_{};
    std::optional<Error> error_;
    bool partial_ = false;
};

// The members "error", "error_kind", "cause", "cause_kind" of a failure.
void addError(nlohmann::json& doc, const Error& error);

template <class T>
nlohmann::json toJson(const Result<T>& result) {
    nlohmann::json doc = result.hasValue() ? toJson(result.value()) : nlohmann::json::object();
    if (!doc.is_object()) doc = nlohmann::json{{"value", doc}};
    if (!result.ok()) addError(doc, result.error());
    return doc;
}

}  // namespace learner
