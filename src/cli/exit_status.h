// zeltest-cli's exit status, for test benches and scripts.
#pragma once

#include <vector>

#include "model/run_report.h"

namespace zel::cli {

enum ExitStatus {
  kPassed = 0,
  kStepFailed = 1,
  kBadUsage = 2,
  kPortNotOpened = 3,
  kAborted = 4,
  kNoWorkDirectory = 5,
  kRefused = 6,  // the station's rules refused the unit: no run was made
};

// A run's exit status by how it went.
int ExitStatusFor(model::Outcome outcome);

// The program's over all its runs, whatever their order: 0 when every run
// passed (or there was none), otherwise the highest of the runs'.
int CombinedExitStatus(const std::vector<int>& runs);

}  // namespace zel::cli
