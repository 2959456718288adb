/*
 * Keeps only the translated text; a language change needs another setText().
 */
#include "ivracore/Label.h"

#include "ivracore/classes/LanguageManager.h"

namespace ivracore {

void Label::setText(const std::string& text) { text_ = LanguageManager::instance().translate(text); }

}  // namespace ivracore
