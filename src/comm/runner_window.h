// What a test run needs from the operator's window. The runner calls these
// only through the UI thread hand-off (platform/ui_thread.h), so an
// implementation may touch its widgets directly.
#pragma once

#include <string>

#include "comm/run_report.h"

namespace zel::comm {

class RunnerWindow {
 public:
  virtual ~RunnerWindow() = default;
  virtual void SetStatusCaption(const std::string& text) = 0;   // Label1
  virtual void SetVersionCaption(const std::string& text) = 0;  // Label2
  // Back to idle after a run (the window's Button3Click). `report` tells
  // how the run went; it is complete here.
  virtual void ResetAfterRun(const RunReport& report) = 0;
};

}  // namespace zel::comm
