// How far a run has come, from what the run tells as it goes: the step
// that began and, in the file steps, the blocks moved so far. The ten steps
// share the whole equally; a file step's share fills with its blocks,
// counted from the size of the file it moves (kBlockSize bytes a block).
#pragma once

#include <cstdint>

#include "model/run_report.h"

namespace zel::bench_ui {

class RunProgress {
 public:
  // The sizes of TEST.TXT and TEST.BIN in the run's directory.
  RunProgress(uint64_t textBytes, uint64_t binaryBytes) : textBytes_(textBytes), binaryBytes_(binaryBytes) {}

  void StepBegan(model::StepId step);
  void BlockMoved(model::StepId step, uint64_t blocks);
  void Completed() { completed_ = true; }

  // 0 before the first step, 1 once the run has passed.
  double Fraction() const;
  // The step that runs (0..9), or -1 before the first.
  int Step() const { return step_; }

 private:
  uint64_t BlocksOf(model::StepId step) const;

  uint64_t textBytes_;
  uint64_t binaryBytes_;
  int step_ = -1;
  uint64_t blocks_ = 0;
  bool completed_ = false;
};

}  // namespace zel::bench_ui
