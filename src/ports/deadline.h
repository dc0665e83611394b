// The end of a wait on the clock the runs wait on, or none (a wait without
// end). Ticks wrap at 2^32: only the time since the start is looked at.
#pragma once

#include <cstdint>

#include "platform/clock.h"

namespace zel::ports {

class Deadline {
 public:
  static Deadline In(platform::Clock& clock, uint64_t milliseconds) {
    return Deadline(&clock, clock.TickCount(), milliseconds);
  }
  static Deadline Never() { return Deadline(nullptr, 0, 0); }

  bool Passed() const { return clock_ != nullptr && Elapsed() >= milliseconds_; }
  // What is left: -1 without end, 0 once passed.
  int64_t LeftMs() const {
    if (clock_ == nullptr) return -1;
    const uint64_t elapsed = Elapsed();
    return elapsed >= milliseconds_ ? 0 : static_cast<int64_t>(milliseconds_ - elapsed);
  }
  // The earlier of the two.
  Deadline Sooner(const Deadline& other) const {
    if (clock_ == nullptr) return other;
    if (other.clock_ == nullptr) return *this;
    return LeftMs() <= other.LeftMs() ? *this : other;
  }

 private:
  Deadline(platform::Clock* clock, uint32_t start, uint64_t milliseconds)
      : clock_(clock), start_(start), milliseconds_(milliseconds) {}
  uint64_t Elapsed() const { return static_cast<uint32_t>(clock_->TickCount() - start_); }

  platform::Clock* clock_;  // null: no end
  uint32_t start_;
  uint64_t milliseconds_;
};

}  // namespace zel::ports
