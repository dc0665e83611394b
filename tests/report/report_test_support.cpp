#include "store/store_setting.h"
#include "report/report_test_support.h"

#include <algorithm>
#include <iterator>

namespace zel::testing {

PostgresServer& SharedServer() {
  static PostgresServer* server = [] {
    auto* s = new PostgresServer();
    std::string reason;
    if (!s->Create(reason)) ADD_FAILURE() << "PostgreSQL: " << reason;
    // Stopped when the program ends.
    std::atexit([] { delete server; });
    return s;
  }();
  return *server;
}

StoreWith::StoreWith(Backend backend, const std::vector<FixtureRun>& runs) {
  std::string reason;
  store_ = backend == Backend::Sqlite ? MakeSqliteStore(dir_.File("store.sqlite"), reason)
                                      : MakePostgresStore(SharedServer().Conninfo(), reason);
  if (!store_) {
    ADD_FAILURE() << "making the store: " << reason;
    return;
  }
  // Put in newest first, so that no figure can lean on the rows' order.
  std::vector<FixtureRun> reversed(runs.rbegin(), runs.rend());
  if (!store_->InsertAll(reversed, reason)) ADD_FAILURE() << "filling the store: " << reason;
  source_ = report::OpenReportSource(store_->Name(), store::IsServerValue(store_->Name()), reason);
  if (!source_) ADD_FAILURE() << "opening the store: " << reason;
}

namespace {

bool HasVerdict(const FixtureRun& run) {
  return !run.loopId && (run.outcome == "passed" || run.outcome == "failed");
}

bool Before(const FixtureRun* a, const FixtureRun* b) {
  return a->startedMs != b->startedMs ? a->startedMs < b->startedMs : a->runId < b->runId;
}

bool In(const FixtureRun& run, const report::Selection& s) {
  return run.startedMs >= s.sinceMs && run.startedMs < s.untilMs && (!s.station || run.station == *s.station) &&
         (!s.port || run.port == *s.port);
}

std::string UnitOf(const FixtureRun& run) { return run.serial ? "s:" + *run.serial : "r:" + run.runId; }

// Each unit's first run with a verdict, anywhere in the store.
std::map<std::string, const FixtureRun*> FirstRuns(const std::vector<FixtureRun>& runs) {
  std::map<std::string, const FixtureRun*> first;
  for (const FixtureRun& run : runs) {
    if (!HasVerdict(run)) continue;
    const FixtureRun*& held = first[UnitOf(run)];
    if (!held || Before(&run, held)) held = &run;
  }
  return first;
}

// The counts of a selection; `by` narrows the runs and first runs further
// (an operator), or takes all.
report::YieldCounts Count(const std::vector<FixtureRun>& runs, const std::map<std::string, const FixtureRun*>& first,
                          const report::Selection& s, const std::optional<std::string>& by = std::nullopt) {
  report::YieldCounts c;
  std::map<std::string, std::vector<const FixtureRun*>> units;
  for (const FixtureRun& run : runs) {
    if (!HasVerdict(run) || !In(run, s) || (by && run.operatorName != *by)) continue;
    ++c.runs;
    if (run.outcome == "passed") ++c.passed;
    if (!run.serial) ++c.noSerial;
    units[UnitOf(run)].push_back(&run);
  }
  for (auto& [unit, list] : units) {
    std::sort(list.begin(), list.end(), Before);
    ++c.units;
    if (list.back()->outcome == "passed") ++c.lastPassed;
    if (std::any_of(list.begin(), list.end(), [](const FixtureRun* r) { return r->outcome == "failed"; })) {
      ++c.failedUnits;
    }
    if (first.at(unit)->startedMs < s.sinceMs) ++c.carriedOver;
  }
  for (const auto& [unit, run] : first) {
    if (!In(*run, s) || (by && run->operatorName != *by)) continue;
    ++c.firstUnits;
    if (run->outcome == "passed") ++c.firstPassed;
  }
  return c;
}

}  // namespace

HandCounts CountByHand(const std::vector<FixtureRun>& all, const report::Selection& s) {
  // A station's known units prove it: their runs are in no figure.
  std::vector<FixtureRun> runs;
  std::copy_if(all.begin(), all.end(), std::back_inserter(runs), [](const FixtureRun& run) { return !run.purpose; });
  const auto first = FirstRuns(runs);
  HandCounts hand;
  hand.total = Count(runs, first, s);
  hand.previous = Count(runs, first, s.Previous());
  for (const FixtureRun& run : runs) {
    if (!HasVerdict(run) || !In(run, s)) continue;
    report::Selection station = s, place = s;
    station.station = run.station;
    place.station = run.station;
    place.port = run.port;
    hand.stations[run.station] = Count(runs, first, station);
    hand.places[{run.station, run.port}] = Count(runs, first, place);
    hand.operators[run.operatorName] = Count(runs, first, s, run.operatorName);
  }
  return hand;
}

}  // namespace zel::testing
