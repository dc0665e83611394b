// Time as the device link and the test steps use it. Every wait in the
// system goes through a Clock, so that tests can run it on a virtual one.
#pragma once

#include <cstdint>
#include <string>

namespace zel::platform {

struct LocalTime {
  int year = 0;    // e.g. 2001
  int month = 0;   // 1..12
  int day = 0;     // 1..31
  int hour = 0;    // 0..23
  int minute = 0;  // 0..59
  int second = 0;  // 0..60
  int millisecond = 0;       // 0..999
  int utcOffsetMinutes = 0;  // local time minus UTC, e.g. 540 for Japan
};

// ISO 8601 with milliseconds and the UTC offset, the one form every record
// and trace of the tool gives its times in: "2001-04-09T07:05:03.000+09:00".
std::string Iso8601(const LocalTime& time);

// The same instant as milliseconds since 1970-01-01T00:00Z (Unix time).
int64_t UnixMillis(const LocalTime& time);
// An instant in Unix milliseconds as local time (TZ honoured).
LocalTime LocalTimeAt(int64_t unixMs);

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds from an arbitrary origin; wraps at 2^32. Only differences
  // (as uint32_t) mean anything.
  virtual uint32_t TickCount() = 0;
  virtual void Sleep(uint32_t milliseconds) = 0;
  virtual LocalTime Now() = 0;
  // For waits shorter than a tick: microseconds from an arbitrary origin
  // (64 bits: no wrap), and a pause of that length between two looks at a
  // line.
  virtual uint64_t NowMicros() = 0;
  virtual void SleepMicros(uint32_t microseconds) = 0;
};

// Monotonic ticks, real sleeps, local time from localtime_r (TZ honoured).
class SystemClock final : public Clock {
 public:
  uint32_t TickCount() override;
  void Sleep(uint32_t milliseconds) override;
  LocalTime Now() override;
  uint64_t NowMicros() override;
  void SleepMicros(uint32_t microseconds) override;
};

}  // namespace zel::platform
