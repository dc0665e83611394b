#include "report/report_figures.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <functional>
#include <map>
#include <memory>

#include "report/fixture_health.h"
#include "report/parallel_parts.h"
#include "report/report_parts.h"
#include "report/report_sql.h"
#include "store/schema.h"

namespace zel::report {
namespace {

using sql::Int;

constexpr int64_t kHourMs = 3600 * 1000;
constexpr int64_t kHourlyUpToMs = 48 * kHourMs;
constexpr int kSqliteFirstRunParts = 3;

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

}  // namespace

namespace parts {

TimeBucket* BucketOf(Figures& figures, int64_t slotStart) {
  auto after = std::upper_bound(figures.buckets.begin(), figures.buckets.end(), slotStart,
                                [](int64_t ms, const TimeBucket& b) { return ms < b.startMs; });
  return after == figures.buckets.begin() ? nullptr : &*std::prev(after);
}

}  // namespace parts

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
  figures.selection.purposes = sql::KeepsPurposes(source);
  figures.hourly = selection.untilMs - selection.sinceMs <= kHourlyUpToMs;
  figures.buckets = MakeBuckets(selection, figures.hourly);
  parts::Context c;
  c.selection = figures.selection;
  c.previous = figures.selection.Previous();
  const int64_t from = c.previous.sinceMs;
  c.origin = from - ((from % sql::kSlotMs) + sql::kSlotMs) % sql::kSlotMs;
  // A station's file is read through the report's indexes where it has them.
  c.unitIndex = sql::IndexHint(source, "runs_by_unit");

  // Each part counts into a copy of its own (the buckets ready), merged below.
  using Part = CountPart<Figures>;
  enum { kRuns, kUnits, kOthers, kStations, kOperators, kPlaces, kFirstRuns };
  // The first runs, the most work, in parts of the serials on SQLite,
  // whose every query runs on one thread; PostgreSQL finds them by
  // sorting the range once, which parts would each do again.
  const int firstRunParts = source.SqlDialect() == Dialect::Sqlite ? kSqliteFirstRunParts : 1;
  std::vector<Part> parts(kFirstRuns + firstRunParts);
  parts[kRuns] = [&](ReportSource& db, Figures& f, std::string& why) {
    // The steps' sample rate follows from the runs counted first.
    return parts::RunCounts(db, c, f, why) && parts::StepFigures(db, c, f, why);
  };
  parts[kUnits] = [&](ReportSource& db, Figures& f, std::string& why) {
    return parts::UnitTotals(db, c, c.selection, f.total, why);
  };
  // Fixture health's ports are held against the other ports of their
  // station, whichever port is selected. Their runs and failures come with
  // the places' runs (unless a port is selected), their unconfirmed
  // failures with the quick ones.
  Selection wholeStation = c.selection;
  wholeStation.port.reset();
  PortCountMap fixtureCounts;
  // The quick ones on one connection: every connection costs memory
  // (its page cache among it).
  parts[kOthers] = [&](ReportSource& db, Figures& f, std::string& why) {
    return parts::UnitTotals(db, c, c.previous, f.previous, why) && parts::FailureFigures(db, c, f, why) &&
           parts::FailedUnitFigures(db, c, f, why) && parts::RulesFigures(db, c, f, why) &&
           parts::UnconfirmedFailures(db, wholeStation, c.unitIndex, fixtureCounts, why) &&
           (!c.selection.port || parts::FixtureRuns(db, wholeStation, c.unitIndex, 0, 1, fixtureCounts, why));
  };
  parts[kStations] = [&](ReportSource& db, Figures& f, std::string& why) { return parts::StationUnits(db, c, f, why); };
  parts[kOperators] = [&](ReportSource& db, Figures& f, std::string& why) {
    return parts::OperatorRuns(db, c, f, why);
  };
  parts[kPlaces] = [&](ReportSource& db, Figures& f, std::string& why) { return parts::PlaceRuns(db, c, f, why); };
  for (int k = 0; k < firstRunParts; ++k) {
    parts[kFirstRuns + k] = [&, k](ReportSource& db, Figures& f, std::string& why) {
      return parts::FirstRuns(db, c, k, firstRunParts, f, why);
    };
  }
  std::vector<Figures> counted(parts.size(), figures);
  if (!CountInParallel(source, parts, counted, reason)) return false;

  // The runs, the units, and those first tested in each bucket and place.
  Figures& runs = counted[kRuns];
  figures.noVerdict = runs.noVerdict;
  figures.soak = runs.soak;
  figures.rules = counted[kOthers].rules;
  figures.steps = std::move(runs.steps);
  figures.stepSampleEvery = runs.stepSampleEvery;
  figures.total = counted[kUnits].total;
  figures.total.runs = runs.total.runs;
  figures.total.passed = runs.total.passed;
  figures.previous = counted[kOthers].previous;
  for (size_t i = 0; i < figures.buckets.size(); ++i) {
    figures.buckets[i].counts.runs = runs.buckets[i].counts.runs;
    figures.buckets[i].counts.passed = runs.buckets[i].counts.passed;
  }
  const auto addFirst = [](YieldCounts& into, const YieldCounts& from) {
    into.firstUnits += from.firstUnits;
    into.firstPassed += from.firstPassed;
  };
  std::map<std::pair<std::string, std::string>, StationPortRow> places;
  for (const StationPortRow& p : counted[kPlaces].places) places[{p.station, p.port}] = p;
  std::map<std::string, OperatorRow> operators;
  for (const OperatorRow& o : counted[kOperators].operators) operators[o.name] = o;
  for (int k = 0; k < firstRunParts; ++k) {
    const Figures& first = counted[kFirstRuns + k];
    addFirst(figures.total, first.total);
    addFirst(figures.previous, first.previous);
    for (size_t i = 0; i < figures.buckets.size(); ++i) addFirst(figures.buckets[i].counts, first.buckets[i].counts);
    for (const StationPortRow& p : first.places) {
      StationPortRow& row = places[{p.station, p.port}];
      row.station = p.station;
      row.port = p.port;
      addFirst(row.counts, p.counts);
    }
    for (const OperatorRow& o : first.operators) {
      OperatorRow& row = operators[o.name];
      row.name = o.name;
      addFirst(row.counts, o.counts);
    }
  }

  // Stations: the runs and first runs of their ports, and each station's
  // units with their last runs there.
  std::map<std::string, StationRow> stations;
  for (const StationRow& s : counted[kStations].stations) stations[s.station] = s;
  for (const auto& [key, p] : places) {
    figures.places.push_back(p);
    StationRow& s = stations[key.first];
    s.station = key.first;
    s.counts.runs += p.counts.runs;
    s.counts.passed += p.counts.passed;
    addFirst(s.counts, p.counts);
  }
  for (const auto& [name, s] : stations) figures.stations.push_back(s);
  for (const auto& [name, o] : operators) figures.operators.push_back(o);

  figures.failures = std::move(counted[kOthers].failures);
  int64_t listed = 0;
  for (const FailureCause& cause : figures.failures) listed += cause.runs;
  figures.failuresOther = (figures.total.runs - figures.total.passed) - listed;
  figures.failedUnits = std::move(counted[kOthers].failedUnits);
  if (!c.selection.port) {
    for (const StationPortRow& p : counted[kPlaces].places) {
      PortCounts& port = fixtureCounts[{p.station, p.port}];
      port.runs = p.fixture.runs;
      port.failures = p.fixture.failures;
    }
  }
  figures.fixtures = PortHealthFrom(fixtureCounts, c.selection.port);
  return true;
}

}  // namespace zel::report
