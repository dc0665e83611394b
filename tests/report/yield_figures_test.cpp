// The report's figures on both back ends, against figures worked out by
// hand for small cases.
#include <gtest/gtest.h>

#include "report/report_figures.h"
#include "report/report_output.h"
#include "report/report_test_support.h"
#include "store/schema.h"

namespace zel::testing {
namespace {

using report::Figures;

struct Expected {
  int64_t runs, verdictRuns, passed, units, noSerial, firstPassed, lastPassed, retests;
  int64_t aborted, portNotOpened, noWorkDirectory;
  int64_t soakLoops, soakIterations, soakPassed, soakFailed;
};

struct YieldCase {
  const char* name;
  std::vector<FixtureRun> runs;
  Expected expected;
};

std::vector<YieldCase> Cases() {
  return {
      {"retest in another socket",
       {At(10, "A1", "failed", "COM1", 1), At(20, "A1", "passed", "COM2", 2), At(15, "B1", "passed", "COM1", 1)},
       //  runs verdict passed units noSerial fp lp retests ab pno nwd loops it ip if
       {3, 3, 2, 2, 0, 1, 2, 1, 0, 0, 0, 0, 0, 0, 0}},
      {"fails twice, then passes",
       {At(10, "C1", "failed"), At(20, "C1", "failed"), At(30, "C1", "passed")},
       {3, 3, 1, 1, 0, 0, 1, 2, 0, 0, 0, 0, 0, 0, 0}},
      {"passes, then fails at a retest",
       {At(10, "G1", "passed"), At(20, "G1", "failed")},
       {2, 2, 1, 1, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0}},
      {"runs without a serial",
       {At(10, std::nullopt, "passed"), At(10, std::nullopt, "failed"), At(12, std::nullopt, "passed")},
       {3, 3, 2, 3, 3, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"an aborted run and runs that never started",
       {At(10, "D1", "aborted"), At(20, "D1", "passed"), At(30, "E1", "port not opened"),
        At(40, "E1", "no work directory"), At(50, std::nullopt, "aborted")},
       {5, 1, 1, 1, 0, 1, 1, 0, 2, 1, 1, 0, 0, 0, 0}},
      {"a soak loop beside a run",
       {InLoop(At(10, "F1", "passed"), "loop-1", 1), InLoop(At(20, "F1", "failed"), "loop-1", 2),
        InLoop(At(30, "F1", "aborted"), "loop-1", 3), InLoop(At(40, "F2", "passed"), "loop-2", 1),
        At(50, "F1", "failed"), At(60, "F1", "passed")},
       {2, 2, 1, 1, 0, 0, 1, 1, 0, 0, 0, 2, 4, 2, 1}},
      {"outside the range",
       {At(-10, "H1", "failed"), At(10, "H1", "passed"), At(24 * 60, "H1", "failed")},
       {1, 1, 1, 1, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
}

void ExpectFigures(const Figures& f, const Expected& e) {
  EXPECT_EQ(f.Runs(), e.runs);
  EXPECT_EQ(f.total.runs, e.verdictRuns);
  EXPECT_EQ(f.total.passed, e.passed);
  EXPECT_EQ(f.total.units, e.units);
  EXPECT_EQ(f.total.noSerial, e.noSerial);
  EXPECT_EQ(f.total.firstPassed, e.firstPassed);
  EXPECT_EQ(f.total.lastPassed, e.lastPassed);
  EXPECT_EQ(f.total.Retests(), e.retests);
  EXPECT_EQ(f.noVerdict.aborted, e.aborted);
  EXPECT_EQ(f.noVerdict.portNotOpened, e.portNotOpened);
  EXPECT_EQ(f.noVerdict.noWorkDirectory, e.noWorkDirectory);
  EXPECT_EQ(f.soak.loops, e.soakLoops);
  EXPECT_EQ(f.soak.iterations, e.soakIterations);
  EXPECT_EQ(f.soak.passed, e.soakPassed);
  EXPECT_EQ(f.soak.failed, e.soakFailed);
}

class YieldFigures : public ::testing::TestWithParam<Backend> {};

TEST_P(YieldFigures, EachCaseGivesTheFiguresWorkedOutByHand) {
  for (const YieldCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    StoreWith store(GetParam(), c.runs);
    Figures f;
    std::string reason;
    ASSERT_TRUE(report::ComputeFigures(store.Source(), Day(), f, reason)) << reason;
    ExpectFigures(f, c.expected);
  }
}

TEST_P(YieldFigures, AllCasesInOneStoreAddUp) {
  std::vector<FixtureRun> all;
  Expected sum{};
  for (const YieldCase& c : Cases()) {
    all.insert(all.end(), c.runs.begin(), c.runs.end());
    const Expected& e = c.expected;
    for (auto [into, add] : {std::pair{&sum.runs, e.runs}, {&sum.verdictRuns, e.verdictRuns}, {&sum.passed, e.passed},
                             {&sum.units, e.units}, {&sum.noSerial, e.noSerial}, {&sum.firstPassed, e.firstPassed},
                             {&sum.lastPassed, e.lastPassed}, {&sum.retests, e.retests}, {&sum.aborted, e.aborted},
                             {&sum.portNotOpened, e.portNotOpened}, {&sum.noWorkDirectory, e.noWorkDirectory},
                             {&sum.soakLoops, e.soakLoops}, {&sum.soakIterations, e.soakIterations},
                             {&sum.soakPassed, e.soakPassed}, {&sum.soakFailed, e.soakFailed}}) {
      *into += add;
    }
  }
  StoreWith store(GetParam(), all);
  Figures f;
  std::string reason;
  ASSERT_TRUE(report::ComputeFigures(store.Source(), Day(), f, reason)) << reason;
  ExpectFigures(f, sum);
  EXPECT_EQ(report::Percent(f.total.firstPassed, f.total.units), report::Percent(sum.firstPassed, sum.units));
}

// The store as one connection that cannot open another: every part of the
// figures is then counted on it, one after the other.
class OneConnection : public report::ReportSource {
 public:
  explicit OneConnection(report::ReportSource& inner) : inner_(inner) {}
  bool Query(const std::string& sql, const std::vector<report::Param>& params, std::vector<report::Row>& rows,
             std::string& reason) override {
    ++queries;
    return inner_.Query(sql, params, rows, reason);
  }
  report::Dialect SqlDialect() const override { return inner_.SqlDialect(); }
  int queries = 0;

 private:
  report::ReportSource& inner_;
};

TEST_P(YieldFigures, OneConnectionCountsTheSameFiguresAsSeveral) {
  std::vector<FixtureRun> all;
  for (const YieldCase& c : Cases()) all.insert(all.end(), c.runs.begin(), c.runs.end());
  all.push_back(At(70, "Z9", "failed", "COM2", 2));
  all.back().durationMs = 7000;
  StoreWith store(GetParam(), all);
  Figures several, one;
  std::string reason;
  ASSERT_TRUE(report::ComputeFigures(store.Source(), Day(), several, reason)) << reason;
  OneConnection only(store.Source());
  ASSERT_TRUE(report::ComputeFigures(only, Day(), one, reason)) << reason;
  EXPECT_GT(only.queries, 8);  // all of them here
  EXPECT_EQ(report::FiguresJson(one), report::FiguresJson(several));
  EXPECT_EQ(several.stations.size(), 2u);
  EXPECT_GT(several.failedUnits.size(), 0u);
  EXPECT_GT(several.failures.size(), 0u);
}

TEST_P(YieldFigures, EachStationAndPortCountsItsOwnUnitsAndMedian) {
  std::vector<FixtureRun> runs = {At(10, "A1", "failed", "COM1", 1), At(20, "A1", "passed", "COM2", 2),
                                  At(15, "B1", "passed", "COM1", 1), At(16, "B2", "passed", "COM1", 1),
                                  At(30, "C1", "passed", "COM1", 1)};
  runs[0].durationMs = 4000, runs[1].durationMs = 9000, runs[2].durationMs = 1000, runs[3].durationMs = 3000;
  runs[4].durationMs = 2000;
  runs[4].station = "st2";
  StoreWith store(GetParam(), runs);
  Figures f;
  std::string reason;
  ASSERT_TRUE(report::ComputeFigures(store.Source(), Day(), f, reason)) << reason;
  ASSERT_EQ(f.stations.size(), 3u);
  const auto& com1 = f.stations[0];
  EXPECT_EQ(com1.station + "/" + com1.port, "st1/COM1");
  EXPECT_EQ(com1.counts.runs, 3);
  EXPECT_EQ(com1.counts.units, 3);
  EXPECT_EQ(com1.counts.firstPassed, 2);
  EXPECT_DOUBLE_EQ(com1.medianMs, 3000);  // of 1000, 3000, 4000
  const auto& com2 = f.stations[1];
  EXPECT_EQ(com2.station + "/" + com2.port, "st1/COM2");
  EXPECT_EQ(com2.counts.units, 1);
  EXPECT_EQ(com2.counts.firstPassed, 1);  // A1's first run here passed
  EXPECT_DOUBLE_EQ(com2.medianMs, 9000);
  EXPECT_EQ(f.stations[2].station, "st2");

  // A station of its own, and a port: the same as its row.
  report::Selection only = Day();
  only.station = "st1";
  only.port = "COM1";
  ASSERT_TRUE(report::ComputeFigures(store.Source(), only, f, reason)) << reason;
  EXPECT_EQ(f.total.runs, 3);
  EXPECT_EQ(f.total.units, 3);
  EXPECT_EQ(f.total.firstPassed, 2);
  EXPECT_EQ(f.total.lastPassed, 2);

  // Two runs: the median is the mean of both.
  only.port = "COM2";
  only.station.reset();
  std::vector<FixtureRun> two = {At(1, "X", "passed"), At(2, "Y", "passed")};
  two[0].durationMs = 1000, two[1].durationMs = 2000;
  StoreWith pair(GetParam(), two);
  ASSERT_TRUE(report::ComputeFigures(pair.Source(), Day(), f, reason)) << reason;
  ASSERT_EQ(f.stations.size(), 1u);
  EXPECT_DOUBLE_EQ(f.stations[0].medianMs, 1500);
}

TEST_P(YieldFigures, BucketsCountRunsAndTheUnitsFirstTestedInThem) {
  // 3 hours: a unit fails at 00:10 and passes at 01:20; another passes at 01:30.
  const std::vector<FixtureRun> runs = {At(10, "A", "failed"), At(80, "A", "passed"), At(90, "B", "passed"),
                                        At(170, std::nullopt, "failed")};
  StoreWith store(GetParam(), runs);
  Figures f;
  std::string reason;
  ASSERT_TRUE(report::ComputeFigures(store.Source(), Day(3), f, reason)) << reason;
  ASSERT_TRUE(f.hourly);
  ASSERT_EQ(f.buckets.size(), 3u);
  const int64_t expected[3][4] = {{1, 0, 1, 0}, {2, 2, 1, 1}, {1, 0, 1, 0}};  // runs passed units firstPassed
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(f.buckets[i].startMs, kDay0 + i * 3600000LL);
    EXPECT_EQ(f.buckets[i].counts.runs, expected[i][0]);
    EXPECT_EQ(f.buckets[i].counts.passed, expected[i][1]);
    EXPECT_EQ(f.buckets[i].counts.units, expected[i][2]);
    EXPECT_EQ(f.buckets[i].counts.firstPassed, expected[i][3]);
  }
  // Three days: a bucket a day.
  ASSERT_TRUE(report::ComputeFigures(store.Source(), Day(72), f, reason)) << reason;
  EXPECT_FALSE(f.hourly);
  EXPECT_EQ(f.buckets.size(), 3u);
  EXPECT_EQ(f.buckets[0].counts.runs, 4);
}

TEST_P(YieldFigures, EachRunWithoutASerialIsAUnitOfItsStationAndPort) {
  const std::vector<FixtureRun> runs = {At(10, std::nullopt, "passed"), At(11, std::nullopt, "failed"),
                                        At(12, std::nullopt, "passed"), At(13, "K1", "failed"), At(14, "K1", "passed")};
  StoreWith store(GetParam(), runs);
  Figures f;
  std::string reason;
  ASSERT_TRUE(report::ComputeFigures(store.Source(), Day(), f, reason)) << reason;
  ASSERT_EQ(f.stations.size(), 1u);
  EXPECT_EQ(f.stations[0].counts.runs, 5);
  EXPECT_EQ(f.stations[0].counts.units, 4);
  EXPECT_EQ(f.stations[0].counts.noSerial, 3);
  EXPECT_EQ(f.stations[0].counts.firstPassed, 2);
  EXPECT_EQ(f.failedUnitsTotal, 2);  // the run without a serial that failed, and K1
}

TEST_P(YieldFigures, RunsOfAUnitAtOneInstantAreOrderedByTheirIds) {
  // Each pair starts in the same millisecond; the run made second has the
  // greater id, and so is the later run of the unit.
  for (const bool failedFirst : {true, false}) {
    SCOPED_TRACE(failedFirst ? "failed, then passed" : "passed, then failed");
    const std::vector<FixtureRun> runs = {At(10, "T1", failedFirst ? "failed" : "passed"),
                                          At(10, "T1", failedFirst ? "passed" : "failed")};
    StoreWith store(GetParam(), runs);
    Figures f;
    std::string reason;
    ASSERT_TRUE(report::ComputeFigures(store.Source(), Day(), f, reason)) << reason;
    EXPECT_EQ(f.total.units, 1);
    EXPECT_EQ(f.total.firstPassed, failedFirst ? 0 : 1);
    EXPECT_EQ(f.total.lastPassed, failedFirst ? 1 : 0);
    ASSERT_EQ(f.stations.size(), 1u);
    EXPECT_EQ(f.stations[0].counts.firstPassed, failedFirst ? 0 : 1);
    ASSERT_EQ(f.failedUnits.size(), 1u);
    EXPECT_EQ(f.failedUnits[0].lastOutcome, failedFirst ? "passed" : "failed");
    EXPECT_EQ(f.failedUnits[0].runId, runs[1].runId);
  }
}

TEST_P(YieldFigures, FailuresStepsAndFailedUnits) {
  std::vector<FixtureRun> runs;
  for (int i = 0; i < 14; ++i) {  // 14 causes: the last two go to "other"
    for (int k = 0; k <= (i == 0 ? 3 : 0); ++k) {
      FixtureRun r = At(i * 10 + k, "U" + std::to_string(i), "failed");
      r.failedStep = "FormatCard";
      r.status = "フォーマット失敗 " + std::to_string(100 + i);
      runs.push_back(r);
    }
  }
  FixtureRun good = At(300, "U1", "passed");
  good.steps = {{"CheckVersion", "passed", 100, "v"}, {"CheckClock", "passed", 3000, "c"}};
  FixtureRun good2 = At(301, "U2", "passed");
  good2.steps = {{"CheckVersion", "passed", 300, "v"}, {"CheckClock", "failed", 99999, "c"}};
  runs.push_back(good);
  runs.push_back(good2);
  StoreWith store(GetParam(), runs);
  Figures f;
  std::string reason;
  ASSERT_TRUE(report::ComputeFigures(store.Source(), Day(), f, reason)) << reason;

  ASSERT_EQ(f.failures.size(), static_cast<size_t>(report::kFailureCauses));
  EXPECT_EQ(f.failures[0].runs, 4);
  EXPECT_EQ(f.failures[0].status, "フォーマット失敗 100");
  EXPECT_EQ(f.failures[1].status, "フォーマット失敗 101");
  EXPECT_EQ(f.failuresOther, 2);

  ASSERT_EQ(f.steps.size(), 2u);
  EXPECT_EQ(f.steps[0].step, "CheckVersion");  // in the run's order
  EXPECT_EQ(f.steps[0].count, 2);
  EXPECT_EQ(f.steps[0].minMs, 100);
  EXPECT_EQ(f.steps[0].maxMs, 300);
  EXPECT_NEAR(f.steps[0].meanMs, 200, 1e-6);
  EXPECT_NEAR(f.steps[0].sigmaMs, 100, 1e-6);
  EXPECT_EQ(f.steps[1].step, "CheckClock");
  EXPECT_EQ(f.steps[1].count, 1);  // the failed one is no duration of the step
  EXPECT_EQ(f.steps[1].maxMs, 3000);

  EXPECT_EQ(f.failedUnitsTotal, 14);
  ASSERT_FALSE(f.failedUnits.empty());
  EXPECT_EQ(f.failedUnits[0].serial, "U2");  // the latest first
  EXPECT_EQ(f.failedUnits[0].lastOutcome, "passed");
  ASSERT_EQ(f.failedUnits[0].history.size(), 2u);
  EXPECT_EQ(f.failedUnits[0].history[0].outcome, "failed");
  EXPECT_EQ(f.failedUnits[1].serial, "U1");
  EXPECT_EQ(f.failedUnits[2].serial, "U13");
  EXPECT_EQ(f.failedUnits[2].lastStatus, "フォーマット失敗 113");
  EXPECT_EQ(f.failedUnits.back().serial, "U0");  // four runs, all failed, the oldest
  EXPECT_EQ(f.failedUnits.back().runs, 4);
  EXPECT_EQ(f.failedUnits.back().failedRuns, 4);
  EXPECT_EQ(f.failedUnits.back().history.size(), 4u);
}

TEST_P(YieldFigures, TextsComeBackAsTheirBytes) {
  FixtureRun odd = At(10, std::string("S\xff<b>\"'", 7), "failed");
  odd.station = std::string("st\x82\xa0", 4);  // Shift-JIS, not UTF-8
  odd.status = "<script>alert(1)</script>";
  StoreWith store(GetParam(), {odd});
  report::Selection s = Day();
  s.station = odd.station;
  Figures f;
  std::string reason;
  ASSERT_TRUE(report::CheckStore(store.Source(), s, reason)) << reason;
  ASSERT_TRUE(report::ComputeFigures(store.Source(), s, f, reason)) << reason;
  ASSERT_EQ(f.stations.size(), 1u);
  EXPECT_EQ(f.stations[0].station, odd.station);
  ASSERT_EQ(f.failedUnits.size(), 1u);
  EXPECT_EQ(f.failedUnits[0].serial, odd.serial);
  EXPECT_EQ(f.failures[0].status, odd.status);
}

TEST_P(YieldFigures, BadStoresAndSelectionsAreRefused) {
  StoreWith store(GetParam(), {At(10, "A", "passed")});
  std::string reason;
  report::Selection s = Day();
  s.station = "nowhere";
  EXPECT_FALSE(report::CheckStore(store.Source(), s, reason));
  EXPECT_NE(reason.find("unknown station 'nowhere'"), std::string::npos) << reason;
  s.station.reset();
  s.port = "COM9";
  EXPECT_FALSE(report::CheckStore(store.Source(), s, reason));
  EXPECT_NE(reason.find("unknown port 'COM9'"), std::string::npos) << reason;
  s.port = "COM1";
  EXPECT_TRUE(report::CheckStore(store.Source(), s, reason)) << reason;

  // Exactly one version newer: refused like any newer one.
  const std::string newer = std::to_string(store::kSchemaVersion + 1);
  ASSERT_TRUE(store.Store().Exec("UPDATE zel_schema SET version = " + newer, reason)) << reason;
  EXPECT_FALSE(report::CheckStore(store.Source(), Day(), reason));
  EXPECT_NE(reason.find("has a newer schema (version " + newer), std::string::npos) << reason;
  ASSERT_TRUE(store.Store().Exec("DROP TABLE zel_schema", reason)) << reason;
  EXPECT_FALSE(report::CheckStore(store.Source(), Day(), reason));
  EXPECT_NE(reason.find("not a results store"), std::string::npos) << reason;
}

TEST_P(YieldFigures, AnEmptyRangeHasNoFigures) {
  StoreWith store(GetParam(), {At(-100, "A", "passed")});
  Figures f;
  std::string reason;
  ASSERT_TRUE(report::ComputeFigures(store.Source(), Day(), f, reason)) << reason;
  EXPECT_TRUE(f.Empty());
  EXPECT_EQ(f.buckets.size(), 24u);
  EXPECT_TRUE(f.stations.empty());
  EXPECT_EQ(report::Percent(f.total.firstPassed, f.total.units), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Backends, YieldFigures, ::testing::Values(Backend::Sqlite, Backend::Postgres), BackendName);

}  // namespace
}  // namespace zel::testing
