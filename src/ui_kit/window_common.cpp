#include "ui_kit/window_common.h"

#include <QMessageBox>
#include <QWidget>

namespace zel::ui {

QFont WindowFont() {
  QFont font;
  font.setFamilies({QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("IPAPGothic"),
                    QStringLiteral("Noto Sans CJK JP"), QStringLiteral("IPAGothic")});
  font.setPixelSize(12);
  return font;
}

QIcon WindowIcon() {
  QIcon icon;
  for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
    icon.addFile(QStringLiteral(":/zeltest/icons/zeltest-%1.png").arg(size), QSize(size, size));
  }
  return icon;
}

void OpenStartupProblems(QWidget* window, std::vector<std::string>& problems) {
  if (problems.empty()) return;
  std::string text;
  for (const std::string& problem : problems) text += (text.empty() ? "" : "\n\n") + problem;
  problems.clear();
  // open(), not exec(): no nested event loop waits for the operator; the
  // window takes input again once the message is closed.
  auto* box = new QMessageBox(QMessageBox::Warning, window->windowTitle(), QString::fromStdString(text),
                              QMessageBox::Ok, window);
  box->setObjectName(QStringLiteral("StartupProblems"));
  box->setTextFormat(Qt::PlainText);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

}  // namespace zel::ui
