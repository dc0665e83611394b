// The report's counts of units: every unit of a range with its last run,
// and the units that failed with their runs.
#include <algorithm>
#include <map>

#include "report/report_parts.h"
#include "report/report_sql.h"

namespace zel::report::parts {
namespace {

using namespace sql;

const char* const kPassedCount = "SUM(CASE WHEN outcome = 'passed' THEN 1 ELSE 0 END)";
const char* const kFailedCount = "SUM(CASE WHEN outcome = 'failed' THEN 1 ELSE 0 END)";

}  // namespace

bool UnitTotals(ReportSource& db, const Context& c, const Selection& s, YieldCounts& counts, std::string& reason) {
  Filter q = RunsFilter(s);
  const std::string o = q.Add(Param::Int(c.origin));
  const std::string since = q.Add(Param::Int(s.sinceMs));
  const std::string last = LastPassed(
      "c", "d", LastTieOutcome(db.SqlDialect(), s, q, "u.serial", "(" + o + " + c / 2)"));
  // A unit tested before the range is carried over into it.
  const std::string carried = "CASE WHEN EXISTS (SELECT 1 FROM runs x WHERE x.serial = u.serial AND x.started_ms < " +
                              since + " AND x.loop_id IS NULL AND x.outcome IN ('passed', 'failed')" +
                              Production(s, "x.") + ") THEN 1 ELSE 0 END";
  std::vector<Row> rows;
  if (!db.Query("WITH u AS (SELECT serial, MAX(" + OrderKey(o, "passed") + ") AS c, MAX(" + OrderKey(o, "failed") +
                    ") AS d, MAX(CASE WHEN outcome = 'failed' THEN 1 ELSE 0 END) AS failed FROM runs" + c.unitIndex +
                    " WHERE " + q.where + kVerdictRuns + " AND serial IS NOT NULL GROUP BY serial) "
                    "SELECT COUNT(*), SUM(" + last + "), SUM(failed), SUM(" + carried + "), 0 FROM u "
                    "UNION ALL SELECT COUNT(*), " + kPassedCount + ", " + kFailedCount + ", 0, COUNT(*) FROM runs "
                    "WHERE " + q.where + kVerdictRuns + " AND serial IS NULL",
                q.params, rows, reason)) {
    return false;
  }
  for (const Row& row : rows) {
    counts.units += Int(row[0]);
    counts.lastPassed += Int(row[1]);
    counts.failedUnits += Int(row[2]);
    counts.carriedOver += Int(row[3]);
    counts.noSerial += Int(row[4]);
  }
  return true;
}

// The units with a failed run, the latest (by their last run) first: the
// database picks them from its units; their runs then come as they are.
bool FailedUnitFigures(ReportSource& db, const Context& c, Figures& f, std::string& reason) {
  const Selection& s = c.selection;
  const Dialect dialect = db.SqlDialect();
  Filter q = RunsFilter(s);
  const std::string limit = q.Add(Param::Int(kFailedUnitsListed));
  std::vector<Row> rows;
  if (!db.Query("SELECT serial, run_id, l FROM (SELECT serial, NULL AS run_id, l FROM (SELECT serial, "
                    "MAX(started_ms) AS l FROM runs" + c.unitIndex + " WHERE " + q.where + kVerdictRuns +
                    " AND serial IS NOT NULL GROUP BY serial "
                    "HAVING MAX(CASE WHEN outcome = 'failed' THEN 1 ELSE 0 END) = 1) u "
                    "UNION ALL SELECT serial, run_id, started_ms FROM runs WHERE " + q.where + kVerdictRuns +
                    " AND serial IS NULL AND outcome = 'failed') x "
                    "ORDER BY l DESC, serial IS NULL, serial DESC, " + RunIdOrder(dialect, "run_id") + " DESC LIMIT " +
                    limit,
                q.params, rows, reason)) {
    return false;
  }
  if (rows.empty()) return true;
  Filter bySerial = RunsFilter(s), byRun = RunsFilter(s);
  std::string serials, runIds;
  for (const Row& row : rows) {
    FailedUnit unit;
    unit.serial = row[0];
    unit.runId = Text(row[1]);
    if (unit.serial) {
      serials += (serials.empty() ? "" : ", ") + bySerial.Add(Param::Bytes(*unit.serial));
    } else {
      runIds += (runIds.empty() ? "" : ", ") + byRun.Add(Param::Text(unit.runId));
    }
    f.failedUnits.push_back(std::move(unit));
  }
  // Each unit's runs in the range outside soak loops, oldest first, those
  // without a verdict too: its counts, its last run with a verdict and its
  // latest kHistoryRunsPerUnit runs as its history.
  std::map<std::string, std::vector<std::pair<std::string, HistoryRun>>> runsOf;  // serial or run id
  const std::string columns = "serial, run_id, started_ms, outcome, failed_step, status, station, port, socket";
  const std::pair<const std::string*, const Filter*> lists[] = {{&serials, &bySerial}, {&runIds, &byRun}};
  for (const auto& [list, filter] : lists) {
    if (list->empty()) continue;
    const std::string column = list == &serials ? "serial" : "run_id";
    if (!db.Query("SELECT " + columns + " FROM runs WHERE " + filter->where + " AND loop_id IS NULL AND " + column +
                      " IN (" + *list + ") ORDER BY serial, started_ms, " + RunIdOrder(dialect, "run_id"),
                  filter->params, rows, reason)) {
      return false;
    }
    for (const Row& row : rows) {
      runsOf[row[0] ? "s" + *row[0] : "r" + Text(row[1])].push_back(
          {Text(row[1]), {Int(row[2]), Text(row[3]), row[4], Text(row[5]), Text(row[6]), Text(row[7]), Int(row[8])}});
    }
  }
  // The units' repairs in the range, wherever they were made, in their
  // history among the runs (a repair has no run id).
  if (s.purposes && !serials.empty()) {
    Filter r;
    r.where = "kind = 'repair' AND at_ms >= " + r.Add(Param::Int(s.sinceMs)) + " AND at_ms < " +
              r.Add(Param::Int(s.untilMs)) + " AND serial IN (";
    std::string list;
    for (const FailedUnit& unit : f.failedUnits) {
      if (unit.serial) list += (list.empty() ? "" : ", ") + r.Add(Param::Bytes(*unit.serial));
    }
    if (!db.Query("SELECT serial, at_ms, station, note FROM unit_events WHERE " + r.where + list + ")", r.params, rows,
                  reason)) {
      return false;
    }
    for (const Row& row : rows) {
      auto& runs = runsOf["s" + Text(row[0])];
      const HistoryRun repair{Int(row[1]), "repaired", std::nullopt, Text(row[3]), Text(row[2]), "", 0};
      const auto after = std::upper_bound(runs.begin(), runs.end(), repair.startedMs,
                                          [](int64_t ms, const auto& run) { return ms < run.second.startedMs; });
      runs.insert(after, {std::string(), repair});
    }
  }
  for (FailedUnit& unit : f.failedUnits) {
    const auto& runs = runsOf[unit.serial ? "s" + *unit.serial : "r" + unit.runId];
    for (const auto& [id, run] : runs) {
      if (run.outcome == "repaired") continue;
      if (run.outcome != "passed" && run.outcome != "failed") {
        ++unit.noVerdictRuns;
        continue;
      }
      ++unit.runs;
      if (run.outcome == "failed") ++unit.failedRuns;
      unit.runId = id;
      unit.lastOutcome = run.outcome;
      unit.lastStatus = run.status;
      unit.lastMs = run.startedMs;
    }
    const size_t keep = std::min(runs.size(), static_cast<size_t>(kHistoryRunsPerUnit));
    for (size_t i = runs.size() - keep; i < runs.size(); ++i) unit.history.push_back(runs[i].second);
  }
  return true;
}

}  // namespace zel::report::parts
