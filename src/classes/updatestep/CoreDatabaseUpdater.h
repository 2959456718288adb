// The upgrade of an older core database file to the current version.
//
// The known versions are "core_db_2_2.db" and "core_db_2_3.db", with the
// steps UpdateStep_2_2 and UpdateStep_2_3 at the same positions. LATEST_DB()
// runs the steps from the position of currentVersionName (the older file's
// lower-cased name) to the end, in order, on the older file itself, detaching
// each step's notifications after it; the first step that fails ends the run
// with none. When every step succeeded, the older file's bytes are copied to
// newVersionFile (written under a temporary name and moved into place; a
// current file that appeared meanwhile is kept) and that path is the result.
// A name that is not a known version gives none without running anything.
// The older file stays in the folder, in its upgraded form, in every case.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "classes/updatestep/CoreUpdateStep.h"

namespace corelib {

class CoreDatabaseUpdater {
public:
    CoreDatabaseUpdater(std::filesystem::path database, std::string key, std::string currentVersionName,
                        std::filesystem::path newVersionFile);

    static const std::vector<std::string>& versions();

    std::optional<std::filesystem::path> LATEST_DB();

    // The steps, each built on (database, key), in the order of versions().
    std::vector<std::unique_ptr<CoreUpdateStep>> step;

private:
    std::filesystem::path database_;
    std::string currentVersionName_;
    std::filesystem::path newVersionFile_;
};

}  // namespace corelib
