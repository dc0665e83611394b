// The words records give outcomes, and what a report says of its version.
#include "model/run_report.h"

namespace zel::model {

const char* OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::Passed: return "passed";
    case Outcome::StepFailed: return "failed";
    case Outcome::PortNotOpened: return "port not opened";
    case Outcome::Aborted: return "aborted";
    case Outcome::NoWorkDirectory: return "no work directory";
  }
  return "?";
}

const char* StepOutcomeName(const StepResult& step) {
  if (step.passed) return "passed";
  return step.aborted ? "aborted" : "failed";
}

const char* PurposeName(RunPurpose purpose) {
  return purpose == RunPurpose::Verification ? "verification" : "production";
}

bool VersionRead(const RunReport& report) {
  for (const StepResult& step : report.steps) {
    if (step.step == StepId::CheckVersion && step.passed) return true;
  }
  return false;
}

}  // namespace zel::model
