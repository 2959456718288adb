/*
 * Holds the single UIModelLocator, built when instance() is first called.
 */
#include "theme/UIModelLocator.h"

namespace theme {

UIModelLocator& UIModelLocator::instance() {
    static UIModelLocator single;
    return single;
}

}  // namespace theme
