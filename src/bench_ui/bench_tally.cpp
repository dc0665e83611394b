#include "bench_ui/bench_tally.h"

#include <cstdio>

namespace zel::bench_ui {

void BenchTally::Add(const std::optional<std::string>& serial, model::Outcome outcome) {
  ++runs_;
  const bool passed = outcome == model::Outcome::Passed;
  if (!passed && outcome != model::Outcome::StepFailed) return;  // no verdict
  passed ? ++passed_ : ++failed_;
  bool first = true;
  if (serial && !serial->empty()) {
    first = serialsSeen_.insert(*serial).second;
  } else {
    ++unitsWithoutSerial_;
  }
  if (first) {
    ++firstVerdicts_;
    if (passed) ++firstPasses_;
  }
}

void BenchTally::AddSoakIteration(model::Outcome outcome) {
  ++soakIterations_;
  if (outcome == model::Outcome::Passed) ++soakPassed_;
  if (outcome == model::Outcome::StepFailed) ++soakFailed_;
}

void BenchTally::AddVerification(model::Outcome outcome) {
  ++verifications_;
  if (outcome == model::Outcome::Passed) ++verificationsPassed_;
  if (outcome == model::Outcome::StepFailed) ++verificationsFailed_;
}

std::optional<double> BenchTally::FirstPassYieldPercent() const {
  if (firstVerdicts_ == 0) return std::nullopt;
  return 100.0 * firstPasses_ / firstVerdicts_;
}

std::string BenchTally::SummaryText() const {
  std::string text = "実行 " + std::to_string(runs_) + " · 合格 " + std::to_string(passed_) + " · 不合格 " +
                     std::to_string(failed_) + " · 直行率 ";
  if (const std::optional<double> yield = FirstPassYieldPercent()) {
    char percent[16];
    std::snprintf(percent, sizeof percent, "%.1f %%", *yield);
    text += percent;
  } else {
    text += "—";
  }
  if (unitsWithoutSerial_ > 0) text += " · シリアル番号なし " + std::to_string(unitsWithoutSerial_);
  if (soakIterations_ > 0) {
    text += " · 反復 " + std::to_string(soakIterations_) + " (合格 " + std::to_string(soakPassed_) + " · 不合格 " +
            std::to_string(soakFailed_) + ")";
  }
  if (verifications_ > 0) {
    text += " · 検証 " + std::to_string(verifications_) + " (合格 " + std::to_string(verificationsPassed_) + " · 不合格 " +
            std::to_string(verificationsFailed_) + ")";
  }
  return text;
}

}  // namespace zel::bench_ui
