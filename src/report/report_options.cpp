#include "report/report_options.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <utility>

#include "report/command_options.h"

namespace zel::report {
namespace {

// Reads `count` digits at `pos` of `text`.
bool Digits(const std::string& text, size_t& pos, size_t count, int& value) {
  // The length is checked first, so the loop cannot run past the text.
  if (pos + count > text.size()) return false;
  value = 0;
  for (size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    value = value * 10 + (c - '0');
  }
  // The position moves only once the whole group has been read, so a failed call leaves it where
  // it was; `value` may by then hold part of a number.
  pos += count;
  return true;
}

// Consumes the character only on a match. A caller can therefore try one separator after another,
// or ignore the result where the character is optional.
bool Expect(const std::string& text, size_t& pos, char c) {
  if (pos < text.size() && text[pos] == c) {
    ++pos;
    return true;
  }
  return false;
}

int64_t DaysFromCivil(int y, int m, int d) {  // days since 1970-01-01 of a proleptic Gregorian date
  // January and February count as the last months of the year before, which puts the leap day at
  // the end of the counted year, where it shifts no later month.
  y -= m <= 2;
  // An era is 400 years, after which the calendar repeats; the subtraction of 399 makes the
  // division round down for negative years.
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  // Months run from March as 0, and (153 * month + 2) / 5 gives the days before each: 31 for
  // April, 61 for May.
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era has 146097 days, and 719468 moves the zero point to 1970-01-01. For 2026-03-02 the era
  // is 5, the year in it 26 and the day of year 1, so 730485 + 9497 - 719468 = 20514.
  return static_cast<int64_t>(era) * 146097 + doe - 719468;
}

bool ValidDate(int y, int m, int d) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must pass here before it is used as an index into kDays.
  if (y < 1970 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return d <= kDays[m - 1] + (m == 2 && leap ? 1 : 0);
}

}  // namespace

// `ms` is written only on success, so a default that the caller put there survives a failed parse.
bool ParseLocalTime(const std::string& text, bool endOfDay, int64_t& ms) {
  size_t pos = 0;
  int year, month, day, hour = 0, minute = 0, second = 0, millis = 0;
  if (!Digits(text, pos, 4, year) || !Expect(text, pos, '-') || !Digits(text, pos, 2, month) ||
      !Expect(text, pos, '-') || !Digits(text, pos, 2, day) || !ValidDate(year, month, day)) {
    return false;
  }
  const bool dateOnly = pos == text.size();
  if (!dateOnly) {
    if (!Expect(text, pos, 'T') && !Expect(text, pos, ' ')) return false;
    if (!Digits(text, pos, 2, hour) || !Expect(text, pos, ':') || !Digits(text, pos, 2, minute)) return false;
    if (Expect(text, pos, ':')) {
      if (!Digits(text, pos, 2, second)) return false;
      if (Expect(text, pos, '.') || Expect(text, pos, ',')) {
        // Each digit counts a tenth of the one before: ".25" adds 200 and 50 for 250 ms. After the
        // third digit the scale is 0, so further digits are read but add nothing, and ".1239"
        // gives 123.
        int scale = 100;
        if (pos >= text.size() || !std::isdigit(static_cast<unsigned char>(text[pos]))) return false;
        while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
          millis += (text[pos++] - '0') * scale;
          scale /= 10;
        }
      }
    }
    // Neither 24:00 nor a leap second written as :60 is accepted.
    if (hour > 23 || minute > 59 || second > 59) return false;
  }
  std::optional<int> offsetMinutes;
  if (pos < text.size()) {
    if (dateOnly) return false;
    if (Expect(text, pos, 'Z')) {
      offsetMinutes = 0;
    } else {
      const char sign = text[pos];
      if (sign != '+' && sign != '-') return false;
      ++pos;
      int oh, om = 0;
      if (!Digits(text, pos, 2, oh)) return false;
      // The colon is optional and so are the minutes: +09:00, +0900 and +09 all give 540.
      Expect(text, pos, ':');
      if (pos < text.size() && !Digits(text, pos, 2, om)) return false;
      if (oh > 23 || om > 59) return false;
      // The sign applies to hours and minutes together, so -03:30 is -210.
      offsetMinutes = (sign == '-' ? -1 : 1) * (oh * 60 + om);
    }
    if (pos != text.size()) return false;
  }
  // The range excludes its end, so a date alone has to become the next midnight to take in that
  // day. The step is made on the calendar date rather than by adding 24 hours to local midnight,
  // as a day on which the clocks change is shorter or longer. Month and year ends carry over:
  // 2026-03-31 becomes 2026-04-01.
  if (dateOnly && endOfDay) {
    const int64_t next = DaysFromCivil(year, month, day) + 1;
    // The next day's date, through the civil calendar.
    std::time_t t = static_cast<std::time_t>(next * 86400);
    std::tm utc{};
    gmtime_r(&t, &utc);
    year = utc.tm_year + 1900, month = utc.tm_mon + 1, day = utc.tm_mday;
  }
  if (offsetMinutes) {
    const int64_t seconds = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    // A zone ahead of UTC reaches a given clock time earlier, so its offset is subtracted: 08:30
    // at +09:00 is 510 - 540 = -30 minutes, or 23:30 UTC on the day before.
    ms = (seconds - static_cast<int64_t>(*offsetMinutes) * 60) * 1000 + millis;
    return true;
  }
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;  // as the zone's rules have it on that day
  const std::time_t t = std::mktime(&local);
  if (t == static_cast<std::time_t>(-1)) return false;
  ms = static_cast<int64_t>(t) * 1000 + millis;
  return true;
}

