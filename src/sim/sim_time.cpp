/*
 * Supplies line time either from a counter that moves only when told to or from the host's steady
 * clock with real sleeps. In VirtualClock both sleeps add to micros_ through Pass, and the tick
 * count and the calendar time are derived from it, so they stay in step.
 */
#include "sim/sim_time.h"

#include <chrono>
#include <ctime>
#include <thread>

namespace zel::sim {

VirtualClock::VirtualClock(uint32_t firstTick, platform::LocalTime start)
    : firstTick_(firstTick), start_(start) {}

uint32_t VirtualClock::TickCount() {
  // The cast wraps the sum at 32 bits: from 0xFFFFFFF0, 32 ms later the count is 0x10.
  return static_cast<uint32_t>(firstTick_ + micros_.load() / 1000);
}

void VirtualClock::Sleep(uint32_t milliseconds) {
  slept_.fetch_add(milliseconds);
  Pass(uint64_t{milliseconds} * 1000);
}

void VirtualClock::SleepMicros(uint32_t microseconds) {
  pauses_.fetch_add(1);
  Pass(microseconds);
}

platform::LocalTime VirtualClock::Now() {
  std::tm parts{};
  parts.tm_year = start_.year - 1900;
  parts.tm_mon = start_.month - 1;
  parts.tm_mday = start_.day;
  parts.tm_hour = start_.hour;
  parts.tm_min = start_.minute;
  // May go far past 59; timegm carries the excess into minutes, hours and days.
  parts.tm_sec = start_.second + static_cast<int>(micros_.load() / 1000000);
  const std::time_t when = timegm(&parts);
  std::tm now{};
  gmtime_r(&when, &now);
  return platform::LocalTime{now.tm_year + 1900, now.tm_mon + 1, now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec,
                             static_cast<int>(micros_.load() / 1000 % 1000), start_.utcOffsetMinutes};
}

uint64_t RealTime::NowMicros() {
  const auto since = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(since).count());
}

void RealTime::Pass(uint64_t micros) {
  if (micros > 0) std::this_thread::sleep_for(std::chrono::microseconds(micros));
}

}  // namespace zel::sim
