#include "fuzz/run_rig.h"

#include <cstdio>
#include <cstdlib>

#include "comm/abort_flag.h"
#include "sim/sim_line.h"

namespace zel::fuzz {

OperatorClock::OperatorClock(uint32_t firstTick, uint64_t patienceMicros)
    : clock_(firstTick), patienceMicros_(patienceMicros) {}

void OperatorClock::Sleep(uint32_t milliseconds) {
  clock_.Sleep(milliseconds);
  Watch();
}

void OperatorClock::SleepMicros(uint32_t microseconds) {
  clock_.SleepMicros(microseconds);
  Watch();
}

void OperatorClock::Pass(uint64_t micros) {
  clock_.Pass(micros);
  Watch();
}

void OperatorClock::PressAbort() {
  // Only the first press counts, so later ones cannot push the hang limit further away.
  if (abortPressedAt_) return;
  abortPressedAt_ = clock_.NowMicros();
  // Watch compares with >=, so the extra microsecond lets a run end exactly at the limit.
  nextLook_ = *abortPressedAt_ + kRunEndsAfterAbortMicros + 1;
  AbortRequested.store(true);
}

void OperatorClock::NoteAnswersUsedUp() {
  // After abort nextLook_ holds the hang limit, which patience must not shorten.
  if (abortPressedAt_) return;
  const uint64_t givesUpAt = clock_.NowMicros() + patienceMicros_;
  // Patience can only bring the look forward. With 10 s of it, answers used up at 20 s mean abort
  // at 30 s; used up at 55 s, the look stays at 60 s.
  if (givesUpAt < nextLook_) nextLook_ = givesUpAt;
}

void OperatorClock::Look() {
  if (!abortPressedAt_) {
    PressAbort();
    return;
  }
  // Nothing further up can end the run: report the hang and stop here, as a
  // crash, so that a fuzzer keeps the input.
  std::fprintf(stderr, "zel fuzz: the run did not end within %llu s of abort, pressed %llu s into it\n",
               static_cast<unsigned long long>(kRunEndsAfterAbortMicros / 1000000),
               static_cast<unsigned long long>(*abortPressedAt_ / 1000000));
  std::abort();
}

void JudgedWindow::SetStatusCaption(const std::string& text) {
  status = text;
  // The caption is stored either way; a change after the reset is counted so that it can be
  // judged.
  if (resets > 0) ++changesAfterReset;
}

void JudgedWindow::SetVersionCaption(const std::string& text) {
  version = text;
  if (resets > 0) ++changesAfterReset;
}

void JudgedWindow::ResetAfterRun(const model::RunReport& runReport) {
  ++resets;
  report = runReport;
}

namespace {

comm::RunChoice Choice(bool clocked, const std::string& folder) {
  comm::RunChoice choice;
  // RigOpener ignores the name.
  choice.portName = "COM1";
  choice.zel7t = clocked;
  choice.directory = folder;
  return choice;
}

}  // namespace

// Members are built in the order they are declared: the line needs the clock, the opener the line,
// and comm everything before it, so comm must stay last.
RunRig::RunRig(OperatorClock& runClock, std::shared_ptr<sim::SimPeer> farEnd, bool clocked,
                   const std::string& folder)
    : clock(runClock),
      line(std::make_shared<sim::SimLine>(clock, std::move(farEnd))),
      opener(line),
      comm(comm::CommServices{opener, clock, beeper, uiThread, window}, Choice(clocked, folder)) {}

}  // namespace zel::fuzz
