#include "bench_ui/run_progress.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "comm/protocol.h"
#include "comm/run_report.h"
#include "comm/status_texts.h"

namespace zel::bench_ui {

namespace {

// The steps' titles, in the order of the run.
constexpr std::array<const char*, comm::kStepCount> kTitles = {
    comm::text::kVersionTitle,   comm::text::kCardTitle,         comm::text::kClockTitle,
    comm::text::kFormatTitle,    comm::text::kTextWriteTitle,    comm::text::kTextReadTitle,
    comm::text::kTextCompareTitle, comm::text::kBinaryWriteTitle, comm::text::kBinaryReadTitle,
    comm::text::kBinaryCompareTitle,
};
constexpr int kFirstTextFileStep = 4;   // TextWriteTest
constexpr int kFirstBinaryFileStep = 7;  // BinaryWriteTest

bool AllDots(std::string_view text) { return !text.empty() && text.find_first_not_of('.') == std::string_view::npos; }

}  // namespace

void RunProgress::Show(const std::string& status) {
  if (status == comm::text::kCompleted) {
    completed_ = true;
    return;
  }
  for (int step = 0; step < comm::kStepCount; ++step) {
    const std::string_view title = kTitles[static_cast<size_t>(step)];
    if (status.rfind(title, 0) != 0) continue;
    const std::string_view rest = std::string_view(status).substr(title.size());
    if (!rest.empty() && !AllDots(rest)) continue;
    step_ = step;
    dots_ = rest.size();
    return;
  }
  if (step_ >= kFirstTextFileStep && AllDots(status)) dots_ = status.size();
}

uint64_t RunProgress::DotsFor(uint64_t bytes) {
  const uint64_t block = comm::kBlockSize;
  return (bytes + block - 1) / block + 1;
}

uint64_t RunProgress::ExpectedDots(int step) const {
  if (step >= kFirstBinaryFileStep) return DotsFor(binaryBytes_);
  if (step >= kFirstTextFileStep) return DotsFor(textBytes_);
  return 0;
}

double RunProgress::Fraction() const {
  if (completed_) return 1.0;
  if (step_ < 0) return 0.0;
  const uint64_t expected = ExpectedDots(step_);
  const double within = expected == 0 ? 0.0 : std::min(1.0, static_cast<double>(dots_) / static_cast<double>(expected));
  return (step_ + within) / comm::kStepCount;
}

}  // namespace zel::bench_ui
