#include "ui/qt_ui_thread.h"

#include <QThread>

namespace zel::ui {

void QtUiThread::RunAndWait(const std::function<void()>& work) {
  if (QThread::currentThread() == thread()) {
    work();
    return;
  }
  QMetaObject::invokeMethod(this, [&work] { work(); }, Qt::BlockingQueuedConnection);
}

}  // namespace zel::ui
