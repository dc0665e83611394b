#include "cli/exit_status.h"

#include <algorithm>

namespace zel::cli {

int ExitStatusFor(model::Outcome outcome) {
  switch (outcome) {
    case model::Outcome::Passed: return kPassed;
    case model::Outcome::PortNotOpened: return kPortNotOpened;
    case model::Outcome::Aborted: return kAborted;
    case model::Outcome::NoWorkDirectory: return kNoWorkDirectory;
    case model::Outcome::StepFailed: break;
  }
  return kStepFailed;
}

int CombinedExitStatus(const std::vector<int>& runs) {
  int status = kPassed;
  for (const int run : runs) status = std::max(status, run);
  return status;
}

}  // namespace zel::cli
