// The bench's summary since the window opened: runs, passes, failures and
// the first-pass yield.
//
// The first-pass yield is the share of units that passed at their first
// verdict. No unit carries a number the bench can read, so a socket stands
// for its unit: a run after a failure in the same socket is taken for a
// retest of the unit that failed, which counts toward the runs, passes and
// failures but not toward the yield; a pass there puts the next unit in.
// An aborted run and a port that did not open give no verdict.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "comm/run_report.h"

namespace zel::bench_ui {

class BenchTally {
 public:
  explicit BenchTally(size_t sockets) : retestPending_(sockets, false) {}

  // A run on socket `socket` (0-based) ended so.
  void Add(size_t socket, comm::Outcome outcome);

  int Runs() const { return runs_; }
  int Passed() const { return passed_; }
  int Failed() const { return failed_; }
  // In per cent; none before the first verdict.
  std::optional<double> FirstPassYieldPercent() const;

  // "実行 4 · 合格 2 · 不合格 2 · 直行率 50.0 %" (直行率: the first-pass yield).
  std::string SummaryText() const;

 private:
  std::vector<bool> retestPending_;
  int runs_ = 0;
  int passed_ = 0;
  int failed_ = 0;
  int firstVerdicts_ = 0;
  int firstPasses_ = 0;
};

}  // namespace zel::bench_ui
