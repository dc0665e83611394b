#include "report/report_figures.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <map>

#include "comm/run_report.h"

namespace zel::report {
namespace {

constexpr int64_t kSlotMs = 15 * 60 * 1000;  // every zone's offset is a whole number of them
constexpr int64_t kHourMs = 3600 * 1000;
constexpr int64_t kHourlyUpToMs = 48 * kHourMs;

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

// A unit: its serial, or the run itself when it has none.
constexpr const char* kUnit = "serial, CASE WHEN serial IS NULL THEN run_id END";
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

bool YieldFigures(ReportSource& source, const Selection& s, Figures& figures, std::string& reason) {
  Filter f = RunsFilter(s);
  const int64_t origin = s.sinceMs - ((s.sinceMs % kSlotMs) + kSlotMs) % kSlotMs;
  const std::string originParam = f.Next();
  f.params.push_back(Param::Int(origin));
  const std::string sql = std::string() +
      "WITH v AS (SELECT run_id, serial, station, port, outcome, started_ms, duration_ms FROM runs WHERE " +
      f.where + kVerdictRuns + "), "
      "r AS MATERIALIZED (SELECT serial, station, port, outcome, duration_ms, "
      "(started_ms - " + originParam + ") / " + std::to_string(kSlotMs) + " AS slot, "
      "ROW_NUMBER() OVER unit_order AS unit_rank, "
      "COUNT(*) OVER (unit_order ROWS BETWEEN UNBOUNDED PRECEDING AND UNBOUNDED FOLLOWING) AS unit_runs, "
      "ROW_NUMBER() OVER (PARTITION BY station, port, " + kUnit + " ORDER BY started_ms, run_id) AS place_rank, "
      "ROW_NUMBER() OVER (PARTITION BY station, port ORDER BY duration_ms) AS duration_rank, "
      "COUNT(*) OVER (PARTITION BY station, port) AS place_runs "
      "FROM v WINDOW unit_order AS (PARTITION BY " + kUnit + " ORDER BY started_ms, run_id)) "
      "SELECT 0, slot, NULL, NULL, COUNT(*), COUNT(*) FILTER (WHERE outcome = 'passed'), "
      "COUNT(*) FILTER (WHERE unit_rank = 1), COUNT(*) FILTER (WHERE unit_rank = 1 AND outcome = 'passed'), "
      "COUNT(*) FILTER (WHERE unit_rank = unit_runs AND outcome = 'passed'), "
      "COUNT(*) FILTER (WHERE serial IS NULL), NULL "
      "FROM r GROUP BY slot "
      "UNION ALL "
      "SELECT 1, NULL, station, port, COUNT(*), COUNT(*) FILTER (WHERE outcome = 'passed'), "
      "COUNT(*) FILTER (WHERE place_rank = 1), COUNT(*) FILTER (WHERE place_rank = 1 AND outcome = 'passed'), "
      "0, COUNT(*) FILTER (WHERE serial IS NULL), "
      "AVG(CAST(duration_ms AS DOUBLE PRECISION)) FILTER "
      "(WHERE duration_rank IN ((place_runs + 1) / 2, (place_runs + 2) / 2)) "
      "FROM r GROUP BY station, port";
  std::vector<Row> rows;
  if (!source.Query(sql, f.params, rows, reason)) return false;
  for (const Row& row : rows) {
    YieldCounts c;
    c.runs = Int(row[4]);
    c.passed = Int(row[5]);
    c.units = Int(row[6]);
    c.firstPassed = Int(row[7]);
    c.lastPassed = Int(row[8]);
    c.noSerial = Int(row[9]);
    if (Int(row[0]) == 0) {
      AddCounts(figures.total, c);
      const int64_t slotStart = origin + Int(row[1]) * kSlotMs;
      auto after = std::upper_bound(figures.buckets.begin(), figures.buckets.end(), slotStart,
                                    [](int64_t ms, const TimeBucket& b) { return ms < b.startMs; });
      if (after != figures.buckets.begin()) AddCounts(std::prev(after)->counts, c);
    } else {
      StationPortRow place;
      place.station = Text(row[2]);
      place.port = Text(row[3]);
      place.counts = c;
      place.medianMs = Real(row[10]);
      figures.stations.push_back(place);
    }
  }
  std::sort(figures.stations.begin(), figures.stations.end(), [](const StationPortRow& a, const StationPortRow& b) {
    return a.station != b.station ? a.station < b.station : a.port < b.port;
  });
  return true;
}

void CountNoVerdict(NoVerdictCounts& counts, const std::string& outcome, int64_t n) {
  if (outcome == "aborted") counts.aborted += n;
  if (outcome == "port not opened") counts.portNotOpened += n;
  if (outcome == "no work directory") counts.noWorkDirectory += n;
}

bool OutcomeFigures(ReportSource& source, const Selection& s, Figures& figures, std::string& reason) {
  const Filter f = RunsFilter(s);
  std::vector<Row> rows;
  if (!source.Query("SELECT CASE WHEN loop_id IS NULL THEN 0 ELSE 1 END AS soak, outcome, COUNT(*) FROM runs WHERE " +
                        f.where + " GROUP BY soak, outcome",
                    f.params, rows, reason)) {
    return false;
  }
  for (const Row& row : rows) {
    const std::string outcome = Text(row[1]);
    const int64_t n = Int(row[2]);
    if (Int(row[0]) == 0) {
      CountNoVerdict(figures.noVerdict, outcome, n);
      continue;
    }
    figures.soak.iterations += n;
    if (outcome == "passed") figures.soak.passed += n;
    if (outcome == "failed") figures.soak.failed += n;
    CountNoVerdict(figures.soak.noVerdict, outcome, n);
  }
  if (figures.soak.iterations == 0) return true;
  if (!source.Query("SELECT COUNT(DISTINCT loop_id) FROM runs WHERE " + f.where + " AND loop_id IS NOT NULL",
                    f.params, rows, reason)) {
    return false;
  }
  figures.soak.loops = rows.empty() ? 0 : Int(rows[0][0]);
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
  int64_t listed = 0;
  for (const Row& row : rows) {
    FailureCause cause;
    cause.step = row[0];
    cause.status = Text(row[1]);
    cause.runs = Int(row[2]);
    listed += cause.runs;
    figures.failures.push_back(cause);
  }
  figures.failuresOther = (figures.total.runs - figures.total.passed) - listed;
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
  for (const comm::StepInfo& info : comm::kSteps) {
    if (auto it = byName.find(info.name); it != byName.end()) {
      figures.steps.push_back(it->second);
      byName.erase(it);
    }
  }
  for (const auto& [name, spread] : byName) figures.steps.push_back(spread);  // steps of another version
  return true;
}

bool FailedUnitFigures(ReportSource& source, const Selection& s, Figures& figures, std::string& reason) {
  Filter f = RunsFilter(s);
  const std::string limit = f.Next();
  f.params.push_back(Param::Int(kFailedUnitsListed));
  const std::string unitWindow = std::string("PARTITION BY ") + kUnit;
  std::vector<Row> rows;
  if (!source.Query(std::string() +
                        "WITH v AS (SELECT run_id, serial, outcome, failed_step, status, started_ms, station, port, "
                        "socket FROM runs WHERE " + f.where + kVerdictRuns + "), "
                        "r AS (SELECT v.*, ROW_NUMBER() OVER (" + unitWindow +
                        " ORDER BY started_ms DESC, run_id DESC) AS back, "
                        "COUNT(*) OVER (" + unitWindow + ") AS unit_runs, "
                        "SUM(CASE WHEN outcome = 'failed' THEN 1 ELSE 0 END) OVER (" + unitWindow + ") AS unit_failed "
                        "FROM v), "
                        "f AS (SELECT * FROM r WHERE back = 1 AND unit_failed > 0) "
                        "SELECT serial, run_id, outcome, status, started_ms, unit_runs, unit_failed, "
                        "(SELECT COUNT(*) FROM f), failed_step, station, port, socket "
                        "FROM f ORDER BY started_ms DESC, run_id DESC LIMIT " + limit,
                    f.params, rows, reason)) {
    return false;
  }
  Filter history = RunsFilter(s);
  std::string serials;
  for (const Row& row : rows) {
    FailedUnit unit;
    unit.serial = row[0];
    unit.runId = Text(row[1]);
    unit.lastOutcome = Text(row[2]);
    unit.lastStatus = Text(row[3]);
    unit.lastMs = Int(row[4]);
    unit.runs = Int(row[5]);
    unit.failedRuns = Int(row[6]);
    figures.failedUnitsTotal = Int(row[7]);
    if (!unit.serial) {  // a unit of one run: its history is that run
      unit.history.push_back({unit.lastMs, unit.lastOutcome, row[8], unit.lastStatus, Text(row[9]), Text(row[10]),
                              Int(row[11])});
    } else {
      serials += (serials.empty() ? "" : ", ") + history.Next();
      history.params.push_back(Param::Bytes(*unit.serial));
    }
    figures.failedUnits.push_back(std::move(unit));
  }
  if (serials.empty()) return true;
  if (!source.Query("SELECT serial, started_ms, outcome, failed_step, status, station, port, socket FROM runs WHERE " +
                        history.where + kVerdictRuns + " AND serial IN (" + serials +
                        ") ORDER BY serial, started_ms, run_id",
                    history.params, rows, reason)) {
    return false;
  }
  std::map<std::string, std::vector<HistoryRun>> bySerial;
  for (const Row& row : rows) {
    bySerial[Text(row[0])].push_back(
        {Int(row[1]), Text(row[2]), row[3], Text(row[4]), Text(row[5]), Text(row[6]), Int(row[7])});
  }
  for (FailedUnit& unit : figures.failedUnits) {
    if (!unit.serial) continue;
    std::vector<HistoryRun>& runs = bySerial[*unit.serial];
    const size_t keep = std::min(runs.size(), static_cast<size_t>(kHistoryRunsPerUnit));
    unit.history.assign(runs.end() - static_cast<std::ptrdiff_t>(keep), runs.end());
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
  if (version > 1) {
    reason = "the results store has schema version " + std::to_string(version) +
             ", newer than this program reads (1); update zeltest";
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
  return YieldFigures(source, selection, figures, reason) && OutcomeFigures(source, selection, figures, reason) &&
         FailureFigures(source, selection, figures, reason) && StepFigures(source, selection, figures, reason) &&
         FailedUnitFigures(source, selection, figures, reason);
}

}  // namespace zel::report
