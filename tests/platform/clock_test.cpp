// Times as records and traces give them: ISO 8601 with milliseconds and the
// offset from UTC, and the system clock's local time.
#include <gtest/gtest.h>

#include <ctime>

#include "platform/clock.h"

using zel::platform::Iso8601;
using zel::platform::LocalTime;

TEST(Iso8601, GivesTheLocalTimeWithMillisecondsAndItsOffsetFromUtc) {
  struct Case {
    LocalTime time;
    const char* text;
  } cases[] = {
      {{2001, 4, 9, 7, 5, 3, 0, 540}, "2001-04-09T07:05:03.000+09:00"},
      {{2026, 12, 31, 23, 59, 59, 999, 0}, "2026-12-31T23:59:59.999+00:00"},
      {{1999, 1, 1, 0, 0, 0, 7, -150}, "1999-01-01T00:00:00.007-02:30"},
      {{2024, 2, 29, 12, 30, 45, 50, 345}, "2024-02-29T12:30:45.050+05:45"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Iso8601(c.time), c.text);
  }
}

TEST(UnixMillis, CountsFromTheEpochInUtcWhateverTheOffset) {
  // Worked from `date -u -d ... +%s`: 2001-04-08T22:05:03Z is 986767503.
  struct Case {
    LocalTime time;
    int64_t millis;
  } cases[] = {
      {{1970, 1, 1, 0, 0, 0, 0, 0}, 0},
      {{2001, 4, 9, 7, 5, 3, 0, 540}, 986767503000},
      {{2024, 2, 29, 12, 30, 45, 50, 345}, 1709189145050},  // 06:45:45.050Z
      {{1969, 12, 31, 23, 59, 59, 999, 0}, -1},
      {{2000, 3, 1, 0, 0, 0, 0, -150}, 951877800000},  // 02:30Z, the day after a leap day of a 400th year
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Iso8601(c.time));
    EXPECT_EQ(zel::platform::UnixMillis(c.time), c.millis);
  }
}

TEST(SystemClock, NowIsTheLocalTimeOfTheSystem) {
  // The date and minute as the C library gives them, before and after: a
  // month or an hour off shows.
  const auto minute = [] {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M", &parts);
    return std::string(text);
  };
  const std::string before = minute();
  const std::string now = Iso8601(zel::platform::SystemClock().Now());
  const std::string after = minute();
  EXPECT_TRUE(now.rfind(before, 0) == 0 || now.rfind(after, 0) == 0) << now << " at " << before;
}
