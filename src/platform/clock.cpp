#include "platform/clock.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

namespace zel::platform {

std::string Iso8601(const LocalTime& time) {
  // The sign is printed apart from the magnitude, because -30 / 60 is 0 and would lose it: -30
  // gives "-00:30".
  const int offset = time.utcOffsetMinutes < 0 ? -time.utcOffsetMinutes : time.utcOffsetMinutes;
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d", time.year, time.month, time.day,
                time.hour, time.minute, time.second, time.millisecond, time.utcOffsetMinutes < 0 ? '-' : '+',
                offset / 60, offset % 60);
  return text;
}

namespace {

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
  // Years are counted from March, which puts the leap day at the end: January 1970 belongs to year
  // 1969.
  year -= month <= 2 ? 1 : 0;
  // Rounds down for negative years too: -1 falls in era -1.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yearOfEra = static_cast<unsigned>(year - era * 400);
  const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // An era of 400 years has 146097 days. For 1970-01-01, era 4 gives 584388 and the day of the era
  // is 135080; their sum less 719468 is 0.
  return era * 146097 + static_cast<int64_t>(dayOfEra) - 719468;
}

// The local time of a second since 1970, with its millisecond.
LocalTime LocalTimeOf(time_t seconds, int millisecond) {
  std::tm parts{};
  localtime_r(&seconds, &parts);
  return LocalTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                   millisecond, static_cast<int>(parts.tm_gmtoff / 60)};
}

}  // namespace

int64_t UnixMillis(const LocalTime& time) {
  const int64_t days = DaysFromCivil(time.year, static_cast<unsigned>(time.month), static_cast<unsigned>(time.day));
  // The offset is local minus UTC, so it is subtracted: 09:00 at +540 is 00:00 UTC.
  const int64_t seconds = days * 86400 + time.hour * 3600 + time.minute * 60 + time.second -
                          static_cast<int64_t>(time.utcOffsetMinutes) * 60;
  return seconds * 1000 + time.millisecond;
}

uint32_t SystemClock::TickCount() {
  const auto since = std::chrono::steady_clock::now().time_since_epoch();
  // The cast drops the high bits; unsigned subtraction still works across the wrap: 5 - 4294967290
  // is 11.
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

void SystemClock::Sleep(uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

uint64_t SystemClock::NowMicros() {
  const auto since = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(since).count());
}

void SystemClock::SleepMicros(uint32_t microseconds) {
  std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
}

LocalTime LocalTimeAt(int64_t unixMs) {
  const int64_t floored = unixMs >= 0 ? unixMs / 1000 : -((-unixMs + 999) / 1000);
  const auto seconds = static_cast<time_t>(floored);
  return LocalTimeOf(seconds, static_cast<int>(unixMs - floored * 1000));
}

LocalTime SystemClock::Now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return LocalTimeOf(now.tv_sec, static_cast<int>(now.tv_nsec / 1000000));
}

}  // namespace zel::platform
