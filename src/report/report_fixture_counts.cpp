// Fixture health's counts: each port's runs and failures, and its
// unconfirmed failures, each failed run against its unit's next run.
#include "report/fixture_health.h"
#include "report/report_sql.h"

namespace zel::report::parts {
namespace {

using namespace sql;

// A port's runs: with a verdict, of a unit with a serial, outside soak loops.
const std::string kPortRuns = std::string(kVerdictRuns) + " AND serial IS NOT NULL";

// Whether run `n` (a column prefix) is a pass at another port than `f`'s.
std::string PassedElsewhere(const std::string& n) {
  return "CASE WHEN " + n + "outcome = 'passed' AND (" + n + "station <> f.station OR " + n +
         "port <> f.port) THEN 1 ELSE 0 END";
}

// 1 when the next run of failed run `f`'s unit passed at another port.
// SQLite: its unit's runs after it, read from the unit index alone (a
// covering index: no row is read), give two minima of one key each, their
// start from `origin` doubled plus a bit: the bit is the run's "passed
// elsewhere" for one, its opposite for the other. Both at the first start
// after `f` agree on the next run unless two runs of the unit started at
// that millisecond, one passed elsewhere and one not: a tie that the run
// ids break, looked up only then. `f` itself is told apart by its row id,
// and a run of the unit at `f`'s own millisecond comes after it when its
// run id does.
std::string SqliteNextPassedElsewhere(const std::string& unitIndex, const std::string& origin) {
  const std::string after = "n.serial = f.serial AND n.started_ms >= f.started_ms AND (n.started_ms > f.started_ms OR "
                            "(n.rowid <> f.rowid AND n.run_id > f.run_id)) AND n.loop_id IS NULL AND "
                            "n.outcome IN ('passed', 'failed')";
  const std::string key = "(n.started_ms - " + origin + ") * 2 + ";
  const std::string tie = "(SELECT " + PassedElsewhere("n.") + " FROM runs n WHERE " + after + " AND n.started_ms = " +
                          origin + " + m.a / 2 ORDER BY n.run_id LIMIT 1)";
  return "(SELECT CASE WHEN a IS NULL OR a % 2 = 1 THEN 0 WHEN b % 2 = 1 THEN 1 ELSE " + tie + " END FROM (SELECT MIN(" +
         key + "1 - x) AS a, MIN(" + key + "x) AS b FROM (SELECT n.started_ms, " + PassedElsewhere("n.") +
         " AS x FROM runs n" + unitIndex + " WHERE " + after + ") n) m)";
}

}  // namespace

bool FixtureRuns(ReportSource& db, const Selection& s, const std::string& unitIndex, int part, int parts,
                 PortCountMap& counts, std::string& reason) {
  Filter q = RunsFilter(s);
  std::string where = q.where + kPortRuns;
  if (parts > 1) where += " AND rowid % " + q.Add(Param::Int(parts)) + " = " + q.Add(Param::Int(part));
  std::vector<Row> rows;
  if (!db.Query("SELECT station, port, COUNT(*), SUM(CASE WHEN outcome = 'failed' THEN 1 ELSE 0 END) FROM runs" +
                    unitIndex + " WHERE " + where + " GROUP BY station, port",
                q.params, rows, reason)) {
    return false;
  }
  for (const Row& row : rows) {
    PortCounts& port = counts[{Text(row[0]), Text(row[1])}];
    port.runs += Int(row[2]);
    port.failures += Int(row[3]);
  }
  return true;
}

bool UnconfirmedFailures(ReportSource& db, const Selection& s, const std::string& unitIndex, PortCountMap& counts,
                         std::string& reason) {
  Filter q = RunsFilter(s, "f.");
  const std::string failed = q.where + " AND f.loop_id IS NULL AND f.outcome = 'failed' AND f.serial IS NOT NULL";
  std::string sql;
  if (db.SqlDialect() == Dialect::Postgres) {
    // Each failed run's next run through the unit's time index; the plan
    // is costly enough on paper for the server to compile it first, which
    // takes longer than running it.
    std::vector<Row> ignored;
    std::string unused;
    db.Query("SET jit = off", {}, ignored, unused);  // a server without the setting runs it as it is
    const std::string id = RunIdOrder(Dialect::Postgres, "n.run_id");
    sql = "SELECT f.station, f.port, COUNT(*) FROM runs f CROSS JOIN LATERAL (SELECT n.station, n.port, n.outcome "
          "FROM runs n WHERE n.serial = f.serial AND n.started_ms >= f.started_ms AND (n.started_ms > f.started_ms OR " +
          id + " > " + RunIdOrder(Dialect::Postgres, "f.run_id") +
          ") AND n.loop_id IS NULL AND n.outcome IN ('passed', 'failed') ORDER BY n.started_ms, " + id +
          " LIMIT 1) nx WHERE " + failed + " AND " + PassedElsewhere("nx.") + " = 1 GROUP BY f.station, f.port";
  } else {
    const std::string origin = q.Add(Param::Int(s.sinceMs));  // at or before every run after a failure counted
    sql = "SELECT f.station, f.port, COUNT(*) FROM runs f" + unitIndex + " WHERE " + failed + " AND " +
          SqliteNextPassedElsewhere(unitIndex, origin) + " = 1 GROUP BY f.station, f.port";
  }
  std::vector<Row> rows;
  if (!db.Query(sql, q.params, rows, reason)) return false;
  for (const Row& row : rows) counts[{Text(row[0]), Text(row[1])}].unconfirmed += Int(row[2]);
  return true;
}

}  // namespace zel::report::parts
