// What a window does on SIGTERM (a desktop logout) and SIGINT (Ctrl+C in
// the terminal it was started from): the first aborts every run, lets each
// keep its record, and closes the window once they have ended; a second
// ends the program at once, after releasing the ports.
#pragma once

#include <QObject>
#include <functional>

#include "platform/process_signals.h"

class QSocketNotifier;

namespace zel::ui {

class QuitOnSignal final : public QObject {
 public:
  // Blocks SIGINT and SIGTERM for this thread and every thread started
  // after it: make it first thing in main(), before Qt starts a thread.
  QuitOnSignal();
  ~QuitOnSignal() override;
  QuitOnSignal(const QuitOnSignal&) = delete;
  QuitOnSignal& operator=(const QuitOnSignal&) = delete;

  // Once the application object exists: `first` is called on the UI
  // thread at the first signal.
  void Watch(std::function<void()> first);

 private:
  void Take();

  platform::StopSignals stop_;
  int taken_ = 0;
  QSocketNotifier* notifier_ = nullptr;
  std::function<void()> first_;
};

}  // namespace zel::ui
