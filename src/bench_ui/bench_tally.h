// The bench's summary since the window opened: runs, passes, failures and
// the first-pass yield.
//
// The first-pass yield is the share of units that passed at their first
// verdict. A unit is known by its serial number: its first verdict counts,
// every later run of the same serial number, in any socket, is a retest,
// which counts toward the runs, passes and failures but not toward the
// yield. A run without a serial number is a unit of its own, as the yield
// report counts it. An aborted run, a port that did not open and a run
// without a work directory give no verdict.
//
// The runs of a soak loop (a row set to repeat) are counted apart: the
// same unit run again and again is neither a new unit nor a retest, so
// they count neither toward the runs, passes and failures above nor toward
// the yield. Nor do the verification runs of the station's known units
// (the rules' [verify]): they prove the station, not a unit of the
// production, and are counted apart too.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>

#include "model/run_report.h"

namespace zel::bench_ui {

class BenchTally {
 public:
  // A run of the unit with `serial` (none, or empty, when it has none)
  // ended so.
  void Add(const std::optional<std::string>& serial, model::Outcome outcome);
  // An iteration of a soak loop ended so.
  void AddSoakIteration(model::Outcome outcome);
  // A known unit's verification run ended so.
  void AddVerification(model::Outcome outcome);

  int Runs() const { return runs_; }
  int Passed() const { return passed_; }
  int Failed() const { return failed_; }
  int Units() const { return firstVerdicts_; }        // the units that had a verdict
  int FirstPasses() const { return firstPasses_; }    // of them, those that passed at the first
  int Retests() const { return passed_ + failed_ - firstVerdicts_; }
  int UnitsWithoutSerial() const { return unitsWithoutSerial_; }
  int SoakIterations() const { return soakIterations_; }
  int SoakPassed() const { return soakPassed_; }
  int SoakFailed() const { return soakFailed_; }
  int Verifications() const { return verifications_; }
  // In per cent; none before the first verdict.
  std::optional<double> FirstPassYieldPercent() const;

  // "実行 4 · 合格 2 · 不合格 2 · 直行率 50.0 %" (直行率: the first-pass yield),
  // and when some units had no serial number, how many: "… · シリアル番号なし 2";
  // when rows have looped, their iterations: "… · 反復 12 (合格 11 · 不合格 1)";
  // when known units have run, their runs: "… · 検証 2 (合格 1 · 不合格 1)".
  std::string SummaryText() const;

 private:
  std::set<std::string> serialsSeen_;  // the serial numbers that had a verdict
  int runs_ = 0;
  int passed_ = 0;
  int failed_ = 0;
  int firstVerdicts_ = 0;
  int firstPasses_ = 0;
  int unitsWithoutSerial_ = 0;
  int soakIterations_ = 0;
  int soakPassed_ = 0;
  int soakFailed_ = 0;
  int verifications_ = 0;
  int verificationsPassed_ = 0;
  int verificationsFailed_ = 0;
};

}  // namespace zel::bench_ui
