// How a run went, as a value: the outcome, the steps that ran with their
// results and durations, and what the operator saw at the end. The runner
// fills it in; the window and the headless runner read it when the run has
// ended, instead of reading the status line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace zel::comm {

// The ten test steps, in the order a run takes them.
enum class StepId : uint8_t {
  CheckVersion,
  CheckCardInsertion,
  CheckClock,
  FormatCard,
  TextWriteTest,
  TextReadTest,
  TextCompareTest,
  BinaryWriteTest,
  BinaryReadTest,
  BinaryCompareTest,
};
inline constexpr int kStepCount = 10;

// The step's name as the code calls it ("CheckVersion", ...).
const char* StepName(StepId step);

enum class Outcome : uint8_t {
  Passed,         // every step passed: "完了"
  StepFailed,     // a step failed; RunReport::failedStep says which
  PortNotOpened,  // the port could not be opened or configured; no step ran
  Aborted,        // the operator asked to abort and the run did not pass
};

// "passed", "step failed", "port not opened", "aborted".
const char* OutcomeName(Outcome outcome);

struct StepResult {
  StepId step;
  bool passed = false;
  bool aborted = false;  // it ended on the operator's abort
  uint32_t durationMs = 0;
  std::string status;  // the last status the step showed
};

struct RunReport {
  Outcome outcome = Outcome::StepFailed;
  // The step that failed, or that was running when the run was aborted.
  std::optional<StepId> failedStep;
  std::vector<StepResult> steps;  // the steps that ran, in order
  std::string startedAt;          // ISO 8601 local time with its UTC offset
  std::string portName;           // as the operator chose it
  std::string device;             // what the name stood for when the run began
  std::string portFailure;        // why the port did not open, for an operator
  bool zel7t = false;
  std::string version;            // the unit's version text as it came, if read
  std::string finalStatus;        // the status line at the end
  uint32_t durationMs = 0;
  // Why the run's record could not be kept; empty when it was, or when no
  // record was asked for. Set after the run, not part of the record.
  std::string recordFailure;
};

// "2001-04-09T07:05:03.000+09:00".
std::string Iso8601(const platform::LocalTime& time);

}  // namespace zel::comm
