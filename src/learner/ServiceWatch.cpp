/*
 * Gathers the ways a service call can fail into one callback: a fault event on the service itself
 * and a token expiry announced on the shared CoreModelLocator. The log mark is taken at
 * construction, so a cause looked up later comes from a request logged after that point.
 */
#include "learner/ServiceWatch.h"

#include "classes/CoreModelLocator.h"
#include "classes/events/ServiceFaultEvent.h"
#include "classes/events/ServiceInvokeEvent.h"
#include "classes/events/TokenExpiredEvent.h"
#include "classes/services/ServiceReply.h"
#include "learner/StoreFaults.h"

namespace learner {

ServiceWatch::ServiceWatch(Learner& learner, platform::EventDispatcher& service, std::function<void(Error)> onFailure)
    : learner_(learner), mark_(learner.requests().mark()) {
    service.on<corelib::ServiceFaultEvent>(corelib::ServiceFaultEvent::FAULT,
                                           [this, onFailure](const corelib::ServiceFaultEvent& e) {
                                               onFailure(fault(e.errorMessage));
                                           });
    service.on<corelib::ServiceInvokeEvent>(corelib::ServiceInvokeEvent::INVOKE,
                                            [this](const corelib::ServiceInvokeEvent&) { sent_ = true; });
    expiredId_ = corelib::CoreModelLocator::instance().on<corelib::TokenExpiredEvent>(
        corelib::TokenExpiredEvent::TOKEN_EXPIRED,
        [this, onFailure](const corelib::TokenExpiredEvent& e) { onFailure(signedOut(e.errorMessage)); });
}

// The listener on the shared locator captures this, so it must go with the watch. The service's
// own listeners stay registered, so the service must dispatch nothing once the watch is gone.
ServiceWatch::~ServiceWatch() { corelib::CoreModelLocator::instance().removeEventListener(expiredId_); }

Cause ServiceWatch::cause() const { return learner_.requests().causeSince(mark_).value_or(Cause{}); }

Error ServiceWatch::signedOut(const std::string& reason) const {
    // A given reason becomes the cause itself; an empty one falls back to the request log.
    Cause why = reason.empty() ? cause() : Cause{CauseKind::SignedOut, reason};
    return Error(ErrorKind::SignedOut,
                 Learner::tr("Your session has expired and you were signed out; sign in again with `ivra login`."), why);
}

Error ServiceWatch::fault(const std::string& text) const {
    if (text == corelib::LOCAL_WRITE_ERROR_TEXT) return coreStoreFailure(text);
    return Error(ErrorKind::Failed, text, cause());
}

}  // namespace learner
