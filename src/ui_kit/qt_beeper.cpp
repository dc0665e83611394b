/*
 * Rings the bell directly on the application's thread and queues it there from any other.
 */
#include "ui_kit/qt_beeper.h"

#include <QApplication>
#include <QThread>

namespace zel::ui {

void QtBeeper::Beep(uint32_t /*type*/) {
  QCoreApplication* const app = QCoreApplication::instance();
  // Without an application object the beep is dropped.
  if (app == nullptr) return;
  if (QThread::currentThread() == app->thread()) {
    QApplication::beep();
  } else {
    QMetaObject::invokeMethod(app, [] { QApplication::beep(); }, Qt::QueuedConnection);
  }
}

}  // namespace zel::ui
