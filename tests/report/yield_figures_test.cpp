// The report's figures on both back ends, against figures worked out by
// hand for small cases, and against an independent count of a larger
// store of runs.
#include <gtest/gtest.h>

#include <random>

#include "report/report_figures.h"
#include "report/report_output.h"
#include "report/report_test_support.h"
#include "store/schema.h"

namespace zel::testing {
namespace {

using report::Figures;

struct Expected {
  int64_t runs = 0, verdictRuns = 0, passed = 0;
  int64_t units = 0, noSerial = 0, firstUnits = 0, firstPassed = 0, lastPassed = 0, carriedOver = 0;
  int64_t retests = 0, failedUnits = 0, recovered = 0;
  int64_t aborted = 0, portNotOpened = 0, noWorkDirectory = 0;
  int64_t soakLoops = 0, soakIterations = 0, soakPassed = 0, soakFailed = 0;
};

struct YieldCase {
  const char* name;
  std::vector<FixtureRun> runs;
  Expected expected;
};

// Each case in the range of Day(): 2026-03-02, UTC.
std::vector<YieldCase> Cases() {
  return {
      {"retest in another socket",
       {At(10, "A1", "failed", "COM1", 1), At(20, "A1", "passed", "COM2", 2), At(15, "B1", "passed", "COM1", 1)},
       {.runs = 3, .verdictRuns = 3, .passed = 2, .units = 2, .firstUnits = 2, .firstPassed = 1, .lastPassed = 2,
        .retests = 1, .failedUnits = 1, .recovered = 1}},
      {"fails twice, then passes",
       {At(10, "C1", "failed"), At(20, "C1", "failed"), At(30, "C1", "passed")},
       {.runs = 3, .verdictRuns = 3, .passed = 1, .units = 1, .firstUnits = 1, .lastPassed = 1, .retests = 2,
        .failedUnits = 1, .recovered = 1}},
      {"passes, then fails at a retest",
       {At(10, "G1", "passed"), At(20, "G1", "failed")},
       {.runs = 2, .verdictRuns = 2, .passed = 1, .units = 1, .firstUnits = 1, .firstPassed = 1, .retests = 1,
        .failedUnits = 1}},
      {"runs without a serial",
       {At(10, std::nullopt, "passed"), At(10, std::nullopt, "failed"), At(12, std::nullopt, "passed")},
       {.runs = 3, .verdictRuns = 3, .passed = 2, .units = 3, .noSerial = 3, .firstUnits = 3, .firstPassed = 2,
        .lastPassed = 2, .failedUnits = 1}},
      {"an aborted run and runs that never started",
       {At(10, "D1", "aborted"), At(20, "D1", "passed"), At(30, "E1", "port not opened"),
        At(40, "E1", "no work directory"), At(50, std::nullopt, "aborted")},
       {.runs = 5, .verdictRuns = 1, .passed = 1, .units = 1, .firstUnits = 1, .firstPassed = 1, .lastPassed = 1,
        .aborted = 2, .portNotOpened = 1, .noWorkDirectory = 1}},
      {"a soak loop beside a run: the loop's runs are no unit's first",
       {InLoop(At(10, "F1", "passed"), "loop-1", 1), InLoop(At(20, "F1", "failed"), "loop-1", 2),
        InLoop(At(30, "F1", "aborted"), "loop-1", 3), InLoop(At(40, "F2", "passed"), "loop-2", 1),
        At(50, "F1", "failed"), At(60, "F1", "passed")},
       {.runs = 2, .verdictRuns = 2, .passed = 1, .units = 1, .firstUnits = 1, .lastPassed = 1, .retests = 1,
        .failedUnits = 1, .recovered = 1, .soakLoops = 2, .soakIterations = 4, .soakPassed = 2, .soakFailed = 1}},
      {"carried over: failed before the range, passed in it",
       {At(-10, "H1", "failed"), At(10, "H1", "passed"), At(24 * 60, "H1", "failed")},
       {.runs = 1, .verdictRuns = 1, .passed = 1, .units = 1, .lastPassed = 1, .carriedOver = 1, .retests = 1}},
      {"carried over: passed long before, fails again in the range",
       {At(-3 * 24 * 60, "J1", "passed"), At(30, "J1", "failed"), At(40, "J1", "aborted")},
       {.runs = 2, .verdictRuns = 1, .units = 1, .carriedOver = 1, .retests = 1, .failedUnits = 1, .aborted = 1}},
      {"carried over: only an aborted run before the range, so first tested in it",
       {At(-10, "K1", "aborted"), At(10, "K1", "passed")},
       {.runs = 1, .verdictRuns = 1, .passed = 1, .units = 1, .firstUnits = 1, .firstPassed = 1, .lastPassed = 1}},
      {"a station's known units proving it: in no figure, their first runs no unit's",
       {Verifying(At(5, "GOLD-1", "passed")), Verifying(At(6, "BAD-1", "failed")),
        Verifying(At(-60, "A9", "passed")), At(10, "A9", "failed"), At(20, "A9", "passed"),
        Verifying(At(30, std::nullopt, "aborted"))},
       {.runs = 2, .verdictRuns = 2, .passed = 1, .units = 1, .firstUnits = 1, .lastPassed = 1, .retests = 1,
        .failedUnits = 1, .recovered = 1}},
      {"a retest passing at another station",
       {At(10, "R1", "failed", "COM1", 1, "st1"), At(20, "R1", "passed", "COM1", 1, "st2")},
       {.runs = 2, .verdictRuns = 2, .passed = 1, .units = 1, .firstUnits = 1, .lastPassed = 1, .retests = 1,
        .failedUnits = 1, .recovered = 1}},
  };
}

void ExpectFigures(const Figures& f, const Expected& e) {
  EXPECT_EQ(f.Runs(), e.runs);
  EXPECT_EQ(f.total.runs, e.verdictRuns);
  EXPECT_EQ(f.total.passed, e.passed);
  EXPECT_EQ(f.total.units, e.units);
  EXPECT_EQ(f.total.noSerial, e.noSerial);
  EXPECT_EQ(f.total.firstUnits, e.firstUnits);
  EXPECT_EQ(f.total.firstPassed, e.firstPassed);
  EXPECT_EQ(f.total.lastPassed, e.lastPassed);
  EXPECT_EQ(f.total.carriedOver, e.carriedOver);
  EXPECT_EQ(f.total.FirstTestedElsewhere(), 0);
  EXPECT_EQ(f.total.Retests(), e.retests);
  EXPECT_EQ(f.total.failedUnits, e.failedUnits);
  EXPECT_EQ(f.total.Recovered(), e.recovered);
  EXPECT_EQ(f.noVerdict.aborted, e.aborted);
  EXPECT_EQ(f.noVerdict.portNotOpened, e.portNotOpened);
  EXPECT_EQ(f.noVerdict.noWorkDirectory, e.noWorkDirectory);
  EXPECT_EQ(f.soak.loops, e.soakLoops);
  EXPECT_EQ(f.soak.iterations, e.soakIterations);
  EXPECT_EQ(f.soak.passed, e.soakPassed);
  EXPECT_EQ(f.soak.failed, e.soakFailed);
}

// The parameter is the back end, so every test below runs once on SQLite and once on PostgreSQL
// with the same expectations.
class YieldFigures : public ::testing::TestWithParam<Backend> {};

TEST_P(YieldFigures, EachCaseGivesTheFiguresWorkedOutByHand) {
  for (const YieldCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    // A store per case keeps the runs of one case from adding to the numbers of the next.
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
    for (auto [into, add] :
         {std::pair{&sum.runs, e.runs}, {&sum.verdictRuns, e.verdictRuns}, {&sum.passed, e.passed},
          {&sum.units, e.units}, {&sum.noSerial, e.noSerial}, {&sum.firstUnits, e.firstUnits},
          {&sum.firstPassed, e.firstPassed}, {&sum.lastPassed, e.lastPassed}, {&sum.carriedOver, e.carriedOver},
          {&sum.retests, e.retests}, {&sum.failedUnits, e.failedUnits}, {&sum.recovered, e.recovered},
          {&sum.aborted, e.aborted}, {&sum.portNotOpened, e.portNotOpened}, {&sum.noWorkDirectory, e.noWorkDirectory},
          {&sum.soakLoops, e.soakLoops}, {&sum.soakIterations, e.soakIterations}, {&sum.soakPassed, e.soakPassed},
          {&sum.soakFailed, e.soakFailed}}) {
      *into += add;
    }
  }
  StoreWith store(GetParam(), all);
  Figures f;
  std::string reason;
  ASSERT_TRUE(report::ComputeFigures(store.Source(), Day(), f, reason)) << reason;
  ExpectFigures(f, sum);
  EXPECT_EQ(report::Percent(f.total.firstPassed, f.total.firstUnits), report::Percent(sum.firstPassed, sum.firstUnits));
}

// A unit retested at another station by another operator, one carried over
// from before the range, and one that passes at its first run.
std::vector<FixtureRun> PlacesAndOperators() {
  return {By(At(10, "R1", "failed", "COM1", 1, "st1"), "alice"), By(At(20, "R1", "passed", "COM1", 1, "st2"), "bob"),
          By(At(30, "S1", "passed", "COM2", 2, "st2"), "bob"), By(At(-60, "T1", "failed", "COM2", 2, "st1"), "alice"),
          By(At(40, "T1", "passed", "COM2", 2, "st2"), "bob")};
}

TEST_P(YieldFigures, AFirstRunCountsAtTheStationPortAndOperatorThatRanIt) {
  StoreWith store(GetParam(), PlacesAndOperators());
  Figures f;
  std::string reason;
  ASSERT_TRUE(report::ComputeFigures(store.Source(), Day(), f, reason)) << reason;
  EXPECT_EQ(f.total.units, 3);
  EXPECT_EQ(f.total.firstUnits, 2);  // R1 and S1; T1 is carried over
  EXPECT_EQ(f.total.firstPassed, 1);
  EXPECT_EQ(f.total.carriedOver, 1);
  EXPECT_EQ(f.total.lastPassed, 3);

  // station: runs, units, lastPassed, firstUnits, firstPassed
  ASSERT_EQ(f.stations.size(), 2u);
  const int64_t stations[2][5] = {{1, 1, 0, 1, 0}, {3, 3, 3, 1, 1}};
  for (int i = 0; i < 2; ++i) {
    const report::YieldCounts& c = f.stations[i].counts;
    SCOPED_TRACE(f.stations[i].station);
    EXPECT_EQ(f.stations[i].station, i == 0 ? "st1" : "st2");
    EXPECT_EQ((std::vector<int64_t>{c.runs, c.units, c.lastPassed, c.firstUnits, c.firstPassed}),
              std::vector<int64_t>(stations[i], stations[i] + 5));
  }
  // station/port: runs, firstUnits, firstPassed. R1's pass at st2 is no first pass there.
  ASSERT_EQ(f.places.size(), 3u);
  const std::pair<const char*, std::array<int64_t, 3>> places[] = {
      {"st1/COM1", {1, 1, 0}}, {"st2/COM1", {1, 0, 0}}, {"st2/COM2", {2, 1, 1}}};
  for (size_t i = 0; i < 3; ++i) {
    const report::StationPortRow& p = f.places[i];
    EXPECT_EQ(p.station + "/" + p.port, places[i].first);
    EXPECT_EQ((std::array<int64_t, 3>{p.counts.runs, p.counts.firstUnits, p.counts.firstPassed}), places[i].second)
        << places[i].first;
  }
  // operator: runs, units, firstUnits, firstPassed
  ASSERT_EQ(f.operators.size(), 2u);
  EXPECT_EQ(f.operators[0].name, "alice");
  EXPECT_EQ((std::array<int64_t, 4>{f.operators[0].counts.runs, f.operators[0].counts.units,
                                    f.operators[0].counts.firstUnits, f.operators[0].counts.firstPassed}),
            (std::array<int64_t, 4>{1, 1, 1, 0}));
  EXPECT_EQ(f.operators[1].name, "bob");
  EXPECT_EQ((std::array<int64_t, 4>{f.operators[1].counts.runs, f.operators[1].counts.units,
                                    f.operators[1].counts.firstUnits, f.operators[1].counts.firstPassed}),
            (std::array<int64_t, 4>{3, 3, 1, 1}));

  // One station alone: R1 was first tested at the other one.
  report::Selection st2 = Day();
  st2.station = "st2";
  ASSERT_TRUE(report::ComputeFigures(store.Source(), st2, f, reason)) << reason;
  EXPECT_EQ(f.total.units, 3);
  EXPECT_EQ(f.total.firstUnits, 1);
  EXPECT_EQ(f.total.firstPassed, 1);
  EXPECT_EQ(f.total.carriedOver, 1);
  EXPECT_EQ(f.total.FirstTestedElsewhere(), 1);
  EXPECT_EQ(f.total.lastPassed, 3);
  EXPECT_EQ(f.total.Retests(), 2);
}

TEST_P(YieldFigures, ThePreviousRangeOfTheSameLength) {
  // The day before: P1 fails, then passes; Q1 fails. This day: P1 once
  // more (carried over), P2 passes.
  const std::vector<FixtureRun> runs = {At(-600, "P1", "failed"), At(-500, "P1", "passed"), At(-300, "Q1", "failed"),
                                        At(-2000, "old", "failed"), At(10, "P1", "passed"), At(20, "P2", "passed")};
  StoreWith store(GetParam(), runs);
  Figures f;
  std::string reason;
  ASSERT_TRUE(report::ComputeFigures(store.Source(), Day(), f, reason)) << reason;
  EXPECT_EQ(f.previous.units, 2);
  EXPECT_EQ(f.previous.firstUnits, 2);
  EXPECT_EQ(f.previous.firstPassed, 0);
  EXPECT_EQ(f.previous.lastPassed, 1);
  EXPECT_EQ(f.total.firstUnits, 1);
  EXPECT_EQ(f.total.carriedOver, 1);
  const std::string json = report::FiguresJson(f);
  EXPECT_NE(json.find("\"first_pass_yield\":0.0,\"final_yield\":50.0}"), std::string::npos) << json;
  EXPECT_NE(json.find("\"first_pass_yield_change\":100.0,\"final_yield_change\":50.0"), std::string::npos) << json;
}

// A store of runs drawn at random over four days around the range, at
// three stations of two ports by three operators, with ties, retests
// across the range's start, runs without a verdict or a serial, and soak
// loops: every figure as the independent count has it.
TEST_P(YieldFigures, ARandomStoreGivesTheFiguresOfAnIndependentCount) {
  std::mt19937 random(20260302);
  std::vector<FixtureRun> runs;
  const char* outcomes[] = {"passed", "passed", "passed", "failed", "failed", "aborted", "port not opened"};
  for (int i = 0; i < 400; ++i) {
    const int minute = static_cast<int>(random() % (4 * 24 * 60)) - 2 * 24 * 60;  // two days before to two after
    std::optional<std::string> serial;
    if (random() % 10 != 0) serial = "U" + std::to_string(random() % 90);
    const int place = static_cast<int>(random() % 6);
    FixtureRun run = By(At(minute, serial, outcomes[random() % 7], place % 2 ? "COM2" : "COM1", place % 2 + 1,
                           "st" + std::to_string(place / 2 + 1)),
                        "op" + std::to_string(random() % 3));
    if (random() % 25 == 0) run = InLoop(run, "loop-" + std::to_string(i % 4), i);
    if (random() % 20 == 0) run = Verifying(run);
    if (i > 0 && random() % 15 == 0) {  // the same unit in the same millisecond elsewhere
      run.serial = runs.back().serial;
      run.startedMs = runs.back().startedMs;
    }
    runs.push_back(run);
  }
  StoreWith store(GetParam(), runs);
  report::Selection st2 = Day(), com1 = Day();
  st2.station = "st2";
  com1.port = "COM1";
  for (const report::Selection& s : {Day(), st2, com1}) {
    SCOPED_TRACE(s.station.value_or("") + s.port.value_or(""));
    Figures f;
    std::string reason;
    ASSERT_TRUE(report::ComputeFigures(store.Source(), s, f, reason)) << reason;
    const HandCounts hand = CountByHand(runs, s);
    const auto all = [](const report::YieldCounts& c) {
      return std::vector<int64_t>{c.runs,        c.passed,     c.units,       c.lastPassed, c.failedUnits,
                                  c.firstUnits,  c.firstPassed, c.carriedOver, c.noSerial};
    };
    EXPECT_EQ(all(f.total), all(hand.total));
    EXPECT_GT(hand.total.carriedOver, 0);
    EXPECT_EQ((std::array<int64_t, 4>{f.previous.units, f.previous.lastPassed, f.previous.firstUnits,
                                      f.previous.firstPassed}),
              (std::array<int64_t, 4>{hand.previous.units, hand.previous.lastPassed, hand.previous.firstUnits,
                                      hand.previous.firstPassed}));
    ASSERT_EQ(f.stations.size(), hand.stations.size());
    int64_t firstUnits = 0;
    for (const report::StationRow& row : f.stations) {
      const report::YieldCounts& h = hand.stations.at(row.station);
      const report::YieldCounts& c = row.counts;
      EXPECT_EQ((std::vector<int64_t>{c.runs, c.passed, c.units, c.lastPassed, c.firstUnits, c.firstPassed}),
                (std::vector<int64_t>{h.runs, h.passed, h.units, h.lastPassed, h.firstUnits, h.firstPassed}))
          << row.station;
      firstUnits += c.firstUnits;
    }
    EXPECT_EQ(firstUnits, f.total.firstUnits);  // the stations add up to the units
    ASSERT_EQ(f.places.size(), hand.places.size());
    for (const report::StationPortRow& row : f.places) {
      const report::YieldCounts& h = hand.places.at({row.station, row.port});
      EXPECT_EQ((std::array<int64_t, 4>{row.counts.runs, row.counts.passed, row.counts.firstUnits, row.counts.firstPassed}),
                (std::array<int64_t, 4>{h.runs, h.passed, h.firstUnits, h.firstPassed}))
          << row.station << "/" << row.port;
    }
    ASSERT_EQ(f.operators.size(), hand.operators.size());
    for (const report::OperatorRow& row : f.operators) {
      const report::YieldCounts& h = hand.operators.at(row.name);
      EXPECT_EQ((std::array<int64_t, 5>{row.counts.runs, row.counts.passed, row.counts.units, row.counts.firstUnits,
                                        row.counts.firstPassed}),
                (std::array<int64_t, 5>{h.runs, h.passed, h.units, h.firstUnits, h.firstPassed}))
          << row.name;
    }
  }
}

// The store as one connection that cannot open another: every part of the
// figures is then counted on it, one after the other.
class OneConnection : public report::ReportSource {
 public:
  // Keeps only a reference, so the wrapped store must outlive this object.
  explicit OneConnection(report::ReportSource& inner) : inner_(inner) {}
  bool Query(const std::string& sql, const std::vector<report::Param>& params, std::vector<report::Row>& rows,
             std::string& reason) override {
    // Counts a query before it is passed on, so one that fails is counted too.
    ++queries;
    return inner_.Query(sql, params, rows, reason);
  }
  report::Dialect SqlDialect() const override { return inner_.SqlDialect(); }
  int queries = 0;

