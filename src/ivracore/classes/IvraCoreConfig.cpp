/*
 * Creates the shared configuration on first call; later calls return that object.
 */
#include "ivracore/classes/IvraCoreConfig.h"

namespace ivracore {

IvraCoreConfig& IvraCoreConfig::instance() {
    static IvraCoreConfig config;
    return config;
}

}  // namespace ivracore
