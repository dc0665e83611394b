#include "report/report_figures.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <system_error>
#include <thread>

#include "model/run_report.h"
#include "store/schema.h"

namespace zel::report {
namespace {

constexpr int64_t kSlotMs = 15 * 60 * 1000;  // every zone's offset is a whole number of them
constexpr int64_t kHourMs = 3600 * 1000;
constexpr int64_t kHourlyUpToMs = 48 * kHourMs;
constexpr size_t kPlaceParts = 3;  // SQLite: the stations and ports counted in this many parts at once

// The selection as a WHERE clause on runs, with its parameters ?1 ...
struct Filter {
  std::string where;
  std::vector<Param> params;
  std::string Next() const { return "?" + std::to_string(params.size() + 1); }
};

Filter RunsFilter(const Selection& s, const std::string& table = "") {
  Filter f;
  f.where = table + "started_ms >= ?1 AND " + table + "started_ms < ?2";
  f.params = {Param::Int(s.sinceMs), Param::Int(s.untilMs)};
  if (s.station) {
    f.where += " AND " + table + "station = " + f.Next();
    f.params.push_back(Param::Bytes(*s.station));
  }
  if (s.port) {
    f.where += " AND " + table + "port = " + f.Next();
    f.params.push_back(Param::Bytes(*s.port));
  }
  return f;
}

int64_t Int(const std::optional<std::string>& value) {
  return value ? std::strtoll(value->c_str(), nullptr, 10) : 0;
}
double Real(const std::optional<std::string>& value) { return value ? std::strtod(value->c_str(), nullptr) : 0.0; }
std::string Text(const std::optional<std::string>& value) { return value.value_or(""); }

void AddCounts(YieldCounts& into, const YieldCounts& more) {
  into.runs += more.runs;
  into.passed += more.passed;
  into.units += more.units;
  into.firstPassed += more.firstPassed;
  into.lastPassed += more.lastPassed;
  into.noSerial += more.noSerial;
}

constexpr const char* kVerdictRuns = " AND loop_id IS NULL AND outcome IN ('passed', 'failed')";

// The local hours or days that the range touches, each with its label.
std::vector<TimeBucket> MakeBuckets(const Selection& s, bool hourly) {
  std::vector<TimeBucket> buckets;
  std::time_t t = static_cast<std::time_t>(s.sinceMs / 1000);
  std::tm local{};
  localtime_r(&t, &local);
  local.tm_sec = 0;
  local.tm_min = 0;
  if (!hourly) local.tm_hour = 0;
  local.tm_isdst = -1;
  int64_t start = static_cast<int64_t>(std::mktime(&local)) * 1000;
  while (start < s.untilMs) {
    TimeBucket bucket;
    bucket.startMs = start;
    std::time_t at = static_cast<std::time_t>(start / 1000);
    std::tm shown{};
    localtime_r(&at, &shown);
    char label[32];
    std::strftime(label, sizeof label, hourly ? "%m-%d %H:00" : "%Y-%m-%d", &shown);
    bucket.label = label;
    buckets.push_back(bucket);
    if (hourly) {
      start += kHourMs;
    } else {
      shown.tm_mday += 1;
      shown.tm_hour = 0;
      shown.tm_isdst = -1;
      start = static_cast<int64_t>(std::mktime(&shown)) * 1000;
    }
  }
  return buckets;
}

// Where SQLite is told which index to read: its planner takes the time
// index for a range and sorts, where the unit index (or the place index),
// read whole, needs no sort. Empty when the store lacks it (the same
// figures, only slower).
std::string IndexHint(ReportSource& source, const std::string& name) {
  if (source.SqlDialect() != Dialect::Sqlite) return "";
  std::vector<Row> rows;
  std::string ignored;
  if (!source.Query("SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = ?1", {Param::Text(name)}, rows,
                    ignored) ||
      rows.empty()) {
    return "";
  }
  return " INDEXED BY " + name;
}

// A run's place in its unit's order as one number that MIN and MAX take:
// its start (from the slots' origin, so never negative) doubled, plus one
// for the outcome `second`. MIN over a unit's runs is at its first instant,
// even when a run of the other outcome started then; MAX is at its last,
// odd when a run of outcome `second` started then. Two runs of a unit at
// one millisecond with both outcomes are a tie, which the run ids break
// (the order the definitions use), looked up only then.
std::string OrderKey(const std::string& origin, const char* second) {
  return "(started_ms - " + origin + ") * 2 + CASE WHEN outcome = '" + second + "' THEN 1 ELSE 0 END";
}

// 1 when the unit's first (or last) run passed: `passedAt` and `failedAt`
// say whether a run of that outcome started at that instant; `tie` is the
// outcome of the run the run ids put first (or last) of those there.
std::string PassedBy(const std::string& passedAt, const std::string& failedAt, const std::string& tie) {
  return "CASE WHEN " + passedAt + " AND NOT " + failedAt + " THEN 1 WHEN " + passedAt + " AND " + failedAt +
         " AND " + tie + " = 'passed' THEN 1 ELSE 0 END";
}

// The outcome of the first (`last`: the last) in run id order of a unit's
// runs with a verdict at one instant, within the selection.
std::string TieOutcome(const Selection& s, const std::string& unit, const std::string& at, bool last,
                       const std::string& place = "") {
  const Filter t = RunsFilter(s, "t.");
  return "(SELECT t.outcome FROM runs t WHERE t.serial = " + unit + " AND t.started_ms = " + at + place + " AND " +
         t.where + " AND t.loop_id IS NULL AND t.outcome IN ('passed', 'failed') ORDER BY t.run_id" +
         (last ? " DESC" : "") + " LIMIT 1)";
}

TimeBucket* BucketOf(Figures& figures, int64_t slotStart) {
  auto after = std::upper_bound(figures.buckets.begin(), figures.buckets.end(), slotStart,
                                [](int64_t ms, const TimeBucket& b) { return ms < b.startMs; });
  return after == figures.buckets.begin() ? nullptr : &*std::prev(after);
}

void CountNoVerdict(NoVerdictCounts& counts, const std::string& outcome, int64_t n) {
  if (outcome == "aborted") counts.aborted += n;
  if (outcome == "port not opened") counts.portNotOpened += n;
  if (outcome == "no work directory") counts.noWorkDirectory += n;
}

// Every run of the range counted by slot, soak or not, and outcome: the
// runs of each bucket, the runs without a verdict, the soak iterations, and
// the runs without a serial (each a unit of its own, its first and last run).
bool RunCounts(ReportSource& source, const Selection& s, int64_t origin, const std::string& index, Figures& figures,
               int64_t& failedNoSerial, std::string& reason) {
  Filter f = RunsFilter(s);
  const std::string o = f.Next();
  f.params.push_back(Param::Int(origin));
  std::vector<Row> rows;
  if (!source.Query("SELECT (started_ms - " + o + ") / " + std::to_string(kSlotMs) +
                        " AS slot, CASE WHEN loop_id IS NULL THEN 0 ELSE 1 END AS soak, outcome, COUNT(*), "
                        "SUM(CASE WHEN serial IS NULL THEN 1 ELSE 0 END) FROM runs" + index + " WHERE " + f.where +
                        " GROUP BY slot, soak, outcome",
                    f.params, rows, reason)) {
    return false;
  }
  failedNoSerial = 0;
  for (const Row& row : rows) {
    const std::string outcome = Text(row[2]);
    const int64_t n = Int(row[3]);
    if (Int(row[1]) != 0) {
      figures.soak.iterations += n;
      if (outcome == "passed") figures.soak.passed += n;
      if (outcome == "failed") figures.soak.failed += n;
      CountNoVerdict(figures.soak.noVerdict, outcome, n);
      continue;
    }
    if (outcome != "passed" && outcome != "failed") {
      CountNoVerdict(figures.noVerdict, outcome, n);
      continue;
    }
    const bool passed = outcome == "passed";
    YieldCounts c;
    c.runs = n;
    c.passed = passed ? n : 0;
    c.noSerial = Int(row[4]);
    c.units = c.noSerial;
    c.firstPassed = passed ? c.noSerial : 0;
    c.lastPassed = c.firstPassed;
    if (!passed) failedNoSerial += c.noSerial;
    AddCounts(figures.total, c);
    if (TimeBucket* bucket = BucketOf(figures, origin + Int(row[0]) * kSlotMs)) AddCounts(bucket->counts, c);
  }
  if (figures.soak.iterations == 0) return true;
  const Filter loops = RunsFilter(s);
  if (!source.Query("SELECT COUNT(DISTINCT loop_id) FROM runs WHERE " + loops.where + " AND loop_id IS NOT NULL",
                    loops.params, rows, reason)) {
    return false;
  }
  figures.soak.loops = rows.empty() ? 0 : Int(rows[0][0]);
  return true;
}

// The units with a serial, each grouped by the database into its first and
// last run, counted by the slot of its first run.
bool UnitCounts(ReportSource& source, const Selection& s, int64_t origin, const std::string& index, Figures& figures,
                int64_t& failedUnits, std::string& reason) {
  Filter f = RunsFilter(s);
  const std::string o = f.Next();
  f.params.push_back(Param::Int(origin));
  const std::string first = "(" + o + " + a / 2)", last = "(" + o + " + d / 2)";
  std::vector<Row> rows;
  if (!source.Query("WITH u AS (SELECT serial, MIN(" + OrderKey(o, "failed") + ") AS a, MIN(" +
                        OrderKey(o, "passed") + ") AS b, MAX(" + OrderKey(o, "passed") + ") AS c, MAX(" +
                        OrderKey(o, "failed") + ") AS d, MAX(CASE WHEN outcome = 'failed' THEN 1 ELSE 0 END) AS "
                        "failed FROM runs" + index + " WHERE " + f.where + kVerdictRuns +
                        " AND serial IS NOT NULL GROUP BY serial) "
                        "SELECT a / " + std::to_string(2 * kSlotMs) + " AS slot, COUNT(*), SUM(" +
                        PassedBy("a % 2 = 0", "b % 2 = 0", TieOutcome(s, "u.serial", first, false)) + "), SUM(" +
                        PassedBy("c % 2 = 1", "d % 2 = 1", TieOutcome(s, "u.serial", last, true)) + "), SUM(failed) "
                        "FROM u GROUP BY slot",
                    f.params, rows, reason)) {
    return false;
  }
  failedUnits = 0;
  for (const Row& row : rows) {
    YieldCounts c;
    c.units = Int(row[1]);
    c.firstPassed = Int(row[2]);
    c.lastPassed = Int(row[3]);
    failedUnits += Int(row[4]);
    AddCounts(figures.total, c);
    if (TimeBucket* bucket = BucketOf(figures, origin + Int(row[0]) * kSlotMs)) AddCounts(bucket->counts, c);
  }
  return true;
}

// Each station and port as if it alone were selected: its runs, and its
// units each from its first run there (a run without a serial a unit). Of
// the given stations only, where any are given.
bool PlaceCounts(ReportSource& source, const Selection& s, int64_t origin, const std::string& index,
                 const std::vector<std::string>& stations, Figures& figures, std::string& reason) {
  Filter f = RunsFilter(s);
  const std::string o = f.Next();
  f.params.push_back(Param::Int(origin));
  if (!stations.empty()) {
    std::string list;
    for (const std::string& station : stations) {
      list += (list.empty() ? "" : ", ") + f.Next();
      f.params.push_back(Param::Bytes(station));
    }
    f.where += " AND station IN (" + list + ")";
  }
  const std::string first = "(" + o + " + a / 2)";
  const std::string place = " AND t.station = pu.station AND t.port = pu.port";
  std::vector<Row> rows;
  if (!source.Query("WITH pu AS (SELECT serial, station, port, COUNT(*) AS n, "
                        "SUM(CASE WHEN outcome = 'passed' THEN 1 ELSE 0 END) AS np, MIN(" +
                        OrderKey(o, "failed") + ") AS a, MIN(" + OrderKey(o, "passed") + ") AS b FROM runs" +
                        index + " WHERE " + f.where + kVerdictRuns + " GROUP BY serial, station, port) "
                        "SELECT station, port, SUM(n), SUM(np), SUM(CASE WHEN serial IS NULL THEN n ELSE 1 END), "
                        "SUM(CASE WHEN serial IS NULL THEN np ELSE " +
                        PassedBy("a % 2 = 0", "b % 2 = 0", TieOutcome(s, "pu.serial", first, false, place)) +
                        " END), SUM(CASE WHEN serial IS NULL THEN n ELSE 0 END) FROM pu GROUP BY station, port",
                    f.params, rows, reason)) {
    return false;
  }
  for (const Row& row : rows) {
    StationPortRow p;
    p.station = Text(row[0]);
    p.port = Text(row[1]);
    p.counts.runs = Int(row[2]);
    p.counts.passed = Int(row[3]);
    p.counts.units = Int(row[4]);
    p.counts.firstPassed = Int(row[5]);
    p.counts.noSerial = Int(row[6]);
    figures.stations.push_back(p);
  }
  return true;
}

// SQLite groups by sorting, on one thread a query: the stations and ports
// are counted in `sets` parts, each of some of the stations, at the same
// time. The stations come from their index, one seek each. One part of all
// stations where there is nothing to share: a station selected, the
// stations not listed, or PostgreSQL, which groups by hashing, and where
// each part would read the whole range again (slower in the benchmark).
std::vector<std::vector<std::string>> StationSets(ReportSource& source, const Selection& s, size_t sets) {
  std::vector<Row> rows;
  std::string ignored;
  const std::string index = IndexHint(source, "runs_by_station");
  if (source.SqlDialect() != Dialect::Sqlite || s.station ||
      !source.Query("WITH RECURSIVE st(station) AS (SELECT (SELECT station FROM runs" + index +
                        " ORDER BY station LIMIT 1) UNION ALL SELECT (SELECT r.station FROM runs r" + index +
                        " WHERE r.station > st.station ORDER BY r.station LIMIT 1) FROM st WHERE st.station IS NOT "
                        "NULL) SELECT station FROM st WHERE station IS NOT NULL",
                    {}, rows, ignored) ||
      rows.size() < 2) {
    return {{}};
  }
  std::vector<std::vector<std::string>> split(std::min(sets, rows.size()));
  for (size_t i = 0; i < rows.size(); ++i) split[i % split.size()].push_back(Text(rows[i][0]));
  return split;
}

// The median duration of each station and port, exact, from two counts:
// of the durations in steps of kDurationStep ms, then of each millisecond
// within the steps that hold a middle run.
constexpr int64_t kDurationStep = 1024;

using PlaceMedianMap = std::map<std::pair<std::string, std::string>, double>;

bool PlaceMedians(ReportSource& source, const Selection& s, const std::string& index, PlaceMedianMap& medians,
                  std::string& reason) {
  Filter f = RunsFilter(s);
  const std::string step = std::to_string(kDurationStep);
  std::vector<Row> rows;
  if (!source.Query("SELECT station, port, duration_ms / " + step + " AS d, COUNT(*) FROM runs" + index + " WHERE " +
                        f.where + kVerdictRuns + " GROUP BY station, port, d",
                    f.params, rows, reason)) {
    return false;
  }
  // Per place: its middle runs' ranks (1-based; one or two), the step that
  // holds each, the runs in the steps below it, and its duration once found.
  struct Middle {
    int64_t runs = 0;
    std::map<int64_t, int64_t> steps;
    int64_t rank[2] = {0, 0}, step[2] = {0, 0}, below[2] = {0, 0}, within[2] = {0, 0}, ms[2] = {0, 0};
  };
  std::map<std::pair<std::string, std::string>, Middle> places;
  for (const Row& row : rows) {
    Middle& m = places[{Text(row[0]), Text(row[1])}];
    m.steps[Int(row[2])] += Int(row[3]);
    m.runs += Int(row[3]);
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
  for (const auto& [d, unused] : wanted) {
    list += (list.empty() ? "" : ", ") + f.Next();
    f.params.push_back(Param::Int(d));
  }
  if (!source.Query("SELECT station, port, duration_ms / " + step + " AS d, duration_ms, COUNT(*) FROM runs" + index +
                        " WHERE " + f.where + kVerdictRuns + " AND duration_ms / " + step + " IN (" + list +
                        ") GROUP BY station, port, duration_ms ORDER BY station, port, duration_ms",
                    f.params, rows, reason)) {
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
  for (const auto& [key, m] : places) medians[key] = (static_cast<double>(m.ms[0]) + static_cast<double>(m.ms[1])) / 2.0;
  return true;
}

bool FailureFigures(ReportSource& source, const Selection& s, Figures& figures, std::string& reason) {
  Filter f = RunsFilter(s);
  const std::string limit = f.Next();
  f.params.push_back(Param::Int(kFailureCauses));
  std::vector<Row> rows;
  if (!source.Query("SELECT failed_step, status, COUNT(*) AS n FROM runs WHERE " + f.where +
                        " AND loop_id IS NULL AND outcome = 'failed' GROUP BY failed_step, status "
                        "ORDER BY n DESC, COALESCE(failed_step, ''), status LIMIT " + limit,
                    f.params, rows, reason)) {
    return false;
  }
  for (const Row& row : rows) {
    FailureCause cause;
    cause.step = row[0];
    cause.status = Text(row[1]);
    cause.runs = Int(row[2]);
    figures.failures.push_back(cause);
  }
  return true;
}

bool StepFigures(ReportSource& source, const Selection& s, Figures& figures, std::string& reason) {
  Filter f = RunsFilter(s, "r.");
  // Every k-th millisecond's runs, k such that about kStepSampleRuns runs
  // of the range are measured: a spread needs no more, and a million runs'
  // ten million steps would cost seconds.
  const int64_t verdictRuns = std::max<int64_t>(figures.total.runs, 1);
  const int64_t every = std::max<int64_t>(1, verdictRuns / kStepSampleRuns);
  figures.stepSampleEvery = every;
  f.where += " AND r.started_ms % " + f.Next() + " = 0";
  f.params.push_back(Param::Int(every));
  std::vector<Row> rows;
  if (!source.Query("SELECT s.step, COUNT(*), MIN(s.duration_ms), MAX(s.duration_ms), "
                    "AVG(CAST(s.duration_ms AS DOUBLE PRECISION)), "
                    "AVG(CAST(s.duration_ms AS DOUBLE PRECISION) * CAST(s.duration_ms AS DOUBLE PRECISION)) "
                    "FROM runs r JOIN steps s ON s.run_id = r.run_id WHERE " + f.where +
                        " AND r.loop_id IS NULL AND r.outcome IN ('passed', 'failed') AND s.outcome = 'passed' "
                        "GROUP BY s.step",
                    f.params, rows, reason)) {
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
      figures.steps.push_back(it->second);
      byName.erase(it);
    }
  }
  for (const auto& [name, spread] : byName) figures.steps.push_back(spread);  // steps of another version
  return true;
}

// The units with a failed run, the latest (by their last run) first: the
// database picks them from its units; their runs then come as they are.
bool FailedUnitFigures(ReportSource& source, const Selection& s, const std::string& index, Figures& figures,
                       std::string& reason) {
  Filter f = RunsFilter(s);
  const std::string limit = f.Next();
  f.params.push_back(Param::Int(kFailedUnitsListed));
  std::vector<Row> rows;
  if (!source.Query("SELECT serial, run_id, l FROM (SELECT serial, NULL AS run_id, l FROM (SELECT serial, "
                        "MAX(started_ms) AS l FROM runs" + index + " WHERE " + f.where + kVerdictRuns +
                        " AND serial IS NOT NULL GROUP BY serial "
                        "HAVING MAX(CASE WHEN outcome = 'failed' THEN 1 ELSE 0 END) = 1) u "
                        "UNION ALL SELECT serial, run_id, started_ms FROM runs WHERE " + f.where + kVerdictRuns +
                        " AND serial IS NULL AND outcome = 'failed') x "
                        "ORDER BY l DESC, serial IS NULL, serial DESC, run_id DESC LIMIT " + limit,
                    f.params, rows, reason)) {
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
      serials += (serials.empty() ? "" : ", ") + bySerial.Next();
      bySerial.params.push_back(Param::Bytes(*unit.serial));
    } else {
      runIds += (runIds.empty() ? "" : ", ") + byRun.Next();
      byRun.params.push_back(Param::Text(unit.runId));
    }
    figures.failedUnits.push_back(std::move(unit));
  }
  // Each unit's runs in the range, oldest first: its counts, its last run
  // and its latest kHistoryRunsPerUnit as its history.
  std::map<std::string, std::vector<std::pair<std::string, HistoryRun>>> runsOf;  // serial or run id
  const std::string columns = "serial, run_id, started_ms, outcome, failed_step, status, station, port, socket";
  const std::pair<const std::string*, const Filter*> lists[] = {{&serials, &bySerial}, {&runIds, &byRun}};
  for (const auto& [list, filter] : lists) {
    if (list->empty()) continue;
    const std::string column = list == &serials ? "serial" : "run_id";
    if (!source.Query("SELECT " + columns + " FROM runs WHERE " + filter->where + kVerdictRuns + " AND " + column +
                          " IN (" + *list + ") ORDER BY serial, started_ms, run_id",
                      filter->params, rows, reason)) {
      return false;
    }
    for (const Row& row : rows) {
      runsOf[row[0] ? "s" + *row[0] : "r" + Text(row[1])].push_back(
          {Text(row[1]), {Int(row[2]), Text(row[3]), row[4], Text(row[5]), Text(row[6]), Text(row[7]), Int(row[8])}});
    }
  }
  for (FailedUnit& unit : figures.failedUnits) {
    const auto& runs = runsOf[unit.serial ? "s" + *unit.serial : "r" + unit.runId];
    if (runs.empty()) continue;
    const auto& [lastId, last] = runs.back();
    unit.runId = lastId;
    unit.lastOutcome = last.outcome;
    unit.lastStatus = last.status;
    unit.lastMs = last.startedMs;
    unit.runs = static_cast<int64_t>(runs.size());
    unit.failedRuns = std::count_if(runs.begin(), runs.end(), [](const auto& r) { return r.second.outcome == "failed"; });
    const size_t keep = std::min(runs.size(), static_cast<size_t>(kHistoryRunsPerUnit));
    for (size_t i = runs.size() - keep; i < runs.size(); ++i) unit.history.push_back(runs[i].second);
  }
  return true;
}

// Runs each part on a connection of its own, at the same time: the
// database's readers (SQLite's WAL readers, PostgreSQL's sessions) work in
// parallel. A part that gets no connection of its own runs on `source`,
// after the others, on this thread. False with the first part's reason
// that failed.
bool CountInParallel(ReportSource& source,
                     const std::vector<std::function<bool(ReportSource&, Figures&, std::string&)>>& parts,
                     std::vector<Figures>& counted, std::string& reason) {
  const size_t n = parts.size();
  std::vector<std::unique_ptr<ReportSource>> connections(n);
  std::vector<std::string> reasons(n);
  std::vector<char> ok(n, 0);
  std::vector<std::thread> threads;
  threads.reserve(n);
  for (size_t i = 1; i < n; ++i) {
    std::string ignored;  // no second connection: counted on `source` below
    connections[i] = source.Another(ignored);
    if (!connections[i]) continue;
    try {
      threads.emplace_back([&, i] { ok[i] = parts[i](*connections[i], counted[i], reasons[i]) ? 1 : 0; });
    } catch (const std::system_error&) {  // no thread to spare: counted on `source` below
      connections[i].reset();
    }
  }
  ok[0] = parts[0](source, counted[0], reasons[0]) ? 1 : 0;
  for (std::thread& thread : threads) thread.join();
  for (size_t i = 1; i < n; ++i) {
    if (!connections[i]) ok[i] = parts[i](source, counted[i], reasons[i]) ? 1 : 0;
  }
  for (size_t i = 0; i < n; ++i) {
    if (!ok[i]) {
      reason = reasons[i];
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<double> Percent(int64_t part, int64_t whole) {
  if (whole <= 0) return std::nullopt;
  return std::round(1000.0 * static_cast<double>(part) / static_cast<double>(whole)) / 10.0;
}

bool CheckStore(ReportSource& source, const Selection& selection, std::string& reason) {
  std::vector<Row> rows;
  std::string why;
  if (!source.Query("SELECT MAX(version) FROM zel_schema", {}, rows, why)) {
    reason = "not a results store (" + why + ")";
    return false;
  }
  if (rows.empty() || !rows[0][0]) {
    reason = "not a results store (its schema has no version)";
    return false;
  }
  const int64_t version = Int(rows[0][0]);
  if (version > store::kSchemaVersion) {
    reason = "the results store has a newer schema (version " + std::to_string(version) +
             "; this program knows versions up to " + std::to_string(store::kSchemaVersion) + "): use a newer zeltest";
    return false;
  }
  if (version < 1) {
    reason = "the results store has an unknown schema version " + std::to_string(version);
    return false;
  }
  const std::pair<const char*, const std::optional<std::string>*> named[] = {{"station", &selection.station},
                                                                            {"port", &selection.port}};
  for (const auto& [column, value] : named) {
    if (!*value) continue;
    if (!source.Query(std::string("SELECT 1 FROM runs WHERE ") + column + " = ?1 LIMIT 1", {Param::Bytes(**value)},
                      rows, reason)) {
      return false;
    }
    if (rows.empty()) {
      reason = std::string("unknown ") + column + " '" + **value + "': the store has no run of it";
      return false;
    }
  }
  return true;
}

bool ComputeFigures(ReportSource& source, const Selection& selection, Figures& figures, std::string& reason) {
  figures = Figures{};
  figures.selection = selection;
  figures.hourly = selection.untilMs - selection.sinceMs <= kHourlyUpToMs;
  figures.buckets = MakeBuckets(selection, figures.hourly);
  // A station's file is read through the report's indexes where it has them.
  const std::string index = IndexHint(source, "runs_by_unit");
  const int64_t origin = selection.sinceMs - ((selection.sinceMs % kSlotMs) + kSlotMs) % kSlotMs;
  const Selection& s = selection;

  // The figures in parts that need nothing of each other, each counted
  // into a copy of its own (the buckets ready) and merged below.
  int64_t failedNoSerial = 0, failedWithSerial = 0;
  PlaceMedianMap medians;
  std::vector<std::function<bool(ReportSource&, Figures&, std::string&)>> parts = {
      [&](ReportSource& db, Figures& f, std::string& why) {
        // The steps' sample rate follows from the runs counted first.
        return RunCounts(db, s, origin, index, f, failedNoSerial, why) && StepFigures(db, s, f, why);
      },
      [&](ReportSource& db, Figures& f, std::string& why) {
        return UnitCounts(db, s, origin, index, f, failedWithSerial, why);
      },
      [&](ReportSource& db, Figures&, std::string& why) { return PlaceMedians(db, s, index, medians, why); },
      [&](ReportSource& db, Figures& f, std::string& why) { return FailureFigures(db, s, f, why); },
      [&](ReportSource& db, Figures& f, std::string& why) { return FailedUnitFigures(db, s, index, f, why); },
  };
  const size_t firstPlacePart = parts.size();
  const std::vector<std::vector<std::string>> stationSets = StationSets(source, s, kPlaceParts);
  for (const std::vector<std::string>& stations : stationSets) {
    parts.push_back([&](ReportSource& db, Figures& f, std::string& why) {
      return PlaceCounts(db, s, origin, index, stations, f, why);
    });
  }
  std::vector<Figures> counted(parts.size(), figures);
  if (!CountInParallel(source, parts, counted, reason)) return false;

  Figures& runs = counted[0];
  figures.noVerdict = runs.noVerdict;
  figures.soak = runs.soak;
  figures.steps = std::move(runs.steps);
  figures.stepSampleEvery = runs.stepSampleEvery;
  for (const Figures* part : {&counted[0], &counted[1]}) {
    AddCounts(figures.total, part->total);
    for (size_t i = 0; i < figures.buckets.size(); ++i) AddCounts(figures.buckets[i].counts, part->buckets[i].counts);
  }
  for (size_t i = firstPlacePart; i < parts.size(); ++i) {
    figures.stations.insert(figures.stations.end(), counted[i].stations.begin(), counted[i].stations.end());
  }
  std::sort(figures.stations.begin(), figures.stations.end(), [](const StationPortRow& a, const StationPortRow& b) {
    return a.station != b.station ? a.station < b.station : a.port < b.port;
  });
  for (StationPortRow& p : figures.stations) {
    if (auto it = medians.find({p.station, p.port}); it != medians.end()) p.medianMs = it->second;
  }
  figures.failures = std::move(counted[3].failures);
  int64_t listed = 0;
  for (const FailureCause& cause : figures.failures) listed += cause.runs;
  figures.failuresOther = (figures.total.runs - figures.total.passed) - listed;
  figures.failedUnits = std::move(counted[4].failedUnits);
  figures.failedUnitsTotal = failedNoSerial + failedWithSerial;
  return true;
}

}  // namespace zel::report
