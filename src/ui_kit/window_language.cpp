#include "ui_kit/window_language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "platform/diagnostics.h"

namespace zel::ui {

bool UseWindowLanguage(std::string& reason) {
  static bool installed = false;
  static std::string failure;
  if (installed || !failure.empty()) {
    reason = failure;
    return installed;
  }
  QCoreApplication* application = QCoreApplication::instance();
  if (application == nullptr) {
    reason = "no application to translate";
    return false;
  }
  const QString directory = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  auto* qt = new QTranslator(application);
  if (!qt->load(QLocale(QLocale::Japanese, QLocale::Japan), QStringLiteral("qtbase"), QStringLiteral("_"), directory) ||
      !QCoreApplication::installTranslator(qt)) {
    delete qt;
    failure = "Qt's Japanese translations are missing (qtbase_ja.qm in " + directory.toStdString() +
              "; Debian's package qt6-translations-l10n): Qt's own buttons show in English";
    reason = failure;
    return false;
  }
  installed = true;
  return true;
}

void UseWindowLanguage() {
  static bool said = false;
  std::string reason;
  if (!UseWindowLanguage(reason) && !said) {
    said = true;
    platform::ReportNote(reason);
  }
}

}  // namespace zel::ui