std::string FormatLocalTime(int64_t ms) {
  // Rounds down for times before 1970 too, where plain division would round towards zero: -1 ms
  // gives second -1, not 0.
  const std::time_t t = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
  std::tm local{};
  localtime_r(&t, &local);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  // tm_gmtoff is in seconds; 32400 gives 540 minutes, printed as +09:00. The sign is printed on
  // its own and the digits come from the absolute value, so -210 reads -03:30.
  const long offset = local.tm_gmtoff / 60;
  char zone[48];
  std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset < 0 ? '-' : '+', (offset < 0 ? -offset : offset) / 60,
                (offset < 0 ? -offset : offset) % 60);
  return std::string(text) + zone;
}

namespace {

// A share in per cent: digits, at most one point with digits after it,
// above 0 and at most 100.
bool ParsePercent(const std::string& text, double& value) {
  size_t digits = 0, points = 0;
  for (const char c : text) {
    if (std::isdigit(static_cast<unsigned char>(c))) {
      ++digits;
    } else if (c == '.' && digits > 0 && points == 0) {
      ++points;
    } else {
      return false;
    }
  }
  if (digits == 0 || text.back() == '.' || digits > 12) return false;
  value = std::strtod(text.c_str(), nullptr);
  return value > 0 && value <= 100;
}

}  // namespace

bool ParseReportOptions(const std::vector<std::string>& args, int64_t nowMs, ReportOptions& options,
                        std::string& reason) {
  options = ReportOptions{};
  // One range and one target: a second would leave it unclear which is meant.
  static constexpr CommandOption kOptions[] = {
      {.name = "--since", .once = true}, {.name = "--until", .once = true}, {.name = "--station"},
      {.name = "--port"},                {.name = "--target", .once = true}, {.name = "--html", .fileName = true},
      {.name = "--json", .fileName = true},
  };
  OptionValues values;
  if (!ReadCommandOptions(args, kOptions, values, reason)) return false;
  options.station = GivenValue(values, "--station");
  options.port = GivenValue(values, "--port");
  options.htmlFile = GivenValue(values, "--html").value_or("");
  options.jsonFile = GivenValue(values, "--json").value_or("");
  if (!ReadTimeRange(values, nowMs, 24LL * 3600 * 1000, options.sinceMs, options.untilMs, reason)) return false;
  if (const auto target = GivenValue(values, "--target")) {
    double percent = 0;
    if (!ParsePercent(*target, percent)) {
      reason = "--target '" + *target + "' is not a share in per cent above 0 and at most 100 (e.g. 95 or 97.5)";
      return false;
    }
    options.targetPercent = percent;
  }
  return CheckRangeOrder(options.sinceMs, options.untilMs, reason);
}

}  // namespace zel::report
