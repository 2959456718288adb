/*
 * Turns the events of one service call into a normal return or a CliError. Listeners record a
 * fault or an expired token and set done, wait() runs the session until then and looks up the HTTP
 * cause, and raise() throws for what was recorded. The object has to exist before the call starts,
 * or its events are missed.
 */
#include "ServiceOutcome.h"

#include "CliError.h"
#include "classes/CoreModelLocator.h"
#include "classes/connectors/ConnecterToken.h"
#include "classes/connectors/ConnecterUser.h"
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
    // Token expiry is announced by the shared locator, not by service. The lambda holds this, so
    // the id is kept for the destructor to remove the listener.
    expiredId_ = corelib::CoreModelLocator::instance().on<corelib::TokenExpiredEvent>(
        corelib::TokenExpiredEvent::TOKEN_EXPIRED, [this](const corelib::TokenExpiredEvent& e) {
            expired = e.errorMessage;
            done = true;
        });
}

ServiceOutcome::ServiceOutcome(platform::EventDispatcher& service, Session& session) : ServiceOutcome(service) {
    mark_ = session.http().mark();
}

ServiceOutcome::~ServiceOutcome() { corelib::CoreModelLocator::instance().removeEventListener(expiredId_); }

void ServiceOutcome::settle(Session& session, const std::string& what) {
    wait(session, what);
    raise();
}

void ServiceOutcome::wait(Session& session, const std::string& what) {
    // The listeners here set done only for a fault or an expiry; on success the code that receives
    // the result has to set it.
    session.waitFor([this] { return done; }, what);
    cause_ = session.causeSince(mark_);
}

void ServiceOutcome::raise() const {
    // Expiry is tested before the fault, so a call that ends with both is reported as a sign-out.
    if (expired)
        throw CliError(EXIT_FAILED,
                       Session::tr("Your session has expired and you were signed out; sign in again with `ivra login`."),
                       Cause{expired->empty() ? cause_.value_or("") : *expired}, nlohmann::json{{"signed_out", true}});
    if (fault) {
        if (*fault == corelib::LOCAL_WRITE_ERROR_TEXT) coreStoreFailure(*fault);
        throw CliError(EXIT_FAILED, *fault, Cause{cause_.value_or("")});
    }
}

// Always throws. The cause is the first text found: the one passed in, then the database check,
// the user and token reads, and last writeFaultOf().
void coreStoreFailure(const std::string& what, const std::string& cause) {
    corelib::CoreConnecter connecter;
    std::string why = cause;
    if (why.empty() && !connecter.checkDatabase()) why = connecter.lastError();
    if (why.empty()) {
        // A write that failed elsewhere: a damaged table of the account
        // data, or a file or folder that cannot be written.
        corelib::ConnecterUser users;
        corelib::ConnecterToken tokens;
        // A read that yields nothing counts as a failure only when lastError() has text.
        if (!users.readUser() && !users.lastError().empty())
            why = users.lastError();
        else if (!tokens.getToken() && !tokens.lastError().empty())
            why = tokens.lastError();
    }
    const std::filesystem::path file = connecter.FILE_DB();
    if (why.empty()) why = Session::writeFaultOf(file.parent_path(), file, connecter.KEY_DB()).value_or("");
    // The file's path is put in front unless the text already holds it; with no cause at all the
    // path stands alone.
    if (why.find(file.string()) == std::string::npos) why = file.string() + (why.empty() ? "" : ": " + why);
    throw CliError(EXIT_STORE, what, Cause{why});
}

}  // namespace ivracli
