// The report's command line: report [--since T] [--until T] [--station S]
// [--port P] [--target PCT] [--html FILE] [--json FILE]; times in ISO 8601,
// local time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zel::report {

struct ReportOptions {
  int64_t sinceMs = 0;  // the range [since, until), ms since 1970 UTC
  int64_t untilMs = 0;
  std::optional<std::string> station;
  std::optional<std::string> port;
  std::optional<double> targetPercent;  // --target: a yield to reach, above 0 and at most 100
  std::string htmlFile;  // empty: no page
  std::string jsonFile;  // empty: no JSON
};

// The report's usage after the program's, and its help below that line,
// in the shape of every help here (a description, then its options).
inline constexpr const char* kReportSynopsis =
    "report [--since TIME] [--until TIME] [--station NAME] [--port PORT] [--target PCT] [--html FILE] "
    "[--json FILE]";
inline constexpr const char* kReportHelp =
    "The runs of a time range: a summary on standard output, with --html a page\n"
    "with charts (self-contained, opens from a file), with --json the same\n"
    "figures for other tools.\n"
    "\n"
    "  --since TIME    from this time (default: 24 hours before --until)\n"
    "  --until TIME    up to this time, not including it (default: now); a date\n"
    "                  alone includes that day\n"
    "  --station NAME  only this station's runs\n"
    "  --port PORT     only runs on this port (as the run named it, e.g. COM3)\n"
    "  --target PCT    the yield each station should reach, in per cent (e.g. 95 or\n"
    "                  97.5): a line on the yield charts, each station against it\n"
    "  --html FILE     write the report page to FILE\n"
    "  --json FILE     write the figures as JSON to FILE\n"
    "\n"
    "TIME is ISO 8601 in local time, 2026-03-02 or 2026-03-02T08:30[:00], or with\n"
    "an offset (Z, +09:00).\n";

// Reads the arguments after "report". `nowMs` is the default --until. False,
// with `reason`, on an unknown option, a missing value, an option given
// twice (--since, --until, --target), a time that is not ISO 8601, a
// --since not before --until, or a target that is no share above 0 and at
// most 100 per cent.
bool ParseReportOptions(const std::vector<std::string>& args, int64_t nowMs, ReportOptions& options,
                        std::string& reason);

// An ISO 8601 date or date-time as ms since 1970 UTC: local time unless it
// carries an offset. A date alone is its midnight, or with `endOfDay` the
// next midnight. False when the text is no such time.
bool ParseLocalTime(const std::string& text, bool endOfDay, int64_t& ms);

// ms since 1970 UTC as local ISO 8601 with its offset, to the second
// ("2026-03-02T08:30:00+09:00").
std::string FormatLocalTime(int64_t ms);

}  // namespace zel::report
