// The bench a fuzzed or recorded run happens on: a TComm wired to a far end
// on a simulated line, a virtual clock watched by the operator, and a window
// and beeper that keep what a run must be judged by.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "comm/comm.h"
#include "fuzz/answer_peer.h"
#include "sim/sim_line.h"
#include "sim/sim_time.h"
#include "support/line_opener.h"
#include "support/recording_beeper.h"

namespace zel::fuzz {

// The operator gives up and presses abort at the latest this long into a
// run (a run may wait for ever at the card prompt); a passing run takes
// about 20 s.
inline constexpr uint64_t kOperatorGivesUpMicros = 60ULL * 1000000;
// After abort the run must have ended within this. The longest stretch
// without an abort check: a text block of 513 bytes offered three times in
// clocked mode to a unit that stops raising DSR in each, each byte waiting
// 5 s for it: about 2 h 15 min.
inline constexpr uint64_t kRunEndsAfterAbortMicros = 3ULL * 3600 * 1000000;

// The virtual clock, and the operator looking at it: abort is pressed when
// the answers say so or when the operator's patience is over, and a run
// still going long after that is a hang, reported before the process ends.
class OperatorClock final : public platform::Clock, public sim::SimTime, public Operator {
 public:
  OperatorClock(uint32_t firstTick, uint64_t patienceMicros);

  uint32_t TickCount() override { return clock_.TickCount(); }
  void Sleep(uint32_t milliseconds) override;
  platform::LocalTime Now() override { return clock_.Now(); }
  uint64_t NowMicros() override { return clock_.NowMicros(); }
  void SleepMicros(uint32_t microseconds) override;
  void Pass(uint64_t micros) override;

  void PressAbort() override;
  void NoteAnswersUsedUp() override;

  std::optional<uint64_t> AbortPressedAt() const { return abortPressedAt_; }

 private:
  // Time moves a little on every line call: look only when something is due.
  void Watch() {
    if (clock_.NowMicros() >= nextLook_) Look();
  }
  void Look();

  sim::VirtualClock clock_;
  uint64_t patienceMicros_;
  uint64_t nextLook_ = kOperatorGivesUpMicros;  // giving up, or the end of the wait after abort
  std::optional<uint64_t> abortPressedAt_;
};

// The window as the run leaves it.
class JudgedWindow final : public comm::RunnerWindow {
 public:
  void SetStatusCaption(const std::string& text) override;
  void SetVersionCaption(const std::string& text) override;
  void ResetAfterRun(const model::RunReport& report) override;

  std::string status;
  std::string version;
  int resets = 0;
  int changesAfterReset = 0;
  model::RunReport report;  // as handed to the reset
};

// `runClock` must outlive the bench (the far end may hold on to it as the operator).
struct RunRig {
  RunRig(OperatorClock& runClock, std::shared_ptr<sim::SimPeer> farEnd, bool clocked, const std::string& folder);

  OperatorClock& clock;
  std::shared_ptr<sim::SimLine> line;
  testing::LineOpener opener;  // `refuse`: a port that does not open
  testing::RecordingBeeper beeper;
  platform::InlineUiThread uiThread;
  JudgedWindow window;
  comm::TComm comm;
};

}  // namespace zel::fuzz
