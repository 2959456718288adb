/*
 * Upgrades an older core database in place, step by step, and then copies the result to the new
 * version's path. The position of the old file's name in versions() picks the first step to run.
 * The copy is made only after the last step has succeeded, so a half-upgraded file is not handed
 * on.
 */
#include "classes/updatestep/CoreDatabaseUpdater.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "classes/LocalFiles.h"
#include "classes/updatestep/UpdateStep_2_2.h"
#include "classes/updatestep/UpdateStep_2_3.h"
#include "platform/Files.h"
#include "platform/Log.h"

namespace corelib {

CoreDatabaseUpdater::CoreDatabaseUpdater(std::filesystem::path database, std::string key,
                                         std::string currentVersionName, std::filesystem::path newVersionFile)
    : database_(std::move(database)),
      currentVersionName_(std::move(currentVersionName)),
      newVersionFile_(std::move(newVersionFile)) {
    // The steps must stand in the order of versions(), because a name's index there is used as an
    // index here. The key is copied, not moved, since both steps need it.
    step.push_back(std::make_unique<UpdateStep_2_2>(database_, key));
    step.push_back(std::make_unique<UpdateStep_2_3>(database_, key));
}

const std::vector<std::string>& CoreDatabaseUpdater::versions() {
    static const std::vector<std::string> names = {"core_db_2_2.db", "core_db_2_3.db"};
    return names;
}

std::optional<std::filesystem::path> CoreDatabaseUpdater::LATEST_DB() {
    const auto& names = versions();
    auto at = std::find(names.begin(), names.end(), currentVersionName_);
    if (at == names.end()) {
        platform::log("[CoreDatabaseUpdater] " + currentVersionName_ + " is not a version this build upgrades");
        return std::nullopt;
    }
    // "core_db_2_2.db" is at index 0 and runs both steps; "core_db_2_3.db" is at index 1 and runs
    // only the second.
    for (size_t i = static_cast<size_t>(at - names.begin()); i < step.size(); ++i) {
        const bool done = step[i]->update();
        // Done before the result is checked, so that it also happens for a step that failed.
        step[i]->removeListener();
        if (!done) return std::nullopt;
    }
    try {
        auto bytes = platform::files::readFile(database_);
        if (!bytes) {
            platform::log("Error : cannot read " + database_.string());
            return std::nullopt;
        }
        localfiles::placeNewFile(newVersionFile_, *bytes);
    } catch (const std::exception& e) {
        platform::log(std::string("Error : cannot copy the upgraded core database: ") + e.what());
        return std::nullopt;
    }
    return newVersionFile_;
}

}  // namespace corelib
