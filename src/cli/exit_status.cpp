/*
 * Maps a run's outcome to its exit number and folds several runs into the highest, so that 1 and 4
 * give 4.
 */
#include "cli/exit_status.h"

#include <algorithm>

namespace zel::cli {

int ExitStatusFor(comm::Outcome outcome) {
  switch (outcome) {
    case comm::Outcome::Passed: return kPassed;
    case comm::Outcome::PortNotOpened: return kPortNotOpened;
    case comm::Outcome::Aborted: return kAborted;
    case comm::Outcome::NoWorkDirectory: return kNoWorkDirectory;
    case comm::Outcome::StepFailed: break;
  }
  // Outside the switch, so a value it does not list counts as failed, never as passed.
  return kStepFailed;
}

int CombinedExitStatus(const std::vector<int>& runs) {
  int status = kPassed;
  for (const int run : runs) status = std::max(status, run);
  return status;
}

}  // namespace zel::cli
