// One whole run (TComm::RunTests) against the far end in a fuzz input, on a
// virtual clock, judged afterwards by what every run must do whatever the
// unit did: end (abort pressed by the operator when the answers say so, or
// when their patience is over, and the run over soon after), show "完了"
// only when it passed and the copies equal the sources, reset the window
// once and last, beep once at the end, close the port, leave no local file
// open and the sources as they were.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "model/run_report.h"
#include "fuzz/answer_script.h"
#include "fuzz/local_files.h"

namespace zel::fuzz {

struct RunSummary {
  RunSetup setup;
  model::RunReport report;  // as the window got it
  bool abortPressed = false;
  int answersGiven = 0;
  bool answersUsedUp = false;
  uint64_t virtualMicros = 0;
};

// False with the rule the run broke in `reason` (or why it could not run).
// A run that never ends does not return: it is reported and the process
// aborted, so that a fuzzer keeps the input.
bool RunWholeRun(std::span<const uint8_t> input, LocalFiles& files, RunSummary& summary, std::string& reason);

// The tick count at the start of a run: the counter wraps after
// `wrapAfterQuarterSeconds` quarter seconds, or not during the run.
uint32_t FirstTick(uint8_t wrapAfterQuarterSeconds);

}  // namespace zel::fuzz
