// Soak loops: one port's sequence run many times in a row to find what
// fails once in a hundred. When a loop goes on, and the one line that
// sums it up at its end.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "model/run_report.h"

namespace zel::identity {

struct SoakPlan {
  std::optional<int> iterations;  // the most iterations; none: no bound (until the first failure)
  bool untilFail = false;         // stop at the first iteration that does not pass
};

// Whether a port's loop runs another iteration after `done` of them, the
// last of which ended as `last`. An abort (SIGINT) ends the loop whatever
// the plan; with untilFail so does any end but a pass.
bool SoakGoesOn(const SoakPlan& plan, int done, model::Outcome last);

// A port's iterations as they end, counted without keeping their reports:
// an unbounded loop runs for days.
class SoakTally {
 public:
  void Add(const model::RunReport& report);

  int Iterations() const { return iterations_; }
  int Count(model::Outcome outcome) const { return byOutcome_[static_cast<size_t>(outcome)]; }
  // How often `step` failed (aborted steps not counted).
  int StepFailures(model::StepId step) const { return byStep_[static_cast<size_t>(step)]; }

  // "sim: 5 iterations, 4 passed, 1 failed (CheckClock ×1)", in English like
  // the rest of the CLI's own lines; aborted runs, ports that did not open
  // and work directories that could not be made follow where there were
  // any ("…, 1 aborted"). The failed steps go most frequent first, then in
  // the order a run takes them.
  std::string Summary(const std::string& label) const;

 private:
  int iterations_ = 0;
  std::array<int, 5> byOutcome_{};
  std::array<int, model::kStepCount> byStep_{};
};

// SoakTally over `iterations` at once.
std::string SoakSummary(const std::string& label, const std::vector<model::RunReport>& iterations);

}  // namespace zel::identity
