// The summary on standard output: the figures in a few lines, the texts
// from records shown on one line each, with nothing in them that a
// terminal would take as a control or a change of writing direction.
#include <cmath>
#include <cstdio>
#include <ctime>

#include "platform/display_text.h"
#include "report/report_options.h"
#include "report/report_output.h"

namespace zel::report {
namespace {

std::string N(int64_t value) { return std::to_string(value); }

std::string Shown(const std::string& bytes) { return platform::OneLineNoFormat(bytes); }

// Shared by the runs and the soak iterations, so both lines word these three counts alike.
std::string NoVerdictText(const NoVerdictCounts& c) {
  return N(c.aborted) + " aborted, " + N(c.portNotOpened) + " port not opened, " + N(c.noWorkDirectory) +
         " no work directory";
}

std::string PercentOf(double share) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %%", share);
  return text;
}

}  // namespace

std::string PercentText(int64_t part, int64_t whole) {
  const auto share = Percent(part, whole);
  return share ? PercentOf(*share) : "-";
}

std::optional<double> PointsChange(std::optional<double> now, std::optional<double> before) {
  if (!now || !before) return std::nullopt;
  return std::round((*now - *before) * 10.0) / 10.0;
}

std::string PointsText(std::optional<double> points) {
  if (!points) return "-";
  if (std::fabs(*points) < 0.05) return "±0.0";
  char text[32];
  std::snprintf(text, sizeof text, "%+.1f", *points);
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

std::string ZoneText(int64_t sinceMs, int64_t untilMs) {
  const auto zone = [](int64_t ms) {
    const std::time_t t = static_cast<std::time_t>(ms / 1000);
    std::tm local{};
    localtime_r(&t, &local);
    char name[16];
    std::strftime(name, sizeof name, "%Z", &local);
    return std::string(name) + ", UTC" + FormatLocalTime(ms).substr(19);
  };
  const std::string first = zone(sinceMs), last = zone(untilMs - 1);
  return first == last ? first : first + " / " + last;
}

std::string SummaryText(const Figures& f) {
  const YieldCounts& t = f.total;
  std::string out = "range: " + FormatLocalTime(f.selection.sinceMs) + " to " + FormatLocalTime(f.selection.untilMs);
  out += "; station: " + (f.selection.station ? Shown(*f.selection.station) : "all");
  out += "; port: " + (f.selection.port ? Shown(*f.selection.port) : "all") + "\n";
  if (f.Empty()) return out + "no runs in this range\n";
  out += "runs: " + N(f.Runs()) + " (" + N(t.runs) + " with a verdict: " + N(t.passed) + " passed, " +
         N(t.runs - t.passed) + " failed; " + N(f.noVerdict.Total()) + " without: " + NoVerdictText(f.noVerdict) +
         ")\n";
  out += "units: " + N(t.units) + " (" + N(t.firstUnits) + " first tested in this range, " + N(t.carriedOver) +
         " carried over from before it";
  if (t.FirstTestedElsewhere() != 0) out += ", " + N(t.FirstTestedElsewhere()) + " first tested at another station or port";
  out += "; " + N(t.noSerial) + " runs without a serial, each a unit of its own)\n";
  out += "first-pass yield: " + PercentText(t.firstPassed, t.firstUnits) + " (" + N(t.firstPassed) + " of " +
         N(t.firstUnits) + " units first tested in this range passed at their first run)\n";
  out += "final yield: " + PercentText(t.lastPassed, t.units) + " (" + N(t.lastPassed) + " of " + N(t.units) +
         " units passed at their last run)\n";
  out += "run yield: " + PercentText(t.passed, t.runs) + " (" + N(t.passed) + " of " + N(t.runs) + " runs)\n";
  out += "retests: " + N(t.Retests()) + " (runs after a unit's first run, the carried over units' runs among them)\n";
  out += "failed units: " + N(t.failedUnits) + " (" + N(t.StillFailing()) + " still failing, " + N(t.Recovered()) +
         " recovered)\n";
  const YieldCounts& p = f.previous;
  const auto firstNow = Percent(t.firstPassed, t.firstUnits), firstBefore = Percent(p.firstPassed, p.firstUnits);
  const auto finalNow = Percent(t.lastPassed, t.units), finalBefore = Percent(p.lastPassed, p.units);
  out += "previous range (" + FormatLocalTime(f.selection.Previous().sinceMs) + " to " +
         FormatLocalTime(f.selection.sinceMs) + "): ";
  if (p.units == 0) {
    out += "no units tested\n";
  } else {
    out += "first-pass yield " + PercentText(p.firstPassed, p.firstUnits) + ", final yield " +
           PercentText(p.lastPassed, p.units) + "; this range " + PointsText(PointsChange(firstNow, firstBefore)) +
           " and " + PointsText(PointsChange(finalNow, finalBefore)) + " points against it\n";
  }
  if (f.targetPercent) {
    out += "target: " + PercentOf(*f.targetPercent) + "; first-pass yield " +
           PointsText(PointsChange(firstNow, *f.targetPercent)) + " points against it";
    std::string below;
    for (const StationRow& s : f.stations) {
      const auto share = Percent(s.counts.firstPassed, s.counts.firstUnits);
      if (share && *share < *f.targetPercent) below += (below.empty() ? "" : ", ") + Shown(s.station) + " " + PercentOf(*share);
    }
    out += below.empty() ? "; no station below it\n" : "; stations below it: " + below + "\n";
  }
  if (f.soak.iterations > 0) {
    out += "soak: " + N(f.soak.loops) + " loops, " + N(f.soak.iterations) + " iterations: " + N(f.soak.passed) +
           " passed, " + N(f.soak.failed) + " failed, " + NoVerdictText(f.soak.noVerdict) + " (not in the yields)\n";
  }
  if (f.rules.verificationRuns > 0) {
    out += "verification runs: " + N(f.rules.verificationRuns) + " (" + N(f.rules.verificationPassed) + " passed, " +
           N(f.rules.verificationFailed) + " failed: the station's known units, not in the yields)\n";
  }
  if (f.rules.refusals > 0) {
    std::string byRule;
    for (const auto& [rule, count] : f.rules.refusalsByRule) byRule += (byRule.empty() ? "" : ", ") + Shown(rule) + " " + N(count);
    out += "refused by the station's rules: " + N(f.rules.refusals) + " (" + byRule + "; no run was made of them)\n";
  }
  if (!f.failures.empty()) {
    out += "top failures:\n";
    for (size_t i = 0; i < f.failures.size() && i < 5; ++i) {
      const FailureCause& c = f.failures[i];
      char count[24];
      std::snprintf(count, sizeof count, "%8lld", static_cast<long long>(c.runs));
      out += std::string(count) + "  " + (c.step ? Shown(*c.step) : "-") + "  " + Shown(c.status) + "\n";
    }
  }
  if (!f.fixtures.empty()) out += "fixture health:\n" + FixtureTableText(f.fixtures);
  return out;
}

}  // namespace zel::report
