// What the report's tests share: runs made in a line, the stores of both
// back ends (one PostgreSQL server for the whole test program), and the
// figures counted by hand from a list of runs, without SQL.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "report/report_command.h"
#include "report/report_figures.h"
#include "support/report_store.h"
#include "support/temp_dir.h"

namespace zel::testing {

// 2026-03-02T00:00:00Z: the day the fixtures' runs happen.
inline constexpr int64_t kDay0 = 1772409600000;
inline constexpr int64_t kMinute = 60 * 1000;

inline FixtureRun At(int minute, std::optional<std::string> serial, const std::string& outcome,
                     const std::string& port = "COM1", int socket = 1, const std::string& station = "st1") {
  static int next = 0;
  FixtureRun run;
  char id[40];
  std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", ++next);
  run.runId = id;
  run.serial = std::move(serial);
  run.outcome = outcome;
  run.startedMs = kDay0 + minute * kMinute;
  run.port = port;
  run.socket = socket;
  run.station = station;
  if (outcome == "failed") {
    run.failedStep = "CheckClock";
    run.status = "時計エラー";
  } else if (outcome == "aborted") {
    run.status = "中断しました";
  } else if (outcome != "passed") {
    run.status = outcome;
  }
  return run;
}

inline FixtureRun InLoop(FixtureRun run, const std::string& loop, int iteration) {
  run.loopId = loop;
  run.iteration = iteration;
  return run;
}

// The PostgreSQL server of this test program, started at its first use.
PostgresServer& SharedServer();

enum class Backend { Sqlite, Postgres };
inline std::string BackendName(const ::testing::TestParamInfo<Backend>& info) {
  return info.param == Backend::Sqlite ? "Sqlite" : "Postgres";
}

// A store of the given back end holding `runs`.
class StoreWith {
 public:
  StoreWith(Backend backend, const std::vector<FixtureRun>& runs);
  report::ReportSource& Source() { return *source_; }
  FixtureStore& Store() { return *store_; }

 private:
  TempDir dir_;
  std::unique_ptr<FixtureStore> store_;
  std::unique_ptr<report::ReportSource> source_;
};

inline report::Selection Day(int hours = 24) { return {kDay0, kDay0 + hours * 3600 * 1000LL, {}, {}}; }

// A known unit's run proving the station (the station's rules' [verify]).
inline FixtureRun Verifying(FixtureRun run) {
  run.purpose = "verification";
  return run;
}

inline FixtureRun By(FixtureRun run, const std::string& operatorName) {
  run.operatorName = operatorName;
  return run;
}

// The figures counted straight from the runs, the way a person would, as
// the README defines them: each unit's runs in time order (then by run
// id), its first run ever in the whole store, its last in the range.
struct HandCounts {
  report::YieldCounts total;     // every field
  report::YieldCounts previous;  // units, lastPassed, firstUnits, firstPassed
  std::map<std::string, report::YieldCounts> stations;                      // runs, passed, units, lastPassed, first*
  std::map<std::pair<std::string, std::string>, report::YieldCounts> places;  // runs, passed, first*
  std::map<std::string, report::YieldCounts> operators;                     // runs, passed, units, first*
};
HandCounts CountByHand(const std::vector<FixtureRun>& runs, const report::Selection& selection);

}  // namespace zel::testing
