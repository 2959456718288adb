/*
 * Builds the shared presentation state on first use and keeps it.
 */
#include "ivracore/UIModelLocator.h"

namespace ivracore {

UIModelLocator& UIModelLocator::instance() {
    static UIModelLocator single;
    return single;
}

}  // namespace ivracore
