// The one outcome of a call of a web service of the core library, for an
// operation of the learner layer: the service's own result (the operation's
// handler), "fault" on the service, or "tokenExpired" on CoreModelLocator
// (the learner was signed out by force). It also notes whether the request
// went out ("invoke").
//
// The watch turns the fault and the forced sign-out into the Error of the
// operation: ErrorKind::Failed with the fault's text, ErrorKind::SignedOut
// for a forced sign-out, ErrorKind::Store for "Error : Cannot write local
// content." (with the core database's path and the cause); the cause is
// why the request failed, from the Learner's RequestLog since the watch
// was made.
//
// Thread: the event thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "learner/Learner.h"
#include "platform/EventDispatcher.h"

namespace learner {

class ServiceWatch {
public:
    // onFailure: called once with the error of a fault or a forced sign-out.
    ServiceWatch(Learner& learner, platform::EventDispatcher& service, std::function<void(Error)> onFailure);
    ~ServiceWatch();
    ServiceWatch(const ServiceWatch&) = delete;
    ServiceWatch& operator=(const ServiceWatch&) = delete;

    // True once the request went out.
    bool sent() const { return sent_; }
    // The cause of the last failed request since the watch was made.
    Cause cause() const;
    // The error of a forced sign-out with its reason.
    Error signedOut(const std::string& reason) const;
    // The error of a fault text.
    Error fault(const std::string& text) const;

private:
    Learner& learner_;
    RequestLog::Mark mark_;
    bool sent_ = false;
    platform::EventDispatcher::ListenerId expiredId_ = 0;
};

}  // namespace learner
