// The pieces of SQL that the report's counts share: the selection as a
// WHERE clause, a run's place in its unit's order, the first runs of the
// units, and reading a row's values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "report/report_figures.h"
#include "report/report_source.h"

namespace zel::report::sql {

// Every offset from UTC is a whole number of these: runs are counted by
// slot, and the slots put into local hours and days.
inline constexpr int64_t kSlotMs = 15 * 60 * 1000;

// Runs that count for the yields: a verdict, outside soak loops.
inline constexpr const char* kVerdictRuns = " AND loop_id IS NULL AND outcome IN ('passed', 'failed')";

// A WHERE clause with its parameters ?1 ...
struct Filter {
  std::string where;
  std::vector<Param> params;
  std::string Next() const { return "?" + std::to_string(params.size() + 1); }
  // Adds a parameter and gives its placeholder.
  std::string Add(Param value) {
    const std::string name = Next();
    params.push_back(std::move(value));
    return name;
  }
};

// The production runs that started in the range, of the station and port
// if given, as a condition whose parameters are added to `f`; `table` prefixes the
// columns ("r.").
std::string Where(const Selection& s, Filter& f, const std::string& table = "");
// Production runs only (no verification runs of a station's known units),
// where the store keeps runs' purposes; a condition to add, or "".
std::string Production(const Selection& s, const std::string& table = "");
// Whether the store keeps runs' purposes (schema 2 on): an older server's
// runs are all of production (a station's sender upgrades it).
bool KeepsPurposes(ReportSource& source);
// A filter of that condition alone.
Filter RunsFilter(const Selection& s, const std::string& table = "");

int64_t Int(const std::optional<std::string>& value);
double Real(const std::optional<std::string>& value);
std::string Text(const std::optional<std::string>& value);

// " INDEXED BY name" where the source is SQLite and holds that index
// (its planner takes the time index for a range and sorts, where a unit
// index read whole needs no sort); otherwise empty: the same figures.
std::string IndexHint(ReportSource& source, const std::string& name);

// A run's place in its unit's order as one number that MIN and MAX take:
// its start from `origin` (a placeholder, at or before every start
// counted) doubled, plus one for the outcome `second`. MIN over a unit's
// runs is at its first instant, MAX at its last, odd when a run of
// outcome `second` started then. Two runs of a unit at one millisecond
// with both outcomes are a tie that the run ids break, looked up only then.
std::string OrderKey(const std::string& origin, const char* second);

// 1 when the unit's last run passed, from MAX(OrderKey(o, "passed")) `c`
// and MAX(OrderKey(o, "failed")) `d`; `tie` is the outcome of the last
// run in run id order at that instant.
std::string LastPassed(const std::string& c, const std::string& d, const std::string& tie);

// The outcome of the last in run id order of a unit's runs with a verdict
// that started at `at`, within `s`; `place` narrows it further
// (" AND t.station = su.station").
std::string LastTieOutcome(Dialect dialect, const Selection& s, Filter& f, const std::string& unit,
                           const std::string& at, const std::string& place = "");

// Run ids in the order SQLite compares them (byte by byte), on both.
std::string RunIdOrder(Dialect dialect, const std::string& column);

// A common table expression `first_runs` (serial, started_ms, station,
// port, operator, outcome): the first run with a verdict ever of each
// unit with a serial, in start and then run id order, among the store's
// runs before the end of `tested`. Where `onlyTested`, only of the units
// with a run with a verdict in `tested` (quicker where the store holds
// much more before it). Of the serials in part `part` of `parts` only,
// where there are more than one (SQLite only: its functions split them),
// a share of the work for each of its connections. Its parameters go into
// `f`.
std::string FirstRunsCte(Dialect dialect, const Selection& tested, bool onlyTested, int part, int parts, Filter& f);

// The first runs (of FirstRunsCte with the same `tested`) that are in
// `tested`, as a condition on first_runs.
std::string FirstRunsIn(const Selection& tested, Filter& f);

// Whether the store holds more runs before `tested` than in it: then
// FirstRunsCte reads only the tested units' runs. Counted on the time
// index, at most twice the runs in `tested`.
bool MostlyBefore(ReportSource& source, const Selection& tested);

}  // namespace zel::report::sql
