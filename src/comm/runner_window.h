// What a test run hands the one who shows it: a run session, which passes
// each on to its views (a window, a bench row, the CLI's output). The
// runner calls these only through the UI thread hand-off
// (platform/ui_thread.h) and waits until each is done, so a view may touch
// its widgets directly.
#pragma once

#include <cstdint>
#include <string>

#include "model/run_report.h"

namespace zel::comm {

class RunnerWindow {
 public:
  virtual ~RunnerWindow() = default;
  virtual void SetStatusCaption(const std::string& text) = 0;   // the status line
  virtual void SetVersionCaption(const std::string& text) = 0;  // the unit's version line
  // A status that is the one before with one more progress dot (a file
  // step's block loop). Shown as any status unless the view tells them
  // apart.
  virtual void SetProgressCaption(const std::string& text) { SetStatusCaption(text); }
  // A step of model::kSteps begins: before its title is shown.
  virtual void StepBegan(model::StepId /*step*/) {}
  // A file step has moved (written, read back or compared) `blocks` blocks
  // of file data so far, each up to kBlockSize bytes.
  virtual void BlockMoved(model::StepId /*step*/, uint64_t /*blocks*/) {}
  // The run has ended, the last thing it hands over: the views go back to
  // idle. `report` tells how the run went; it is complete here.
  virtual void ResetAfterRun(const model::RunReport& report) = 0;
};

}  // namespace zel::comm
