// The windows speak Japanese, whatever the desktop's language. Their own
// texts are written in it and go through Qt's translations (tr), so that
// another language can follow; Qt's own texts (the standard buttons OK and
// キャンセル, the text fields' context menus) come from Qt's Japanese
// translations, Debian's qt6-translations-l10n (qtbase_ja.qm).
#pragma once

#include <string>

namespace zel::ui {

// Installs Qt's Japanese translations into the running application, once
// per program; each window calls it as it is made. False, with why, when
// they cannot be found: Qt's own buttons then show in English (said once
// on standard error).
bool UseWindowLanguage(std::string& reason);
void UseWindowLanguage();

}  // namespace zel::ui
