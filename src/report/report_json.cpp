// The figures as one JSON object: written to --json FILE, and embedded in
// the page for its charts.
#include <cstdio>

#include "report/report_options.h"
#include "report/report_output.h"
#include "report/report_text.h"

namespace zel::report {
namespace {

// Members of one JSON object, written in order.
class JsonObject {
 public:
  JsonObject& Int(const char* key, int64_t value) { return Raw(key, std::to_string(value)); }
  static std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
  }
  JsonObject& Real(const char* key, double value) { return Raw(key, Number(value)); }
  JsonObject& Optional(const char* key, std::optional<double> value) {
    return Raw(key, value ? Number(*value) : "null");
  }
  JsonObject& Share(const char* key, int64_t part, int64_t whole) {
    const auto share = Percent(part, whole);
    return share ? Real(key, *share) : Raw(key, "null");
  }
  JsonObject& Text(const char* key, const std::string& bytes) { return Raw(key, JsonString(bytes)); }
  JsonObject& Text(const char* key, const std::optional<std::string>& bytes) {
    return bytes ? Text(key, *bytes) : Raw(key, "null");
  }
  JsonObject& Raw(const char* key, const std::string& json) {
    body_ += (body_.empty() ? "" : ",") + JsonString(key) + ":" + json;
    return *this;
  }
  std::string Str() const { return "{" + body_ + "}"; }

 private:
  // The members so far, separated by commas and without the outer braces.
  std::string body_;
};

// `member` turns one item into finished JSON text, which is joined in without quoting. An empty
// vector gives [].
template <typename T, typename F>
std::string Array(const std::vector<T>& items, F member) {
  std::string out = "[";
  // A size above 1 means something already follows the opening bracket, so a comma is due. This
  // relies on `member` returning at least one character, as the objects built below do.
  for (const T& item : items) out += (out.size() > 1 ? "," : "") + member(item);
  return out + "]";
}

std::string PValueJson(double p) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", p);
  return text;
}

// Takes the object by value and appends the three counts after the members it already has. The
// caller's own object stays unchanged: a fresh one gives just these counts, while the soak object
// gives its four members first.
std::string NoVerdictJson(JsonObject object, const NoVerdictCounts& c) {
  return object.Int("aborted", c.aborted).Int("port_not_opened", c.portNotOpened)
      .Int("no_work_directory", c.noWorkDirectory).Str();
}

}  // namespace

