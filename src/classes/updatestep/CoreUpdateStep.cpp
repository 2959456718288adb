/*
 * Runs the statements of an upgrade step as one change of the database file; a derived step
 * overrides update() and passes its statements to runUpdate.
 */
#include "classes/updatestep/CoreUpdateStep.h"

#include <utility>

#include "platform/Log.h"

namespace corelib {

CoreUpdateStep::CoreUpdateStep(std::filesystem::path database, std::string key)
    : database_(std::move(database)), key_(std::move(key)) {}

CoreUpdateStep::~CoreUpdateStep() = default;

bool CoreUpdateStep::update() { return true; }

void CoreUpdateStep::removeListener() { connection_.setErrorLogging(false); }

// The statements must use connection_, since that is the connection on which the change is opened.
bool CoreUpdateStep::runUpdate(const std::string& name, const std::function<void()>& statements) {
    platform::log(name + " : update");
    const bool done = connection_.change(database_, key_, statements);
    platform::log(name + " : " + (done ? "true" : "false"));
    return done;
}

}  // namespace corelib
