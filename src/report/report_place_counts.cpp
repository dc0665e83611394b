// The report's counts by station and port, and by operator: its runs, its
// units with their last runs there, and the median run duration of each
// station and port.
#include <map>

#include "report/report_parts.h"
#include "report/report_sql.h"

namespace zel::report::parts {
namespace {

using namespace sql;

const char* const kPassedCount = "SUM(CASE WHEN outcome = 'passed' THEN 1 ELSE 0 END)";

// The median duration of each station and port, exact, from two counts:
// of the durations in steps of kDurationStep ms, then of each millisecond
// within the steps that hold a middle run.
constexpr int64_t kDurationStep = 1024;

}  // namespace

bool StationUnits(ReportSource& db, const Context& c, Figures& f, std::string& reason) {
  Filter q = RunsFilter(c.selection);
  const std::string o = q.Add(Param::Int(c.origin));
  const std::string last = LastPassed(
      "c", "d",
      LastTieOutcome(db.SqlDialect(), c.selection, q, "su.serial", "(" + o + " + c / 2)", " AND t.station = su.station"));
  std::vector<Row> rows;
  if (!db.Query("WITH su AS (SELECT serial, station, COUNT(*) AS n, " + std::string(kPassedCount) + " AS np, MAX(" +
                    OrderKey(o, "passed") + ") AS c, MAX(" + OrderKey(o, "failed") + ") AS d FROM runs" +
                    c.unitIndex + " WHERE " + q.where + kVerdictRuns + " GROUP BY serial, station) "
                    "SELECT station, SUM(CASE WHEN serial IS NULL THEN n ELSE 1 END), "
                    "SUM(CASE WHEN serial IS NULL THEN np ELSE " + last + " END) FROM su GROUP BY station",
                q.params, rows, reason)) {
    return false;
  }
  for (const Row& row : rows) {
    StationRow station;
    station.station = Text(row[0]);
    station.counts.units = Int(row[1]);
    station.counts.lastPassed = Int(row[2]);
    f.stations.push_back(station);
  }
  return true;
}

bool OperatorRuns(ReportSource& db, const Context& c, Figures& f, std::string& reason) {
  const Filter q = RunsFilter(c.selection);
  std::vector<Row> rows;
  if (!db.Query("WITH ou AS (SELECT operator, serial, COUNT(*) AS n, " + std::string(kPassedCount) +
                    " AS np FROM runs WHERE " + q.where + kVerdictRuns + " GROUP BY operator, serial) "
                    "SELECT operator, SUM(n), SUM(np), SUM(CASE WHEN serial IS NULL THEN n ELSE 1 END) FROM ou "
                    "GROUP BY operator",
                q.params, rows, reason)) {
    return false;
  }
  for (const Row& row : rows) {
    OperatorRow op;
    op.name = Text(row[0]);
    op.counts.runs = Int(row[1]);
    op.counts.passed = Int(row[2]);
    op.counts.units = Int(row[3]);
    f.operators.push_back(op);
  }
  return true;
}

bool PlaceRuns(ReportSource& db, const Context& c, Figures& f, std::string& reason) {
  Filter q = RunsFilter(c.selection);
  const std::string step = std::to_string(kDurationStep);
  std::vector<Row> rows;
  // With the runs and failures of the units with a serial, as fixture
  // health counts a port's runs (fixture_health.h): in the same pass.
  if (!db.Query("SELECT station, port, duration_ms / " + step + " AS d, COUNT(*), " + kPassedCount +
                    ", SUM(CASE WHEN serial IS NOT NULL THEN 1 ELSE 0 END), SUM(CASE WHEN serial IS NOT NULL AND "
                    "outcome = 'failed' THEN 1 ELSE 0 END) FROM runs" + c.unitIndex + " WHERE " + q.where +
                    kVerdictRuns + " GROUP BY station, port, d",
                q.params, rows, reason)) {
    return false;
  }
  // Per place: its runs, its middle runs' ranks (1-based; one or two), the
  // step that holds each, the runs in the steps below it, and its
  // duration once found.
  struct Middle {
    int64_t runs = 0, passed = 0;
    PortCounts fixture;
    std::map<int64_t, int64_t> steps;
    int64_t rank[2] = {0, 0}, step[2] = {0, 0}, below[2] = {0, 0}, within[2] = {0, 0}, ms[2] = {0, 0};
  };
  std::map<std::pair<std::string, std::string>, Middle> places;
  for (const Row& row : rows) {
    Middle& m = places[{Text(row[0]), Text(row[1])}];
    m.steps[Int(row[2])] += Int(row[3]);
    m.runs += Int(row[3]);
    m.passed += Int(row[4]);
    m.fixture.runs += Int(row[5]);
    m.fixture.failures += Int(row[6]);
  }
  if (places.empty()) return true;
  std::map<int64_t, bool> wanted;
  for (auto& [key, m] : places) {
    m.rank[0] = (m.runs + 1) / 2;
    m.rank[1] = (m.runs + 2) / 2;
    for (int i = 0; i < 2; ++i) {
      int64_t seen = 0;
      for (const auto& [d, n] : m.steps) {
        if (seen + n >= m.rank[i]) {
          m.step[i] = d;
          m.below[i] = seen;
          wanted[d] = true;
          break;
        }
        seen += n;
      }
    }
  }
  std::string list;
  for (const auto& [d, unused] : wanted) list += (list.empty() ? "" : ", ") + q.Add(Param::Int(d));
  if (!db.Query("SELECT station, port, duration_ms / " + step + " AS d, duration_ms, COUNT(*) FROM runs" +
                    c.unitIndex + " WHERE " + q.where + kVerdictRuns + " AND duration_ms / " + step + " IN (" + list +
                    ") GROUP BY station, port, duration_ms ORDER BY station, port, duration_ms",
                q.params, rows, reason)) {
    return false;
  }
  for (const Row& row : rows) {
    auto it = places.find({Text(row[0]), Text(row[1])});
    if (it == places.end()) continue;
    Middle& m = it->second;
    const int64_t d = Int(row[2]), ms = Int(row[3]), n = Int(row[4]);
    for (int i = 0; i < 2; ++i) {
      if (d != m.step[i]) continue;
      // A step's durations come in order: the middle run is where the
      // running count reaches its rank.
      if (m.below[i] + m.within[i] < m.rank[i] && m.below[i] + m.within[i] + n >= m.rank[i]) m.ms[i] = ms;
      m.within[i] += n;
    }
  }
  for (const auto& [key, m] : places) {
    StationPortRow row;
    row.station = key.first;
    row.port = key.second;
    row.counts.runs = m.runs;
    row.counts.passed = m.passed;
    row.medianMs = (static_cast<double>(m.ms[0]) + static_cast<double>(m.ms[1])) / 2.0;
    row.fixture = m.fixture;
    f.places.push_back(row);
  }
  return true;
}

}  // namespace zel::report::parts
