// The summary on standard output: the figures in a few lines, the texts
// from records shown on one line each.
#include <cstdio>
#include <ctime>

#include "platform/display_text.h"
#include "report/report_options.h"
#include "report/report_output.h"

namespace zel::report {
namespace {

std::string N(int64_t value) { return std::to_string(value); }

std::string Shown(const std::string& bytes) { return platform::OneLine(bytes); }

// Shared by the runs and the soak iterations, so both lines word these three counts alike.
std::string NoVerdictText(const NoVerdictCounts& c) {
  return N(c.aborted) + " aborted, " + N(c.portNotOpened) + " port not opened, " + N(c.noWorkDirectory) +
         " no work directory";
}

}  // namespace

// A share without a value becomes "-", where the JSON has null. Otherwise it has one decimal: 171
// of 200 gives "85.5 %".
std::string PercentText(int64_t part, int64_t whole) {
  const auto share = Percent(part, whole);
  if (!share) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %%", *share);
  return text;
}

// Seconds are cut off, not rounded, so 08:10:59 shows as 08:10. Unlike FormatLocalTime it gives no
// offset, so the text alone does not fix a moment.
std::string LocalMinute(int64_t ms) {
  const std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm local{};
  localtime_r(&t, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
  return text;
}

std::string SummaryText(const Figures& f) {
  const YieldCounts& t = f.total;
  std::string out = "range: " + FormatLocalTime(f.selection.sinceMs) + " to " + FormatLocalTime(f.selection.untilMs);
  out += "; station: " + (f.selection.station ? Shown(*f.selection.station) : "all");
  out += "; port: " + (f.selection.port ? Shown(*f.selection.port) : "all") + "\n";
  // Returns after the range line, so the filters in force are still shown when nothing matched,
  // and no yields of "-" follow.
  if (f.Empty()) return out + "no runs in this range\n";
  // Runs with a verdict split into passed and failed, the latter by subtraction as in the JSON;
  // runs without one are listed by reason.
  out += "runs: " + N(f.Runs()) + " (" + N(t.runs) + " with a verdict: " + N(t.passed) + " passed, " +
         N(t.runs - t.passed) + " failed; " + N(f.noVerdict.Total()) + " without: " + NoVerdictText(f.noVerdict) +
         ")\n";
  out += "units: " + N(t.units) + " (" + N(t.noSerial) + " runs without a serial, each a unit of its own)\n";
  out += "first-pass yield: " + PercentText(t.firstPassed, t.units) + " (" + N(t.firstPassed) + " of " + N(t.units) +
         " units passed at their first run)\n";
  // Differs from the line above through retests: a unit that failed its first run and passed its
  // last counts here but not there.
  out += "final yield: " + PercentText(t.lastPassed, t.units) + " (" + N(t.lastPassed) + " of " + N(t.units) +
         " units passed at their last run)\n";
  out += "run yield: " + PercentText(t.passed, t.runs) + " (" + N(t.passed) + " of " + N(t.runs) + " runs)\n";
  out += "retests: " + N(t.Retests()) + "\n";
  // Left out altogether when no soak iteration ran, since a row of zeros would say nothing.
  if (f.soak.iterations > 0) {
    out += "soak: " + N(f.soak.loops) + " loops, " + N(f.soak.iterations) + " iterations: " + N(f.soak.passed) +
           " passed, " + N(f.soak.failed) + " failed, " + NoVerdictText(f.soak.noVerdict) + " (not in the yields)\n";
  }
  if (!f.failures.empty()) {
    out += "top failures:\n";
    // Shows at most the first five causes in the order the figures hold them; nothing is sorted
    // here, so that order decides which ones appear.
    for (size_t i = 0; i < f.failures.size() && i < 5; ++i) {
      const FailureCause& c = f.failures[i];
      char count[24];
      // Right-aligned to 8 places so that the counts line up. The buffer also holds the longest
      // 64-bit number, 20 characters with its sign.
      std::snprintf(count, sizeof count, "%8lld", static_cast<long long>(c.runs));
      // A cause without a step shows "-", the same mark the page's failure chart uses.
      out += std::string(count) + "  " + (c.step ? Shown(*c.step) : "-") + "  " + Shown(c.status) + "\n";
    }
  }
  return out;
}

}  // namespace zel::report
