/*
 * Fills a results store with fixture runs and counts their yields independently, so that tests can
 * hold the report's figures against them. StoreWith makes a store in its own directory or on a
 * PostgreSQL server shared by the whole program, inserts the runs, and opens the same store again
 * through the report's reader. CountByHand works on the fixture runs alone and touches no store.
 * Setup errors are recorded as test failures.
 */
#include "store/store_setting.h"
#include "report/report_test_support.h"

#include <algorithm>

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

report::YieldCounts CountByHand(const std::vector<FixtureRun>& runs, const report::Selection& s) {
  std::map<std::string, std::vector<const FixtureRun*>> units;
  report::YieldCounts c;
  for (const FixtureRun& run : runs) {
    // The range is half open: a run that starts exactly at untilMs is left out.
    if (run.startedMs < s.sinceMs || run.startedMs >= s.untilMs || run.loopId) continue;
    if (run.outcome != "passed" && run.outcome != "failed") continue;
    if (s.station && run.station != *s.station) continue;
    if (s.port && run.port != *s.port) continue;
    ++c.runs;
    if (run.outcome == "passed") ++c.passed;
    if (!run.serial) ++c.noSerial;
    // The prefixes keep a serial from meeting an equal run id; a run without a serial forms a unit
    // of its own.
    units[run.serial ? "s:" + *run.serial : "r:" + run.runId].push_back(&run);
  }
  for (auto& [key, list] : units) {
    // Equal start times fall back to the run id, so first and last do not depend on the input
    // order.
    std::sort(list.begin(), list.end(), [](const FixtureRun* a, const FixtureRun* b) {
      return a->startedMs != b->startedMs ? a->startedMs < b->startedMs : a->runId < b->runId;
    });
    ++c.units;
    if (list.front()->outcome == "passed") ++c.firstPassed;
    if (list.back()->outcome == "passed") ++c.lastPassed;
  }
  return c;
}

}  // namespace zel::testing
