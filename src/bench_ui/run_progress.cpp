#include "bench_ui/run_progress.h"

#include <algorithm>

#include "comm/protocol.h"

namespace zel::bench_ui {

void RunProgress::StepBegan(model::StepId step) {
  step_ = static_cast<int>(step);
  blocks_ = 0;
}

void RunProgress::BlockMoved(model::StepId step, uint64_t blocks) {
  if (static_cast<int>(step) == step_) blocks_ = blocks;
}

uint64_t RunProgress::BlocksOf(model::StepId step) const {
  const uint64_t block = comm::kBlockSize;
  switch (model::StepInfoOf(step).file) {
    case model::StepFile::Text: return (textBytes_ + block - 1) / block;
    case model::StepFile::Binary: return (binaryBytes_ + block - 1) / block;
    case model::StepFile::None: break;
  }
  return 0;
}

double RunProgress::Fraction() const {
  if (completed_) return 1.0;
  if (step_ < 0) return 0.0;
  const uint64_t expected = BlocksOf(static_cast<model::StepId>(step_));
  const double within = expected == 0 ? 0.0 : std::min(1.0, static_cast<double>(blocks_) / static_cast<double>(expected));
  return (step_ + within) / model::kStepCount;
}

}  // namespace zel::bench_ui
