/*
 * Stores the translation made at call time, not the English.
 */
#include "ivracore/Button.h"

#include "ivracore/classes/LanguageManager.h"

namespace ivracore {

void Button::setLabel(const std::string& text) { label_ = LanguageManager::instance().translate(text); }

}  // namespace ivracore
