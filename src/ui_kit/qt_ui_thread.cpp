#include "ui_kit/qt_ui_thread.h"

#include <QThread>

namespace zel::ui {

void QtUiThread::RunAndWait(const std::function<void()>& work) {
  if (QThread::currentThread() == thread()) {
    work();
    return;
  }
  Handoff handoff;
  handoff.work = &work;
  {
    const std::lock_guard lock(mutex_);
    pending_.push_back(&handoff);
  }
  QMetaObject::invokeMethod(this, "RunHanded", Qt::QueuedConnection);
  std::unique_lock lock(mutex_);
  handoff.done_.wait(lock, [&handoff] { return handoff.done; });
}

void QtUiThread::RunHanded() {
  size_t count = 0;
  {
    const std::lock_guard lock(mutex_);
    count = pending_.size();
  }
  for (; count > 0; --count) {
    Handoff* handoff = nullptr;
    {
      const std::lock_guard lock(mutex_);
      if (pending_.empty()) break;
      handoff = pending_.front();
      pending_.pop_front();
    }
    (*handoff->work)();
    // Notified under the lock: the runner's hand-off (and its condition)
    // lives on the runner's stack, gone once it sees `done`.
    const std::lock_guard lock(mutex_);
    handoff->done = true;
    handoff->done_.notify_one();
  }
}

}  // namespace zel::ui
