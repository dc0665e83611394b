// Time on a simulated line. The virtual clock of the unit tests moves only
// when something spends time on it; the real-time source sleeps for real.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/clock.h"

namespace zel::sim {

class SimTime {
 public:
  virtual ~SimTime() = default;
  virtual uint64_t NowMicros() = 0;
  // Lets `micros` pass (the duration of a line call, or a wait).
  virtual void Pass(uint64_t micros) = 0;
};

// A clock that does not tick on its own: sleeps, read timeouts and line
// calls advance it, and nothing waits for real. Its tick counter can start
// anywhere, to put a wrap of the 32-bit counter inside a wait.
class VirtualClock final : public platform::Clock, public SimTime {
 public:
  explicit VirtualClock(uint32_t firstTick = 0x10000,
                        platform::LocalTime start = platform::LocalTime{2001, 4, 9, 7, 5, 3});

  uint32_t TickCount() override;
  void Sleep(uint32_t milliseconds) override;
  platform::LocalTime Now() override;
  void SleepMicros(uint32_t microseconds) override;

  // The clock's time and the line's: one count of microseconds.
  uint64_t NowMicros() override { return micros_.load(); }
  void Pass(uint64_t micros) override { micros_.fetch_add(micros); }
  void Advance(uint64_t micros) { Pass(micros); }
  // Total milliseconds slept through Sleep().
  uint64_t SleptMilliseconds() const { return slept_.load(); }
  // Pauses through SleepMicros().
  uint64_t ShortPauses() const { return pauses_.load(); }

 private:
  std::atomic<uint64_t> micros_{0};
  std::atomic<uint64_t> slept_{0};
  std::atomic<uint64_t> pauses_{0};
  uint32_t firstTick_;
  platform::LocalTime start_;
};

// Real time: a monotonic clock, and real sleeps.
class RealTime final : public SimTime {
 public:
  uint64_t NowMicros() override;
  void Pass(uint64_t micros) override;
};

}  // namespace zel::sim