std::string FiguresJson(const Figures& f) {
  const YieldCounts& t = f.total;
  const YieldCounts& p = f.previous;
  const Selection previous = f.selection.Previous();
  JsonObject o;
  o.Text("since", FormatLocalTime(f.selection.sinceMs)).Text("until", FormatLocalTime(f.selection.untilMs));
  o.Int("since_ms", f.selection.sinceMs).Int("until_ms", f.selection.untilMs);
  o.Text("zone", ZoneText(f.selection.sinceMs, f.selection.untilMs));
  o.Text("station", f.selection.station).Text("port", f.selection.port);
  o.Raw("target", f.targetPercent ? JsonObject::Number(*f.targetPercent) : "null");
  o.Int("runs", f.Runs()).Int("verdict_runs", t.runs).Int("passed_runs", t.passed).Int("failed_runs", t.runs - t.passed);
  o.Int("units", t.units).Int("units_without_serial", t.noSerial);
  o.Int("first_tested_units", t.firstUnits).Int("carried_over_units", t.carriedOver)
      .Int("first_tested_elsewhere_units", t.FirstTestedElsewhere());
  o.Int("first_pass_units", t.firstPassed).Int("final_pass_units", t.lastPassed);
  o.Share("first_pass_yield", t.firstPassed, t.firstUnits).Share("final_yield", t.lastPassed, t.units);
  o.Share("run_yield", t.passed, t.runs).Int("retests", t.Retests());
  o.Int("failed_units_total", t.failedUnits).Int("still_failing_units", t.StillFailing())
      .Int("recovered_units", t.Recovered());
  o.Raw("previous", JsonObject()
                        .Text("since", FormatLocalTime(previous.sinceMs))
                        .Text("until", FormatLocalTime(previous.untilMs))
                        .Int("units", p.units)
                        .Int("first_tested_units", p.firstUnits)
                        .Int("first_pass_units", p.firstPassed)
                        .Int("final_pass_units", p.lastPassed)
                        .Share("first_pass_yield", p.firstPassed, p.firstUnits)
                        .Share("final_yield", p.lastPassed, p.units)
                        .Str());
  o.Optional("first_pass_yield_change",
             PointsChange(Percent(t.firstPassed, t.firstUnits), Percent(p.firstPassed, p.firstUnits)));
  o.Optional("final_yield_change", PointsChange(Percent(t.lastPassed, t.units), Percent(p.lastPassed, p.units)));
  o.Raw("no_verdict", NoVerdictJson(JsonObject(), f.noVerdict));
  JsonObject soak;
  soak.Int("loops", f.soak.loops).Int("iterations", f.soak.iterations).Int("passed", f.soak.passed)
      .Int("failed", f.soak.failed);
  o.Raw("soak", NoVerdictJson(soak, f.soak.noVerdict));
  JsonObject byRule;
  for (const auto& [rule, count] : f.rules.refusalsByRule) byRule.Int(rule.c_str(), count);
  o.Raw("station_rules", JsonObject()
                             .Int("verification_runs", f.rules.verificationRuns)
                             .Int("verification_passed", f.rules.verificationPassed)
                             .Int("verification_failed", f.rules.verificationFailed)
                             .Int("refusals", f.rules.refusals)
                             .Raw("refusals_by_rule", byRule.Str())
                             .Str());
  o.Text("bucket", std::string(f.hourly ? "hour" : "day"));
  o.Raw("buckets", Array(f.buckets, [](const TimeBucket& b) {
    return JsonObject().Text("start", FormatLocalTime(b.startMs)).Text("label", b.label).Int("runs", b.counts.runs)
        .Int("passed", b.counts.passed).Int("first_tested_units", b.counts.firstUnits)
        .Int("first_pass_units", b.counts.firstPassed)
        .Share("first_pass_yield", b.counts.firstPassed, b.counts.firstUnits).Str();
  }));
  o.Raw("failures", Array(f.failures, [](const FailureCause& c) {
    return JsonObject().Text("step", c.step).Text("status", c.status).Int("runs", c.runs).Str();
  }));
  o.Int("failures_other", f.failuresOther);
  o.Raw("steps", Array(f.steps, [](const StepSpread& s) {
    return JsonObject().Text("step", s.step).Int("count", s.count).Int("min_ms", s.minMs).Int("max_ms", s.maxMs)
        .Real("mean_ms", s.meanMs).Real("sigma_ms", s.sigmaMs).Str();
  }));
  o.Raw("stations", Array(f.stations, [&](const StationRow& r) {
    const auto share = Percent(r.counts.firstPassed, r.counts.firstUnits);
    return JsonObject().Text("station", r.station).Int("runs", r.counts.runs).Int("passed_runs", r.counts.passed)
        .Int("units", r.counts.units).Int("final_pass_units", r.counts.lastPassed)
        .Share("final_yield", r.counts.lastPassed, r.counts.units).Int("first_tested_units", r.counts.firstUnits)
        .Int("first_pass_units", r.counts.firstPassed).Share("first_pass_yield", r.counts.firstPassed, r.counts.firstUnits)
        .Optional("against_target", f.targetPercent ? PointsChange(share, *f.targetPercent) : std::nullopt)
        .Str();
  }));
  o.Raw("places", Array(f.places, [](const StationPortRow& r) {
    return JsonObject().Text("station", r.station).Text("port", r.port).Int("runs", r.counts.runs)
        .Int("passed_runs", r.counts.passed).Int("first_tested_units", r.counts.firstUnits)
        .Int("first_pass_units", r.counts.firstPassed).Share("first_pass_yield", r.counts.firstPassed, r.counts.firstUnits)
        .Real("median_ms", r.medianMs).Str();
  }));
  o.Raw("operators", Array(f.operators, [](const OperatorRow& r) {
    return JsonObject().Text("operator", r.name).Int("runs", r.counts.runs).Int("passed_runs", r.counts.passed)
        .Int("units", r.counts.units).Int("first_tested_units", r.counts.firstUnits)
        .Int("first_pass_units", r.counts.firstPassed).Share("first_pass_yield", r.counts.firstPassed, r.counts.firstUnits)
        .Str();
  }));
  o.Raw("failed_units", Array(f.failedUnits, [](const FailedUnit& u) {
    return JsonObject().Text("serial", u.serial).Text("state", std::string(u.StillFailing() ? "still failing" : "recovered"))
        .Text("last_run_id", u.runId).Text("last_outcome", u.lastOutcome)
        .Text("last_status", u.lastStatus).Text("last_started", FormatLocalTime(u.lastMs)).Int("runs", u.runs)
        .Int("failed_runs", u.failedRuns).Int("no_verdict_runs", u.noVerdictRuns)
        .Raw("history", Array(u.history, [](const HistoryRun& h) {
          return JsonObject().Text("started", FormatLocalTime(h.startedMs)).Text("outcome", h.outcome)
              .Text("failed_step", h.failedStep).Text("status", h.status).Text("station", h.station)
              .Text("port", h.port).Int("socket", h.socket).Str();
        }))
        .Str();
  }));
  // Shares in per cent as the others here; p as it came, to three digits.
  std::vector<PortHealth> suspect;
  for (const PortHealth& p : f.fixtures) {
    if (p.suspect) suspect.push_back(p);
  }
  o.Raw("suspect_ports", Array(suspect, [](const PortHealth& p) {
    return JsonObject().Text("station", p.station).Text("port", p.port).Int("runs", p.runs)
        .Int("failures", p.failures).Int("unconfirmed", p.unconfirmed).Share("share", p.unconfirmed, p.runs)
        .Share("others_share", p.othersUnconfirmed, p.othersRuns).Raw("p_value", PValueJson(p.pValue)).Str();
  }));
  return o.Str();
}

}  // namespace zel::report
