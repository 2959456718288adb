#include "ServiceOutcome.h"

#include "CliError.h"
#include "classes/CoreModelLocator.h"
#include "classes/connectors/CoreConnecter.h"
#include "classes/events/ServiceFaultEvent.h"
#include "classes/events/ServiceInvokeEvent.h"
#include "classes/events/TokenExpiredEvent.h"
#include "classes/services/ServiceReply.h"

namespace ivracli {

ServiceOutcome::ServiceOutcome(platform::EventDispatcher& service) {
    service.on<corelib::ServiceFaultEvent>(corelib::ServiceFaultEvent::FAULT,
                                           [this](const corelib::ServiceFaultEvent& e) {
                                               fault = e.errorMessage;
                                               done = true;
                                           });
    service.on<corelib::ServiceInvokeEvent>(corelib::ServiceInvokeEvent::INVOKE,
                                            [this](const corelib::ServiceInvokeEvent&) { sent = true; });
    expiredId_ = corelib::CoreModelLocator::instance().on<corelib::TokenExpiredEvent>(
        corelib::TokenExpiredEvent::TOKEN_EXPIRED, [this](const corelib::TokenExpiredEvent& e) {
            expired = e.errorMessage;
            done = true;
        });
}

ServiceOutcome::~ServiceOutcome() { corelib::CoreModelLocator::instance().removeEventListener(expiredId_); }

void ServiceOutcome::settle(Session& session, const std::string& what) {
    wait(session, what);
    raise();
}

void ServiceOutcome::wait(Session& session, const std::string& what) {
    session.waitFor([this] { return done; }, what);
}

void ServiceOutcome::raise() const {
    if (expired)
        throw CliError(EXIT_FAILED,
                       Session::tr("Your session has expired and you were signed out; sign in again with `ivra login`."),
                       Cause{*expired}, nlohmann::json{{"signed_out", true}});
    if (fault) {
        if (*fault == corelib::LOCAL_WRITE_ERROR_TEXT) coreStoreFailure(*fault);
        throw CliError(EXIT_FAILED, *fault);
    }
}

void coreStoreFailure(const std::string& what, const std::string& cause) {
    corelib::CoreConnecter connecter;
    std::string why = cause;
    if (why.empty() && !connecter.checkDatabase()) why = connecter.lastError();
    const std::string file = connecter.FILE_DB().string();
    if (why.find(file) == std::string::npos) why = file + (why.empty() ? "" : ": " + why);
    throw CliError(EXIT_STORE, what, Cause{why});
}

}  // namespace ivracli
