#include "identity/soak.h"

#include <algorithm>

namespace zel::identity {

static_assert(static_cast<size_t>(model::Outcome::NoWorkDirectory) + 1 == 5, "SoakTally counts every outcome");

bool SoakGoesOn(const SoakPlan& plan, int done, model::Outcome last) {
  if (last == model::Outcome::Aborted) return false;
  if (plan.untilFail && last != model::Outcome::Passed) return false;
  return !plan.iterations || done < *plan.iterations;
}

void SoakTally::Add(const model::RunReport& report) {
  ++iterations_;
  ++byOutcome_[static_cast<size_t>(report.outcome)];
  if (report.outcome == model::Outcome::StepFailed && report.failedStep) {
    ++byStep_[static_cast<size_t>(*report.failedStep)];
  }
}

std::string SoakTally::Summary(const std::string& label) const {
  using model::Outcome;
  std::string text = label + ": " + std::to_string(iterations_) + (iterations_ == 1 ? " iteration, " : " iterations, ") +
                     std::to_string(Count(Outcome::Passed)) + " passed, " + std::to_string(Count(Outcome::StepFailed)) +
                     " failed";
  std::vector<int> failed;
  for (int step = 0; step < model::kStepCount; ++step) {
    if (byStep_[static_cast<size_t>(step)] > 0) failed.push_back(step);
  }
  std::stable_sort(failed.begin(), failed.end(), [this](int a, int b) {
    return byStep_[static_cast<size_t>(a)] > byStep_[static_cast<size_t>(b)];
  });
  for (size_t i = 0; i < failed.size(); ++i) {
    text += i == 0 ? " (" : ", ";
    text += std::string(model::kSteps[failed[i]].name) + " ×" + std::to_string(byStep_[static_cast<size_t>(failed[i])]);
  }
  if (!failed.empty()) text += ")";
  const struct {
    Outcome outcome;
    const char* words;
  } kOthers[] = {{Outcome::Aborted, " aborted"},
                 {Outcome::PortNotOpened, " port not opened"},
                 {Outcome::NoWorkDirectory, " no work directory"}};
  for (const auto& other : kOthers) {
    if (Count(other.outcome) > 0) text += ", " + std::to_string(Count(other.outcome)) + other.words;
  }
  return text;
}

std::string SoakSummary(const std::string& label, const std::vector<model::RunReport>& iterations) {
  SoakTally tally;
  for (const model::RunReport& report : iterations) tally.Add(report);
  return tally.Summary(label);
}

}  // namespace zel::identity
