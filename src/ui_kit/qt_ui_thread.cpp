#include "ui_kit/qt_ui_thread.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>

namespace zel::ui {
namespace {

// The event that tells the UI thread that work waits for it; it carries
// nothing itself.
QEvent::Type HandoffEvent() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

}  // namespace

void QtUiThread::RunAndWait(const std::function<void()>& work) {
  if (QThread::currentThread() == thread()) {
    work();
    return;
  }
  Handoff handoff{&work};
  {
    const std::lock_guard lock(mutex_);
    pending_.push_back(&handoff);
  }
  QCoreApplication::postEvent(this, new QEvent(HandoffEvent()));
  std::unique_lock lock(mutex_);
  done_.wait(lock, [&handoff] { return handoff.done; });
}

bool QtUiThread::event(QEvent* event) {
  if (event->type() != HandoffEvent()) return QObject::event(event);
  for (;;) {
    Handoff* handoff = nullptr;
    {
      const std::lock_guard lock(mutex_);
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
  return true;
}

}  // namespace zel::ui
