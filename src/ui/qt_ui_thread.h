// The UI thread hand-off on Qt: work from a runner thread is queued to the
// thread that owns this object (the UI thread) and the runner blocks until
// it has run.
#pragma once

#include <QObject>

#include "platform/ui_thread.h"

namespace zel::ui {

class QtUiThread final : public QObject, public platform::UiThread {
 public:
  // Belongs to the thread that creates it: create it on the UI thread.
  QtUiThread() = default;

  // From the UI thread itself the work runs at once: a blocking queued call
  // to one's own thread would never return.
  void RunAndWait(const std::function<void()>& work) override;
};

}  // namespace zel::ui
