// The UI thread hand-off on Qt: work from a runner thread is handed to the
// thread that owns this object (the UI thread), which Qt's event queue
// wakes, and the runner waits until it has run. The work itself and its
// end pass between the threads under a mutex of our own, so that a race
// detector sees them ordered (Qt's own locks are not visible to one); the
// wake-up is a queued call by name, which carries nothing of ours.
#pragma once

#include <QObject>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "platform/ui_thread.h"

namespace zel::ui {

class QtUiThread final : public QObject, public platform::UiThread {
  Q_OBJECT

 public:
  // Belongs to the thread that creates it: create it on the UI thread.
  QtUiThread() = default;

  // From the UI thread itself the work runs at once: waiting for one's own
  // event queue would never return.
  void RunAndWait(const std::function<void()>& work) override;

 private:
  // Runs the work handed over before it began, on the UI thread; work
  // handed over meanwhile waits for its own turn in the event queue, so
  // that runs that hand over work without pause (many at once) never keep
  // the queue's other events waiting.
  Q_INVOKABLE void RunHanded();

  struct Handoff {
    const std::function<void()>* work = nullptr;
    bool done = false;
    std::condition_variable done_;  // only its own runner waits on it
  };
  std::mutex mutex_;
  std::deque<Handoff*> pending_;  // handed over, not yet run
};

}  // namespace zel::ui
