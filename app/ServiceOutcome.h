// The one outcome of a call of a web service of the core library, as a
// command waits for it: the service's own result (the command's handler sets
// done), "fault" on the service, or "tokenExpired" on CoreModelLocator (the
// learner was signed out by force). It also notes whether the request went
// out ("invoke").
//
//   ServiceOutcome outcome(service);
//   service.on<ResultEvent>(..., [&](const ResultEvent& e) { ...; outcome.done = true; });
//   service.call(...);
//   outcome.settle(session, Session::tr("Fetching the notices"));  // throws a failure
//
// settle() throws CliError: EXIT_FAILED for a fault (with its text) and for a
// forced sign-out (a clear message; JSON detail signed_out), EXIT_STORE for
// "Error : Cannot write local content." (with the core database's path and
// the cause), EXIT_FAILED when no answer comes in time. A fault names on its
// cause line why the request failed (the HTTP trace of the session: the
// status and the server's message, "connection refused", ...), looking at
// the requests sent since the outcome was made when it was given the
// session, else at those of the whole run.
#pragma once

#include <optional>
#include <string>

#include "Session.h"
#include "platform/EventDispatcher.h"

namespace ivracli {

class ServiceOutcome {
public:
    explicit ServiceOutcome(platform::EventDispatcher& service);
    // The cause of a failure is looked for among the requests sent from now on.
    ServiceOutcome(platform::EventDispatcher& service, Session& session);
    ~ServiceOutcome();
    ServiceOutcome(const ServiceOutcome&) = delete;
    ServiceOutcome& operator=(const ServiceOutcome&) = delete;

    // Runs the loop until the outcome arrives (CliError EXIT_FAILED when it
    // never does), then raise().
    void settle(Session& session, const std::string& what);
    // The two halves of settle, for a command that looks at a forced
    // sign-out before it is raised.
    void wait(Session& session, const std::string& what);
    void raise() const;

    bool done = false;
    bool sent = false;
    std::optional<std::string> fault;
    std::optional<std::string> expired;

private:
    platform::EventDispatcher::ListenerId expiredId_ = 0;
    size_t mark_ = 0;
    std::optional<std::string> cause_;
};

// The core database cannot be used: throws CliError EXIT_STORE with what,
// the database's path and the cause (the given one, else what opening it
// says, else what reading the account tables says, else why the file cannot
// be written).
[[noreturn]] void coreStoreFailure(const std::string& what, const std::string& cause = {});

}  // namespace ivracli
