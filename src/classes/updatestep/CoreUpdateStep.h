// Base of the upgrade steps of the core database: one step brings an older
// file one version up, on the file itself.
//
// A step owns its own connection and statement (CoreConnection) and runs its
// statements as one change of the older file: it logs "<name> : update",
// opens the file for update with the key, begins, runs, commits, closes, and
// logs "<name> : true" or "<name> : false" (a database error is rolled back,
// logged as "Error : <description>" and reported as false). A step whose
// change is already present in the file does nothing and succeeds, so an
// upgrade cut short (the app killed after a step committed) completes when
// it runs again.
//
// update() of the base does nothing and gives true. removeListener() stops
// the step's connection from logging its errors (the updater calls it after
// each step).
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "classes/connectors/CoreConnection.h"

namespace corelib {

class CoreUpdateStep {
public:
    CoreUpdateStep(std::filesystem::path database, std::string key);
    virtual ~CoreUpdateStep();
    CoreUpdateStep(const CoreUpdateStep&) = delete;
    CoreUpdateStep& operator=(const CoreUpdateStep&) = delete;

    virtual bool update();
    void removeListener();

protected:
    bool runUpdate(const std::string& name, const std::function<void()>& statements);

    std::filesystem::path database_;
    std::string key_;
    CoreConnection connection_;
};

}  // namespace corelib
