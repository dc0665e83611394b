#include "sim/sim_rtc.h"

#include <chrono>

namespace zel::sim {
namespace {

using namespace std::chrono;

// Splits "a<sep>b<sep>c" into three plain decimal numbers.
bool ThreeNumbers(const std::string& text, char separator, int (&numbers)[3]) {
  size_t index = 0;
  size_t field = 0;
  bool digitSeen = false;
  numbers[0] = numbers[1] = numbers[2] = 0;
  for (; index < text.size(); ++index) {
    const char c = text[index];
    if (c == separator) {
      // A third separator is refused here, before field could index past numbers[2].
      if (!digitSeen || ++field > 2) return false;
      digitSeen = false;
    } else if (c >= '0' && c <= '9') {
      // Tested before the next digit goes in, so a field reaches 99999 at most and cannot
      // overflow.
      if (numbers[field] > 9999) return false;
      numbers[field] = numbers[field] * 10 + (c - '0');
      digitSeen = true;
    } else {
      return false;
    }
  }
  return field == 2 && digitSeen;
}

}  // namespace

bool SimRtc::Set(const std::string& date, const std::string& time, uint64_t nowMicros) {
  int ymd[3];
  int hms[3];
  if (!ThreeNumbers(date, '/', ymd) || !ThreeNumbers(time, ':', hms)) return false;
  if (ymd[0] < 1980 || ymd[0] > 2099 || hms[0] > 23 || hms[1] > 59 || hms[2] > 59) return false;
  const year_month_day day{year{ymd[0]}, month{static_cast<unsigned>(ymd[1])}, std::chrono::day{static_cast<unsigned>(ymd[2])}};
  if (!day.ok()) return false;
  setSeconds_ = sys_days{day}.time_since_epoch().count() * 86400LL + hms[0] * 3600LL + hms[1] * 60LL + hms[2];
  setAtMicros_ = nowMicros;
  return true;
}

std::string SimRtc::Read(uint64_t nowMicros) {
  if (!setAtMicros_) setAtMicros_ = nowMicros;
  const int64_t elapsed = stopped_ ? 0 : static_cast<int64_t>((nowMicros - *setAtMicros_) / 1000000);
  const sys_seconds when{seconds{setSeconds_ + elapsed}};
  const sys_days date = floor<days>(when);
  const year_month_day ymd{date};
  const hh_mm_ss<seconds> clock{when - date};
  // "2026/12/5 9:05:07", made by hand rather than by a printf, whose frame
  // would be the deepest of a run's thread.
  const auto two = [](long long n) { return std::string(n < 10 ? "0" : "") + std::to_string(n); };
  return std::to_string(static_cast<int>(ymd.year())) + "/" + std::to_string(static_cast<unsigned>(ymd.month())) + "/" +
         std::to_string(static_cast<unsigned>(ymd.day())) + " " + std::to_string(clock.hours().count()) + ":" +
         two(clock.minutes().count()) + ":" + two(clock.seconds().count());
}

}  // namespace zel::sim
