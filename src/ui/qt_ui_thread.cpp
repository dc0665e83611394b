#include "ui/qt_ui_thread.h"

#include <QThread>

namespace zel::ui {
namespace {

// The work, run on the UI thread. Kept out of line so that the UI thread's
// side of the hand-off always shows a frame of this file.
[[gnu::noinline]] void RunHandedWork(const std::function<void()>& work) { work(); }

}  // namespace

void QtUiThread::RunAndWait(const std::function<void()>& work) {
  if (QThread::currentThread() == thread()) {
    work();
    return;
  }
  QMetaObject::invokeMethod(this, [&work] { RunHandedWork(work); }, Qt::BlockingQueuedConnection);
}

}  // namespace zel::ui
