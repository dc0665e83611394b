// Running a piece of work on the UI thread while the worker waits for it.
#pragma once

#include <functional>

namespace zel::platform {

class UiThread {
 public:
  virtual ~UiThread() = default;
  // Runs `work` on the UI thread and returns when it has run.
  virtual void RunAndWait(const std::function<void()>& work) = 0;
};

// For programs without a UI thread (the headless runner, tests): the work
// runs at once on the calling thread.
class InlineUiThread final : public UiThread {
 public:
  void RunAndWait(const std::function<void()>& work) override { work(); }
};

}  // namespace zel::platform
