/*
 * A caller on another thread queues a pointer to its own Handoff, wakes the owner thread and
 * sleeps until that entry is marked done.
 */
#include "ui_kit/qt_ui_thread.h"

#include <QThread>

namespace zel::ui {

void QtUiThread::RunAndWait(const std::function<void()>& work) {
  if (QThread::currentThread() == thread()) {
    work();
    return;
  }
  // Lives on this stack frame, which stays valid because the wait below ends only once `done` is
  // set.
  Handoff handoff{&work};
  {
    const std::lock_guard lock(mutex_);
    pending_.push_back(&handoff);
  }
  QMetaObject::invokeMethod(this, "RunHanded", Qt::QueuedConnection);
  std::unique_lock lock(mutex_);
  done_.wait(lock, [&handoff] { return handoff.done; });
}

void QtUiThread::RunHanded() {
  for (;;) {
    Handoff* handoff = nullptr;
    {
      const std::lock_guard lock(mutex_);
      // One wake-up may drain several entries, so a later one can find none.
      if (pending_.empty()) break;
      handoff = pending_.front();
      pending_.pop_front();
    }
    (*handoff->work)();
    {
      const std::lock_guard lock(mutex_);
      handoff->done = true;
    }
    done_.notify_all();
  }
}

}  // namespace zel::ui
