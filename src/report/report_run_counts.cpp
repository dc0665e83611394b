// The report's counts of runs: by slot and outcome, the failures, and the
// steps' durations.
#include <algorithm>
#include <cmath>
#include <map>

#include "model/run_report.h"
#include "report/report_parts.h"
#include "report/report_sql.h"

namespace zel::report::parts {
namespace {

using namespace sql;

void CountNoVerdict(NoVerdictCounts& counts, const std::string& outcome, int64_t n) {
  if (outcome == "aborted") counts.aborted += n;
  if (outcome == "port not opened") counts.portNotOpened += n;
  if (outcome == "no work directory") counts.noWorkDirectory += n;
}

}  // namespace

bool RunCounts(ReportSource& db, const Context& c, Figures& f, std::string& reason) {
  Filter q = RunsFilter(c.selection);
  const std::string o = q.Add(Param::Int(c.origin));
  std::vector<Row> rows;
  if (!db.Query("SELECT (started_ms - " + o + ") / " + std::to_string(kSlotMs) +
                    " AS slot, CASE WHEN loop_id IS NULL THEN 0 ELSE 1 END AS soak, outcome, COUNT(*) FROM runs" +
                    c.unitIndex + " WHERE " + q.where + " GROUP BY slot, soak, outcome",
                q.params, rows, reason)) {
    return false;
  }
  for (const Row& row : rows) {
    const std::string outcome = Text(row[2]);
    const int64_t n = Int(row[3]);
    if (Int(row[1]) != 0) {
      f.soak.iterations += n;
      if (outcome == "passed") f.soak.passed += n;
      if (outcome == "failed") f.soak.failed += n;
      CountNoVerdict(f.soak.noVerdict, outcome, n);
      continue;
    }
    if (outcome != "passed" && outcome != "failed") {
      CountNoVerdict(f.noVerdict, outcome, n);
      continue;
    }
    const int64_t passed = outcome == "passed" ? n : 0;
    f.total.runs += n;
    f.total.passed += passed;
    if (TimeBucket* bucket = BucketOf(f, c.origin + Int(row[0]) * kSlotMs)) {
      bucket->counts.runs += n;
      bucket->counts.passed += passed;
    }
  }
  if (f.soak.iterations == 0) return true;
  const Filter loops = RunsFilter(c.selection);
  if (!db.Query("SELECT COUNT(DISTINCT loop_id) FROM runs WHERE " + loops.where + " AND loop_id IS NOT NULL",
                loops.params, rows, reason)) {
    return false;
  }
  f.soak.loops = rows.empty() ? 0 : Int(rows[0][0]);
  return true;
}

bool RulesFigures(ReportSource& db, const Context& c, Figures& f, std::string& reason) {
  if (!c.selection.purposes) return true;  // a store from before the rules
  Selection all = c.selection;
  all.purposes = false;  // the verification runs are what is counted here
  Filter q = RunsFilter(all);
  std::vector<Row> rows;
  if (!db.Query("SELECT outcome, COUNT(*) FROM runs WHERE " + q.where +
                    " AND purpose = 'verification' GROUP BY outcome",
                q.params, rows, reason)) {
    return false;
  }
  for (const Row& row : rows) {
    const int64_t n = Int(row[1]);
    f.rules.verificationRuns += n;
    if (Text(row[0]) == "passed") f.rules.verificationPassed += n;
    if (Text(row[0]) == "failed") f.rules.verificationFailed += n;
  }
  // A refusal has no port: it counts for its station.
  Filter r;
  r.where = "kind = 'refusal' AND at_ms >= " + r.Add(Param::Int(c.selection.sinceMs)) + " AND at_ms < " +
            r.Add(Param::Int(c.selection.untilMs));
  if (c.selection.station) r.where += " AND station = " + r.Add(Param::Bytes(*c.selection.station));
  if (!db.Query("SELECT rule, COUNT(*) FROM unit_events WHERE " + r.where + " GROUP BY rule ORDER BY rule", r.params,
                rows, reason)) {
    return false;
  }
  for (const Row& row : rows) {
    f.rules.refusals += Int(row[1]);
    f.rules.refusalsByRule[Text(row[0])] += Int(row[1]);
  }
  return true;
}

bool FailureFigures(ReportSource& db, const Context& c, Figures& f, std::string& reason) {
  Filter q = RunsFilter(c.selection);
  const std::string limit = q.Add(Param::Int(kFailureCauses));
  std::vector<Row> rows;
  if (!db.Query("SELECT failed_step, status, COUNT(*) AS n FROM runs WHERE " + q.where +
                    " AND loop_id IS NULL AND outcome = 'failed' GROUP BY failed_step, status "
                    "ORDER BY n DESC, COALESCE(failed_step, ''), status LIMIT " + limit,
                q.params, rows, reason)) {
    return false;
  }
  for (const Row& row : rows) f.failures.push_back({row[0], Text(row[1]), Int(row[2])});
  return true;
}

bool StepFigures(ReportSource& db, const Context& c, Figures& f, std::string& reason) {
  Filter q = RunsFilter(c.selection, "r.");
  // Every k-th millisecond's runs, k such that about kStepSampleRuns runs
  // of the range are measured: a spread needs no more, and a million runs'
  // ten million steps would cost seconds.
  const int64_t verdictRuns = std::max<int64_t>(f.total.runs, 1);
  const int64_t every = std::max<int64_t>(1, verdictRuns / kStepSampleRuns);
  f.stepSampleEvery = every;
  q.where += " AND r.started_ms % " + q.Add(Param::Int(every)) + " = 0";
  std::vector<Row> rows;
  if (!db.Query("SELECT s.step, COUNT(*), MIN(s.duration_ms), MAX(s.duration_ms), "
                "AVG(CAST(s.duration_ms AS DOUBLE PRECISION)), "
                "AVG(CAST(s.duration_ms AS DOUBLE PRECISION) * CAST(s.duration_ms AS DOUBLE PRECISION)) "
                "FROM runs r JOIN steps s ON s.run_id = r.run_id WHERE " + q.where +
                    " AND r.loop_id IS NULL AND r.outcome IN ('passed', 'failed') AND s.outcome = 'passed' "
                    "GROUP BY s.step",
                q.params, rows, reason)) {
    return false;
  }
  std::map<std::string, StepSpread> byName;
  for (const Row& row : rows) {
    StepSpread spread;
    spread.step = Text(row[0]);
    spread.count = Int(row[1]);
    spread.minMs = Int(row[2]);
    spread.maxMs = Int(row[3]);
    spread.meanMs = Real(row[4]);
    spread.sigmaMs = std::sqrt(std::max(0.0, Real(row[5]) - spread.meanMs * spread.meanMs));
    byName[spread.step] = spread;
  }
  for (const model::StepInfo& info : model::kSteps) {
    if (auto it = byName.find(info.name); it != byName.end()) {
      f.steps.push_back(it->second);
      byName.erase(it);
    }
  }
  for (const auto& [name, spread] : byName) f.steps.push_back(spread);  // steps of another version
  return true;
}

}  // namespace zel::report::parts
