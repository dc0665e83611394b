// Fixture health: the one-sided Fisher exact test against values worked
// out by hand, the ports' figures on both back ends for cases worked out by
// hand, and against a count straight from the runs of a larger store; the
// report's table and JSON, and the fixtures command.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <random>

#include "report/fisher_exact.h"
#include "report/fixture_health.h"
#include "report/fixtures_command.h"
#include "report/report_output.h"
#include "report/report_test_support.h"

namespace zel::testing {
namespace {

using report::PortHealth;

// ---- The test ----

TEST(FisherExact, OneSidedTailsWorkedOutByHand) {
  // P(X >= a) for the table (a b / c d): X of the a + c counted falls in
  // the a + b of the first row, P(X = x) = C(a+c, x) C(b+d, a+b-x) / C(n, a+b),
  // summed by hand over x from a up to min(a + b, a + c).
  const struct {
    int64_t a, b, c, d;
    double p;
    const char* how;
  } cases[] = {
      {5, 0, 0, 5, 1.0 / 252, "x = 5 only: C(5,5) C(5,0) / C(10,5) = 1/252"},
      {3, 1, 1, 3, 17.0 / 70, "x = 3, 4: (C(4,3) C(4,1) + C(4,4) C(4,0)) / C(8,4) = (16 + 1)/70"},
      {1, 1, 1, 1, 5.0 / 6, "x = 1, 2: (C(2,1) C(2,1) + C(2,2) C(2,0)) / C(4,2) = (4 + 1)/6"},
      {5, 5, 0, 10, 3003.0 / 184756, "x = 5 only: C(5,5) C(15,5) / C(20,10) = 3003/184756"},
      {6, 4, 0, 10, 1001.0 / 184756, "x = 6 only: C(6,6) C(14,4) / C(20,10) = 1001/184756"},
      {5, 5, 0, 40, 252.0 / 2118760, "x = 5 only: C(5,5) C(45,5) / C(50,10) = C(10,5) / C(50,5) = 252/2118760"},
      {4, 0, 0, 24, 1.0 / 20475, "x = 4 only: C(4,4) C(24,0) / C(28,4) = 1/20475"},
      // Margins of millions: x = 2 only, C(2,2) C(2000000,1000000) / C(2000002,1000002),
      // which is C(1000002,2) / C(2000002,2).
      {2, 1000000, 0, 1000000, (1000002.0 * 1000001.0) / (2000002.0 * 2000001.0), "a million runs a row"},
      {0, 5, 5, 0, 1.0, "x from 0: the whole distribution"},
      {0, 0, 3, 3, 1.0, "an empty first row"},
      {2, 3, 0, 0, 1.0, "no others: X is 2 for certain"},
      {0, 4, 0, 6, 1.0, "nothing counted"},
  };
  for (const auto& c : cases) {
    const double p = report::FisherGreaterP(c.a, c.b, c.c, c.d);
    EXPECT_NEAR(p, c.p, c.p * 1e-7) << c.how;
  }
  // A tail far below any double's epsilon, as exact rational arithmetic
  // (Python's fractions over the binomials) gives it: 8.491245617405285e-43.
  EXPECT_NEAR(report::FisherGreaterP(50, 950, 10, 9990), 8.491245617405285e-43, 8.5e-43 * 1e-7);
}

// ---- The ports' figures ----

FixtureRun WithId(FixtureRun run, int id) {
  char text[40];
  std::snprintf(text, sizeof text, "ffffffff-0000-4000-8000-%012d", id);
  run.runId = text;
  return run;
}

struct ExpectedPort {
  std::string station, port;
  int64_t runs, failures, unconfirmed;
  bool suspect;
};

struct FixtureCase {
  const char* name;
  std::vector<FixtureRun> runs;
  std::vector<ExpectedPort> ports;  // in the table's order
};

// `n` passing runs of units of their own, from minute `from`.
std::vector<FixtureRun> Passes(int n, const std::string& port, int from, const std::string& station = "st1") {
  std::vector<FixtureRun> runs;
  for (int i = 0; i < n; ++i) {
    runs.push_back(At(from + i, station + port + "-P" + std::to_string(i), "passed", port, 1, station));
  }
  return runs;
}

std::vector<FixtureRun> Joined(std::initializer_list<std::vector<FixtureRun>> parts) {
  std::vector<FixtureRun> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Five units fail at COM3 and pass at COM1 just after; COM3 has five passes
// besides, COM1 fifteen, COM2 twenty. COM3: 5 of 10 unconfirmed against 0
// of 40: p = 252/2118760 (above).
std::vector<FixtureRun> BadSocket() {
  std::vector<FixtureRun> runs = Joined({Passes(5, "COM3", 100), Passes(15, "COM1", 100), Passes(20, "COM2", 100)});
  for (int i = 0; i < 5; ++i) {
    const std::string unit = "F" + std::to_string(i);
    runs.push_back(At(10 + i, unit, "failed", "COM3", 3));
    runs.push_back(At(30 + i, unit, "passed", "COM1", 1));
  }
  return runs;
}

std::vector<FixtureCase> Cases() {
  std::vector<FixtureCase> cases;
  cases.push_back({"failures that all pass at another port: suspect",
                   BadSocket(),
                   {{"st1", "COM3", 10, 5, 5, true},
                    {"st1", "COM1", 20, 0, 0, false},
                    {"st1", "COM2", 20, 0, 0, false}}});
  {
    // Five of ten unconfirmed against none of ten: above the others, but
    // p = 3003/184756 = 0.016 (above), not below 0.01.
    std::vector<FixtureRun> runs = Joined({Passes(5, "COM3", 100), Passes(5, "COM1", 100)});
    for (int i = 0; i < 5; ++i) {
      const std::string unit = "E" + std::to_string(i);
      runs.push_back(At(10 + i, unit, "failed", "COM3", 3));
      runs.push_back(At(30 + i, unit, "passed", "COM1", 1));
    }
    cases.push_back({"five unconfirmed, but against too few other runs to tell: not suspect",
                     runs,
                     {{"st1", "COM1", 10, 0, 0, false}, {"st1", "COM3", 10, 5, 5, false}}});
  }
  {
    // As many failures, each unit failing again at its next run elsewhere.
    std::vector<FixtureRun> runs = Joined({Passes(5, "COM3", 100), Passes(15, "COM1", 100), Passes(20, "COM2", 100)});
    for (int i = 0; i < 5; ++i) {
      const std::string unit = "G" + std::to_string(i);
      runs.push_back(At(10 + i, unit, "failed", "COM3", 3));
      runs.push_back(At(30 + i, unit, "failed", "COM1", 1));
    }
    cases.push_back({"failures confirmed by the unit failing again elsewhere: not suspect",
                     runs,
                     {{"st1", "COM1", 20, 5, 0, false},
                      {"st1", "COM2", 20, 0, 0, false},
                      {"st1", "COM3", 10, 5, 0, false}}});
  }
  {
    // Four of four unconfirmed against none of 24: p = 1/20475, but too few.
    std::vector<FixtureRun> runs = Passes(20, "COM2", 100);
    for (int i = 0; i < 4; ++i) {
      const std::string unit = "H" + std::to_string(i);
      runs.push_back(At(10 + i, unit, "failed", "COM1", 1));
      runs.push_back(At(30 + i, unit, "passed", "COM2", 2));
    }
    cases.push_back({"too few unconfirmed failures: not suspect",
                     runs,
                     {{"st1", "COM1", 4, 4, 4, false}, {"st1", "COM2", 24, 0, 0, false}}});
  }
  {
    // The bad socket again, with what takes no part: runs without a serial
    // (failing at COM3), soak iterations (failing at COM3, passing at COM1;
    // one between a failure and its unit's pass elsewhere), an aborted run
    // in between, and a port that did not open.
    std::vector<FixtureRun> runs = BadSocket();
    for (int i = 0; i < 3; ++i) runs.push_back(At(200 + i, std::nullopt, "failed", "COM3", 3));
    runs.push_back(InLoop(At(210, "L1", "failed", "COM3", 3), "loop-1", 1));
    runs.push_back(InLoop(At(211, "L1", "passed", "COM3", 3), "loop-1", 2));
    runs.push_back(InLoop(At(220, "L1", "passed", "COM1", 1), "loop-2", 1));
    runs.push_back(InLoop(At(20, "F0", "failed", "COM3", 3), "loop-3", 1));
    runs.push_back(At(21, "F1", "aborted", "COM2", 2));
    runs.push_back(At(22, "F2", "port not opened", "COM2", 2));
    cases.push_back({"runs without a serial, soak iterations and runs without a verdict take no part",
                     runs,
                     {{"st1", "COM3", 10, 5, 5, true},
                      {"st1", "COM1", 20, 0, 0, false},
                      {"st1", "COM2", 20, 0, 0, false}}});
  }
  {
    // The next run: at the same port (no), at another station (yes), after
    // a pass at the same port (no: the pass came first), a tie at one
    // millisecond broken by the run ids (the lower first), and a run of the
    // unit at the failure's own millisecond (after it when its id is
    // higher).
    std::vector<FixtureRun> runs = {
        At(10, "S1", "failed", "COM3", 3), At(20, "S1", "passed", "COM3", 3),
        At(10, "S2", "failed", "COM3", 3), At(20, "S2", "passed", "COM1", 1, "st2"),
        At(10, "S3", "failed", "COM3", 3), At(20, "S3", "passed", "COM3", 3), At(30, "S3", "passed", "COM1", 1),
        WithId(At(40, "T1", "failed", "COM4", 4), 10), WithId(At(50, "T1", "passed", "COM1", 1), 30),
        WithId(At(50, "T1", "failed", "COM2", 2), 20),
        WithId(At(40, "T2", "failed", "COM3", 3), 40), WithId(At(50, "T2", "passed", "COM1", 1), 50),
        WithId(At(50, "T2", "failed", "COM2", 2), 60),
        WithId(At(60, "T3", "failed", "COM4", 4), 70), WithId(At(60, "T3", "passed", "COM1", 1), 80),
        WithId(At(60, "T4", "failed", "COM4", 4), 100), WithId(At(60, "T4", "passed", "COM1", 1), 90),
    };
    cases.push_back({"which run is next",
                     runs,
                     {{"st1", "COM1", 5, 0, 0, false},
                      {"st1", "COM2", 2, 2, 1, false},
                      {"st1", "COM3", 6, 4, 2, false},
                      {"st1", "COM4", 3, 3, 1, false},
                      {"st2", "COM1", 1, 0, 0, false}}});
  }
  return cases;
}

void ExpectPorts(const std::vector<PortHealth>& got, const std::vector<ExpectedPort>& expected) {
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(expected[i].station + " " + expected[i].port);
    EXPECT_EQ(got[i].station, expected[i].station);
    EXPECT_EQ(got[i].port, expected[i].port);
    EXPECT_EQ(got[i].runs, expected[i].runs);
    EXPECT_EQ(got[i].failures, expected[i].failures);
    EXPECT_EQ(got[i].unconfirmed, expected[i].unconfirmed);
    EXPECT_EQ(got[i].suspect, expected[i].suspect);
  }
}

class FixtureFigures : public ::testing::TestWithParam<Backend> {};

TEST_P(FixtureFigures, EachCaseGivesThePortsWorkedOutByHand) {
  for (const FixtureCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    StoreWith store(GetParam(), c.runs);
    std::vector<PortHealth> ports;
    std::string reason;
    ASSERT_TRUE(report::ComputeFixtureHealth(store.Source(), Day(), ports, reason)) << reason;
    ExpectPorts(ports, c.ports);
    // The report counts the same, its runs with its places.
    report::Figures f;
    ASSERT_TRUE(report::ComputeFigures(store.Source(), Day(), f, reason)) << reason;
    ExpectPorts(f.fixtures, c.ports);
  }
}

TEST_P(FixtureFigures, ASuspectPortsFiguresAgainstItsStationsOtherPorts) {
  StoreWith store(GetParam(), BadSocket());
  std::vector<PortHealth> ports;
  std::string reason;
  ASSERT_TRUE(report::ComputeFixtureHealth(store.Source(), Day(), ports, reason)) << reason;
  ASSERT_FALSE(ports.empty());
  const PortHealth& bad = ports[0];
  EXPECT_EQ(bad.othersRuns, 40);
  EXPECT_EQ(bad.othersUnconfirmed, 0);
  EXPECT_DOUBLE_EQ(*bad.Share(), 0.5);
  EXPECT_DOUBLE_EQ(*bad.OthersShare(), 0.0);
  EXPECT_NEAR(bad.pValue, 252.0 / 2118760, 1e-12);
  // COM1 against COM3 and COM2: 0 of 20 against 5 of 30.
  EXPECT_EQ(ports[1].port, "COM1");
  EXPECT_EQ(ports[1].othersUnconfirmed, 5);
  EXPECT_NEAR(*ports[1].OthersShare(), 5.0 / 30, 1e-12);
  EXPECT_DOUBLE_EQ(ports[1].pValue, 1.0);

  // A station and a port selected: the port held against the station's others still.
  report::Selection one = Day();
  one.station = "st1";
  one.port = "COM3";
  ASSERT_TRUE(report::ComputeFixtureHealth(store.Source(), one, ports, reason)) << reason;
  ASSERT_EQ(ports.size(), 1u);
  EXPECT_TRUE(ports[0].suspect);
  EXPECT_EQ(ports[0].othersRuns, 40);
  report::Figures f;
  ASSERT_TRUE(report::ComputeFigures(store.Source(), one, f, reason)) << reason;
  ASSERT_EQ(f.fixtures.size(), 1u);
  EXPECT_EQ(f.fixtures[0].othersRuns, 40);
  EXPECT_TRUE(f.fixtures[0].suspect);
  // Another station has none of these runs.
  one.station = "st2";
  ASSERT_TRUE(report::ComputeFixtureHealth(store.Source(), one, ports, reason)) << reason;
  EXPECT_TRUE(ports.empty());
}

// The ports' counts straight from a list of runs, as README defines them.
report::PortCountMap PortsByHand(const std::vector<FixtureRun>& runs, const report::Selection& s) {
  const auto counted = [](const FixtureRun& r) {
    return r.serial && !r.loopId && (r.outcome == "passed" || r.outcome == "failed");
  };
  std::map<std::string, std::vector<const FixtureRun*>> units;
  for (const FixtureRun& r : runs) {
    if (counted(r)) units[*r.serial].push_back(&r);
  }
  report::PortCountMap counts;
  for (auto& [serial, list] : units) {
    std::sort(list.begin(), list.end(), [](const FixtureRun* a, const FixtureRun* b) {
      return a->startedMs != b->startedMs ? a->startedMs < b->startedMs : a->runId < b->runId;
    });
    for (size_t i = 0; i < list.size(); ++i) {
      const FixtureRun& r = *list[i];
      if (r.startedMs < s.sinceMs || r.startedMs >= s.untilMs || (s.station && r.station != *s.station)) continue;
      report::PortCounts& c = counts[{r.station, r.port}];
      ++c.runs;
      if (r.outcome != "failed") continue;
      ++c.failures;
      if (i + 1 < list.size()) {
        const FixtureRun& next = *list[i + 1];
        if (next.outcome == "passed" && (next.station != r.station || next.port != r.port)) ++c.unconfirmed;
      }
    }
  }
  return counts;
}

// Two days of runs at two stations of four ports, around the selected
// day: retests soon and late (past the day's end too), ties at one
// millisecond, soak loops, runs without a serial or a verdict, and one
// socket that fails good units.
std::vector<FixtureRun> ManyRuns() {
  std::mt19937 random(7);
  std::vector<FixtureRun> runs;
  int unit = 0;
  for (int i = 0; i < 1600; ++i) {
    const int minute = -600 + static_cast<int>(random() % (48 * 60));
    const std::string station = random() % 2 ? "st1" : "st2";
    const int socket = static_cast<int>(random() % 4) + 1;
    const std::string port = "COM" + std::to_string(socket);
    const int roll = static_cast<int>(random() % 100);
    const bool retest = roll < 35 && unit > 0;
    std::optional<std::string> serial = "U" + std::to_string(retest ? unit - static_cast<int>(random() % 6) : ++unit);
    if (roll >= 97) serial.reset();
    const bool bad = station == "st1" && socket == 3;
    std::string outcome = random() % 100 < (bad ? 30 : 8) ? "failed" : "passed";
    if (roll == 95) outcome = "aborted";
    FixtureRun run = At(minute, serial, outcome, port, socket, station);
    if (roll == 96) run = InLoop(run, "loop-" + std::to_string(i % 3), 1 + i % 4);
    runs.push_back(run);
    // Most failures tested again soon at another socket, where the bad
    // socket's units pass.
    if (outcome == "failed" && serial && random() % 10 < 7) {
      const int other = (socket + static_cast<int>(random() % 3)) % 4 + 1;
      runs.push_back(At(minute + 1 + static_cast<int>(random() % 300), serial,
                        random() % 100 < 8 ? "failed" : "passed", "COM" + std::to_string(other), other, station));
    }
    // A retest at the same millisecond now and then, the order left to the ids.
    if (roll >= 90 && roll < 93 && serial) {
      FixtureRun twin = At(minute, serial, random() % 2 ? "passed" : "failed", "COM" + std::to_string(socket % 4 + 1),
                           socket % 4 + 1, station);
      twin.startedMs = run.startedMs;
      runs.push_back(twin);
    }
  }
  return runs;
}

TEST_P(FixtureFigures, AStoreOfManyRunsGivesTheCountsStraightFromItsRuns) {
  const std::vector<FixtureRun> runs = ManyRuns();
  StoreWith store(GetParam(), runs);
  report::Selection selections[4] = {Day(), Day(), Day(), Day()};
  selections[1].station = "st1";
  selections[2].sinceMs += 6 * 3600000;  // a range with failures before it whose retests are in it
  selections[3].port = "COM1";           // each station's COM1, against its other ports still
  for (const report::Selection& s : selections) {
    SCOPED_TRACE(s.station.value_or("all") + " " + s.port.value_or("all") + " from " + std::to_string(s.sinceMs));
    std::vector<PortHealth> ports;
    std::string reason;
    ASSERT_TRUE(report::ComputeFixtureHealth(store.Source(), s, ports, reason)) << reason;
    const std::vector<PortHealth> byHand = report::PortHealthFrom(PortsByHand(runs, s), s.port);
    ASSERT_EQ(ports.size(), byHand.size());
    for (size_t i = 0; i < ports.size(); ++i) {
      SCOPED_TRACE(byHand[i].station + " " + byHand[i].port);
      EXPECT_EQ(ports[i].station, byHand[i].station);
      EXPECT_EQ(ports[i].port, byHand[i].port);
      EXPECT_EQ(ports[i].runs, byHand[i].runs);
      EXPECT_EQ(ports[i].failures, byHand[i].failures);
      EXPECT_EQ(ports[i].unconfirmed, byHand[i].unconfirmed);
      EXPECT_EQ(ports[i].othersRuns, byHand[i].othersRuns);
      EXPECT_EQ(ports[i].othersUnconfirmed, byHand[i].othersUnconfirmed);
      EXPECT_EQ(ports[i].suspect, byHand[i].suspect);
    }
    // The report's table is the same.
    report::Figures f;
    ASSERT_TRUE(report::ComputeFigures(store.Source(), s, f, reason)) << reason;
    EXPECT_EQ(f.fixtures, ports);
  }
  // The socket that fails good units is found, and first.
  std::vector<PortHealth> ports;
  std::string reason;
  ASSERT_TRUE(report::ComputeFixtureHealth(store.Source(), Day(), ports, reason)) << reason;
  ASSERT_FALSE(ports.empty());
  EXPECT_TRUE(ports[0].suspect);
  EXPECT_EQ(ports[0].station + " " + ports[0].port, "st1 COM3");
}

INSTANTIATE_TEST_SUITE_P(Backends, FixtureFigures, ::testing::Values(Backend::Sqlite, Backend::Postgres), BackendName);

// ---- What the report and the command show ----

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Captured(const std::function<void(std::FILE*)>& write) {
  std::FILE* out = std::tmpfile();
  write(out);
  std::rewind(out);
  std::string text;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) text.append(buffer, n);
  std::fclose(out);
  return text;
}

TEST(FixtureTable, SuspectPortsFirstAndMarked_InTheSummaryThePageAndTheJson) {
  StoreWith store(Backend::Sqlite, BadSocket());
  TempDir dir;
  report::ReportOptions o;
  o.sinceMs = kDay0;
  o.untilMs = kDay0 + 86400000;
  o.htmlFile = dir.File("r.html");
  o.jsonFile = dir.File("r.json");
  std::string reason;
  const std::string summary =
      Captured([&](std::FILE* out) { ASSERT_EQ(report::ReportCommand(store.Source(), o, reason, out), 0) << reason; });
  const std::string table =
      "fixture health:\n"
      "   station  port  runs  failures  unconfirmed   share  others        p\n"
      "!  st1      COM3    10         5            5  50.0 %   0.0 %  0.00012  suspect\n"
      "   st1      COM1    20         0            0   0.0 %  16.7 %        1  -\n"
      "   st1      COM2    20         0            0   0.0 %  16.7 %        1  -\n";
  EXPECT_NE(summary.find(table), std::string::npos) << summary;

  const std::string json = ReadAll(o.jsonFile);
  EXPECT_NE(json.find("\"suspect_ports\":[{\"station\":\"st1\",\"port\":\"COM3\",\"runs\":10,\"failures\":5,"
                      "\"unconfirmed\":5,\"share\":50.0,\"others_share\":0.0,\"p_value\":0.000119}]"),
            std::string::npos)
      << json;
  const std::string page = ReadAll(o.htmlFile);
  const size_t section = page.find("<table id=\"fixtures\">");
  ASSERT_NE(section, std::string::npos);
  const std::string rows = page.substr(section, page.find("</table>", section) - section);
  EXPECT_NE(rows.find("<tr class=\"suspect\"><td>st1</td><td>⚠ COM3</td><td class=\"n\">10</td>"), std::string::npos)
      << rows;
  EXPECT_LT(rows.find("COM3"), rows.find("COM1"));
  EXPECT_NE(rows.find("疑いあり suspect"), std::string::npos);
  EXPECT_NE(page.find("治具の状態 Fixture health"), std::string::npos);
}

TEST(FixtureTable, NoSuspectPortIsAnEmptyArray) {
  StoreWith store(Backend::Sqlite, Passes(3, "COM1", 10));
  report::Figures f;
  std::string reason;
  ASSERT_TRUE(report::ComputeFigures(store.Source(), Day(), f, reason)) << reason;
  EXPECT_NE(report::FiguresJson(f).find("\"suspect_ports\":[]"), std::string::npos);
}

TEST(FixturesCommand, TheLastSevenDaysUnlessTold_ErrorsAsTheReportSaysThem) {
  report::FixturesOptions o;
  std::string reason;
  const int64_t now = kDay0 + 12 * 3600000;
  ASSERT_TRUE(report::ParseFixturesOptions({}, now, o, reason)) << reason;
  EXPECT_EQ(o.untilMs, now);
  EXPECT_EQ(o.sinceMs, now - 7 * 86400000LL);
  EXPECT_FALSE(o.station);
  ASSERT_TRUE(report::ParseFixturesOptions({"--since", "2026-03-02", "--until=2026-03-02", "--station", "st1"}, now, o,
                                           reason))
      << reason;
  EXPECT_EQ(o.sinceMs, kDay0);
  EXPECT_EQ(o.untilMs, kDay0 + 86400000);
  EXPECT_EQ(o.station, "st1");
  const struct {
    std::vector<std::string> args;
    const char* says;
  } bad[] = {
      {{"--port", "COM1"}, "unknown argument '--port'"},
      {{"--since"}, "option '--since' needs a value"},
      {{"--station", "a", "--station", "b"}, "option '--station' is given twice"},
      {{"--until", "yesterday"}, "--until 'yesterday' is not an ISO 8601 date or time"},
      {{"--since", "2026-03-03", "--until", "2026-03-02T12:00Z"}, "is not before --until"},
  };
  for (const auto& c : bad) {
    EXPECT_FALSE(report::ParseFixturesOptions(c.args, now, o, reason));
    EXPECT_NE(reason.find(c.says), std::string::npos) << reason;
  }
}

TEST_P(FixtureFigures, TheCommandPrintsTheTable_AndSaysAnUnknownStation) {
  StoreWith store(GetParam(), BadSocket());
  report::FixturesOptions o{kDay0, kDay0 + 86400000, std::nullopt};
  std::string reason;
  const std::string out =
      Captured([&](std::FILE* f) { ASSERT_EQ(report::FixturesCommand(store.Source(), o, reason, f), 0) << reason; });
  EXPECT_EQ(out.rfind("range: 2026-03-02T00:00:00+00:00 to 2026-03-03T00:00:00+00:00; station: all\n1 suspect port of 3;",
                      0),
            0u)
      << out;
  EXPECT_NE(out.find("!  st1      COM3    10         5            5  50.0 %   0.0 %  0.00012  suspect\n"),
            std::string::npos)
      << out;
  o.station = "elsewhere";
  EXPECT_EQ(report::FixturesCommand(store.Source(), o, reason, stdout), 1);
  EXPECT_NE(reason.find("unknown station 'elsewhere'"), std::string::npos) << reason;
  o.station.reset();
  o.sinceMs -= 86400000;
  o.untilMs -= 86400000;
  const std::string none =
      Captured([&](std::FILE* f) { ASSERT_EQ(report::FixturesCommand(store.Source(), o, reason, f), 0) << reason; });
  EXPECT_NE(none.find("no runs with a verdict of units with a serial in this range\n"), std::string::npos) << none;
}

}  // namespace
}  // namespace zel::testing