 private:
  report::ReportSource& inner_;
};

TEST_P(YieldFigures, OneConnectionCountsTheSameFiguresAsSeveral) {
  std::vector<FixtureRun> all = PlacesAndOperators();
  for (const YieldCase& c : Cases()) all.insert(all.end(), c.runs.begin(), c.runs.end());
  all.push_back(At(70, "Z9", "failed", "COM2", 2));
  all.back().durationMs = 7000;
  StoreWith store(GetParam(), all);
  Figures several, one;
  std::string reason;
  ASSERT_TRUE(report::ComputeFigures(store.Source(), Day(), several, reason)) << reason;
  OneConnection only(store.Source());
  ASSERT_TRUE(report::ComputeFigures(only, Day(), one, reason)) << reason;
  EXPECT_GT(only.queries, 10);  // all of them here
  EXPECT_EQ(report::FiguresJson(one), report::FiguresJson(several));
  EXPECT_EQ(several.stations.size(), 2u);
  EXPECT_EQ(several.operators.size(), 3u);
  EXPECT_GT(several.failedUnits.size(), 0u);
  EXPECT_GT(several.failures.size(), 0u);
}

TEST_P(YieldFigures, EachStationAndPortHasItsRunsAndMedian) {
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
  ASSERT_EQ(f.places.size(), 3u);
  const auto& com1 = f.places[0];
  EXPECT_EQ(com1.station + "/" + com1.port, "st1/COM1");
  EXPECT_EQ(com1.counts.runs, 3);
  EXPECT_EQ(com1.counts.passed, 2);
  EXPECT_EQ(com1.counts.firstUnits, 3);
  EXPECT_EQ(com1.counts.firstPassed, 2);
  EXPECT_DOUBLE_EQ(com1.medianMs, 3000);  // of 1000, 3000, 4000
  const auto& com2 = f.places[1];
  EXPECT_EQ(com2.station + "/" + com2.port, "st1/COM2");
  EXPECT_EQ(com2.counts.runs, 1);
  EXPECT_EQ(com2.counts.firstUnits, 0);  // A1 was first tested on COM1
  EXPECT_DOUBLE_EQ(com2.medianMs, 9000);
  EXPECT_EQ(f.places[2].station, "st2");
  ASSERT_EQ(f.stations.size(), 2u);
  EXPECT_EQ(f.stations[0].counts.units, 3);
  EXPECT_EQ(f.stations[0].counts.lastPassed, 3);  // A1's last run at st1 passed

  // A station and a port of their own: the same as their row.
  report::Selection only = Day();
  only.station = "st1";
  only.port = "COM1";
  ASSERT_TRUE(report::ComputeFigures(store.Source(), only, f, reason)) << reason;
  EXPECT_EQ(f.total.runs, 3);
  EXPECT_EQ(f.total.units, 3);
  EXPECT_EQ(f.total.firstUnits, 3);
  EXPECT_EQ(f.total.firstPassed, 2);
  EXPECT_EQ(f.total.lastPassed, 2);

  // Two runs: the median is the mean of both.
  std::vector<FixtureRun> two = {At(1, "X", "passed"), At(2, "Y", "passed")};
  two[0].durationMs = 1000, two[1].durationMs = 2000;
  StoreWith pair(GetParam(), two);
  ASSERT_TRUE(report::ComputeFigures(pair.Source(), Day(), f, reason)) << reason;
  ASSERT_EQ(f.places.size(), 1u);
  EXPECT_DOUBLE_EQ(f.places[0].medianMs, 1500);
}

TEST_P(YieldFigures, BucketsCountRunsAndTheUnitsFirstTestedInThem) {
  // 3 hours: a unit fails at 00:10 and passes at 01:20; another passes at
  // 01:30; one tested the day before passes at 02:10.
  const std::vector<FixtureRun> runs = {At(10, "A", "failed"), At(80, "A", "passed"), At(90, "B", "passed"),
                                        At(170, std::nullopt, "failed"), At(-900, "C", "failed"),
                                        At(130, "C", "passed")};
  StoreWith store(GetParam(), runs);
  Figures f;
  std::string reason;
  ASSERT_TRUE(report::ComputeFigures(store.Source(), Day(3), f, reason)) << reason;
  ASSERT_TRUE(f.hourly);
  ASSERT_EQ(f.buckets.size(), 3u);
  const int64_t expected[3][4] = {{1, 0, 1, 0}, {2, 2, 1, 1}, {2, 1, 1, 0}};  // runs passed firstUnits firstPassed
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(f.buckets[i].startMs, kDay0 + i * 3600000LL);
    EXPECT_EQ(f.buckets[i].counts.runs, expected[i][0]);
    EXPECT_EQ(f.buckets[i].counts.passed, expected[i][1]);
    EXPECT_EQ(f.buckets[i].counts.firstUnits, expected[i][2]);
    EXPECT_EQ(f.buckets[i].counts.firstPassed, expected[i][3]);
  }
  // Three days: a bucket a day.
  ASSERT_TRUE(report::ComputeFigures(store.Source(), Day(72), f, reason)) << reason;
  EXPECT_FALSE(f.hourly);
  EXPECT_EQ(f.buckets.size(), 3u);
  EXPECT_EQ(f.buckets[0].counts.runs, 5);
  EXPECT_EQ(f.buckets[0].counts.firstUnits, 3);
}

TEST_P(YieldFigures, EachRunWithoutASerialIsAUnitOfItsStationAndPort) {
  const std::vector<FixtureRun> runs = {At(10, std::nullopt, "passed"), At(11, std::nullopt, "failed"),
                                        At(12, std::nullopt, "passed"), At(13, "K1", "failed"), At(14, "K1", "passed")};
  StoreWith store(GetParam(), runs);
  Figures f;
  std::string reason;
  ASSERT_TRUE(report::ComputeFigures(store.Source(), Day(), f, reason)) << reason;
  ASSERT_EQ(f.places.size(), 1u);
  EXPECT_EQ(f.places[0].counts.runs, 5);
  EXPECT_EQ(f.places[0].counts.firstUnits, 4);
  EXPECT_EQ(f.places[0].counts.firstPassed, 2);
  ASSERT_EQ(f.stations.size(), 1u);
  EXPECT_EQ(f.stations[0].counts.units, 4);
  EXPECT_EQ(f.stations[0].counts.lastPassed, 3);
  ASSERT_EQ(f.operators.size(), 1u);
  EXPECT_EQ(f.operators[0].counts.units, 4);
  EXPECT_EQ(f.total.failedUnits, 2);  // the run without a serial that failed, and K1
}

TEST_P(YieldFigures, RunsOfAUnitAtOneInstantAreOrderedByTheirIds) {
  // Each pair starts in the same millisecond; the run made second has the
  // greater id, and so is the later run of the unit: also where the two
  // ran at two stations.
  for (const bool failedFirst : {true, false}) {
    for (const char* second : {"st1", "st2"}) {
      SCOPED_TRACE(std::string(failedFirst ? "failed, then passed at " : "passed, then failed at ") + second);
      const std::vector<FixtureRun> runs = {At(10, "T1", failedFirst ? "failed" : "passed", "COM1", 1, "st1"),
                                            At(10, "T1", failedFirst ? "passed" : "failed", "COM1", 1, second)};
      StoreWith store(GetParam(), runs);
      Figures f;
      std::string reason;
      ASSERT_TRUE(report::ComputeFigures(store.Source(), Day(), f, reason)) << reason;
      EXPECT_EQ(f.total.units, 1);
      EXPECT_EQ(f.total.firstPassed, failedFirst ? 0 : 1);
      EXPECT_EQ(f.total.lastPassed, failedFirst ? 1 : 0);
      ASSERT_EQ(f.places[0].station, "st1");
      EXPECT_EQ(f.places[0].counts.firstUnits, 1);
      EXPECT_EQ(f.places[0].counts.firstPassed, failedFirst ? 0 : 1);
      EXPECT_EQ(f.stations.back().counts.lastPassed, failedFirst ? 1 : 0);
      ASSERT_EQ(f.failedUnits.size(), 1u);
      EXPECT_EQ(f.failedUnits[0].lastOutcome, failedFirst ? "passed" : "failed");
      EXPECT_EQ(f.failedUnits[0].runId, runs[1].runId);
    }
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
  runs.push_back(At(302, "U2", "aborted"));  // no verdict, in its history
  runs.push_back(InLoop(At(303, "U2", "failed"), "loop-u2", 1));  // a soak iteration: not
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

  EXPECT_EQ(f.total.failedUnits, 14);
  EXPECT_EQ(f.total.StillFailing(), 12);
  EXPECT_EQ(f.total.Recovered(), 2);
  ASSERT_FALSE(f.failedUnits.empty());
  EXPECT_EQ(f.failedUnits[0].serial, "U2");  // the latest first
  EXPECT_EQ(f.failedUnits[0].lastOutcome, "passed");
  EXPECT_FALSE(f.failedUnits[0].StillFailing());
  EXPECT_EQ(f.failedUnits[0].runs, 2);
  EXPECT_EQ(f.failedUnits[0].noVerdictRuns, 1);
  ASSERT_EQ(f.failedUnits[0].history.size(), 3u);
  EXPECT_EQ(f.failedUnits[0].history[0].outcome, "failed");
  EXPECT_EQ(f.failedUnits[0].history[2].outcome, "aborted");
  EXPECT_EQ(f.failedUnits[1].serial, "U1");
  EXPECT_EQ(f.failedUnits[2].serial, "U13");
  EXPECT_TRUE(f.failedUnits[2].StillFailing());
  EXPECT_EQ(f.failedUnits[2].lastStatus, "フォーマット失敗 113");
  EXPECT_EQ(f.failedUnits.back().serial, "U0");  // four runs, all failed, the oldest
  EXPECT_EQ(f.failedUnits.back().runs, 4);
  EXPECT_EQ(f.failedUnits.back().failedRuns, 4);
  EXPECT_EQ(f.failedUnits.back().history.size(), 4u);
}

TEST_P(YieldFigures, TheStationsRulesVerificationRunsAndRefusalsCountApart_AUnitsRepairsAreInItsHistory) {
  const std::vector<FixtureRun> runs = {
      At(10, "U5", "failed"),
      At(30, "U5", "passed"),
      Verifying(At(5, "GOLD-1", "passed")),
      Verifying(At(6, "BAD-1", "failed")),
      Verifying(At(7, "GOLD-2", "passed", "COM1", 1, "st2")),
      Verifying(At(24 * 60 + 5, "GOLD-1", "passed")),  // the day after
  };
  StoreWith store(GetParam(), runs);
  const bool postgres = GetParam() == Backend::Postgres;
  const auto bytes = [postgres](const std::string& text) { return "'" + text + "'" + (postgres ? "::bytea" : ""); };
  const auto event = [&](const std::string& id, const std::string& kind, const std::string& serial,
                         const std::string& station, int minute, const std::string& rule, const std::string& note) {
    std::string reason;
    ASSERT_TRUE(store.Store().Exec("INSERT INTO unit_events VALUES ('" + id + "', '" + kind + "', " + bytes(serial) +
                                       ", " + bytes(station) + ", " + bytes("op") + ", 't', " +
                                       std::to_string(kDay0 + minute * kMinute) + ", " +
                                       (rule.empty() ? "NULL" : "'" + rule + "'") + ", " + bytes(note) + ")",
                                   reason))
        << reason;
  };
  event("e1", "refusal", "U7", "st1", 12, "refuse_passed", "U7 passed at st1");
  event("e2", "refusal", "U8", "st2", 13, "verify", "station not verified since");
  event("e3", "refusal", "U8", "st1", -60, "max_failures", "修理へ");  // the day before
  event("e4", "repair", "U5", "bay", 20, "", "the card slot replaced");
  Figures f;
  std::string reason;
  ASSERT_TRUE(report::ComputeFigures(store.Source(), Day(), f, reason)) << reason;
  // The known units' runs are in no yield, and counted on their own.
  EXPECT_EQ(f.total.runs, 2);
  EXPECT_EQ(f.total.units, 1);
  EXPECT_EQ(f.Runs(), 2);
  EXPECT_EQ((std::array<int64_t, 3>{f.rules.verificationRuns, f.rules.verificationPassed, f.rules.verificationFailed}),
            (std::array<int64_t, 3>{3, 2, 1}));
  EXPECT_EQ(f.rules.refusals, 2);
  EXPECT_EQ(f.rules.refusalsByRule, (std::map<std::string, int64_t>{{"refuse_passed", 1}, {"verify", 1}}));
  // U5's repair between its failure and its pass.
  ASSERT_EQ(f.failedUnits.size(), 1u);
  const report::FailedUnit& u5 = f.failedUnits[0];
  EXPECT_EQ(u5.runs, 2);
  EXPECT_EQ(u5.noVerdictRuns, 0);
  ASSERT_EQ(u5.history.size(), 3u);
  EXPECT_EQ(u5.history[0].outcome, "failed");
  EXPECT_EQ(u5.history[1].outcome, "repaired");
  EXPECT_EQ(u5.history[1].status, "the card slot replaced");
  EXPECT_EQ(u5.history[1].station, "bay");
  EXPECT_EQ(u5.history[2].outcome, "passed");
  const std::string summary = report::SummaryText(f);
  EXPECT_NE(summary.find("verification runs: 3 (2 passed, 1 failed: the station's known units, not in the yields)\n"),
            std::string::npos)
      << summary;
  EXPECT_NE(summary.find("refused by the station's rules: 2 (refuse_passed 1, verify 1; no run was made of them)\n"),
            std::string::npos)
      << summary;
  const std::string json = report::FiguresJson(f);
  EXPECT_NE(json.find("\"station_rules\":{\"verification_runs\":3,\"verification_passed\":2,\"verification_failed\":1,"
                      "\"refusals\":2,\"refusals_by_rule\":{\"refuse_passed\":1,\"verify\":1}}"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"outcome\":\"repaired\""), std::string::npos);
  // A station's own: its verifications, and the refusals it made.
  report::Selection st1 = Day();
  st1.station = "st1";
  ASSERT_TRUE(report::ComputeFigures(store.Source(), st1, f, reason)) << reason;
  EXPECT_EQ(f.rules.verificationRuns, 2);
  EXPECT_EQ(f.rules.refusals, 1);
}

TEST_P(YieldFigures, TextsComeBackAsTheirBytes) {
  FixtureRun odd = At(10, std::string("S\xff<b>\"'", 7), "failed");
  odd.station = std::string("st\x82\xa0", 4);  // Shift-JIS, not UTF-8
  odd.operatorName = std::string("\x93\xfa", 2);
  odd.status = "<script>alert(1)</script>";
  StoreWith store(GetParam(), {odd});
  report::Selection s = Day();
  s.station = odd.station;
  Figures f;
  std::string reason;
  ASSERT_TRUE(report::CheckStore(store.Source(), s, reason)) << reason;
  ASSERT_TRUE(report::ComputeFigures(store.Source(), s, f, reason)) << reason;
  ASSERT_EQ(f.places.size(), 1u);
  EXPECT_EQ(f.places[0].station, odd.station);
  EXPECT_EQ(f.places[0].counts.firstUnits, 1);
  ASSERT_EQ(f.operators.size(), 1u);
  EXPECT_EQ(f.operators[0].name, odd.operatorName);
  EXPECT_EQ(f.operators[0].counts.firstUnits, 1);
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
  EXPECT_TRUE(f.places.empty());
  EXPECT_TRUE(f.operators.empty());
  EXPECT_EQ(report::Percent(f.total.firstPassed, f.total.firstUnits), std::nullopt);
  EXPECT_EQ(f.previous.firstUnits, 1);  // A, the day before
}

INSTANTIATE_TEST_SUITE_P(Backends, YieldFigures, ::testing::Values(Backend::Sqlite, Backend::Postgres), BackendName);

}  // namespace
}  // namespace zel::testing
