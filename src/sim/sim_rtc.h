// The simulated unit's real-time clock: set to a calendar time, it runs on
// the line's time (virtual in tests, real in demos) unless it is stopped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zel::sim {

class SimRtc {
 public:
  explicit SimRtc(bool stopped) : stopped_(stopped) {}

  // "y/m/d" and "h:m:s", plain decimal (leading zeros allowed). False, with
  // the clock untouched, for anything that is not a valid date and time
  // from 1980 to 2099.
  bool Set(const std::string& date, const std::string& time, uint64_t nowMicros);
  // The clock as "2001/4/9 7:05:06".
  std::string Read(uint64_t nowMicros);

 private:
  bool stopped_;
  int64_t setSeconds_ = 946684800;  // 2000/1/1 0:00:00 until it is set
  std::optional<uint64_t> setAtMicros_;  // when it was set (or first read)
};

}  // namespace zel::sim
