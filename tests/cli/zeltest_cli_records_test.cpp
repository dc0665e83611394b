// zeltest-cli on a bench: records of its runs read back by a JSON and an
// XML parser, an aborted run's record, and four units at once, two of them
// faulty. Real time, the simulated units' runs side by side (about 15 s).
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <iterator>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/scoped_variable.h"
#include "support/temp_dir.h"
#include "support/waits.h"

using nlohmann::json;
using zel::testing::ChildProcess;
using zel::testing::Pattern;
using zel::testing::TempDir;

namespace {

// A missing file gives an empty list, so it is the caller's size check that fails. json::parse
// throws on a line that is not complete JSON, so a torn or blank line fails the test by exception.
std::vector<json> Records(const std::string& path) {
  std::vector<json> records;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) records.push_back(json::parse(line));
  return records;
}

void WriteSources(const TempDir& dir) {
  dir.Write("TEST.TXT", std::vector<uint8_t>(700, 'a'));
  dir.Write("TEST.BIN", Pattern(700));
}

// What python3's XML parser makes of a JUnit report: one line per test case,
// "suite case outcome", and the suites' counts.
std::string JUnitSummary(const std::string& path) {
  ChildProcess python;
  // The script tests "f is not None" because an ElementTree element without children counts as
  // false. print(' ', name, outcome) joins its arguments with spaces, so a case line starts with
  // two of them, as the callers expect.
  const std::string script =
      "import sys, xml.etree.ElementTree as ET\n"
      "root = ET.parse(sys.argv[1]).getroot()\n"
      "print(root.tag, root.get('tests'), root.get('failures'), root.get('errors'))\n"
      "for suite in root.iter('testsuite'):\n"
      "  print(suite.get('name'), suite.get('tests'), suite.get('failures'), suite.get('skipped'))\n"
      "  for case in suite.iter('testcase'):\n"
      "    f = case.find('failure')\n"
      "    print(' ', case.get('name'), 'failure:' + f.get('message') if f is not None else\n"
      "          ('skipped' if case.find('skipped') is not None else 'passed'))\n";
  if (!python.Start({"/usr/bin/python3", "-c", script, path})) return "no python3";
  // The output is read before the wait, so python cannot block on a full pipe while the test waits
  // for its exit. The exit status is not needed: the script parses before it prints, so a
  // malformed report yields no summary lines.
  const std::string output = python.ReadAll(20000);
  python.Wait(5000);
  return output;
}

}  // namespace

TEST(ZeltestCliRecords, APassingRunIsRecordedInJsonLinesAndJUnit) {
  TempDir dir;
  WriteSources(dir);
  ChildProcess cli;
  ASSERT_TRUE(cli.Start({ZELTEST_CLI_PATH, "--results", "r.jsonl", "--junit", "r.xml", "sim"}, dir.Path()));
  const std::string output = cli.ReadAll(60000);
  ASSERT_EQ(cli.Wait(5000), 0) << output;

  const std::vector<json> records = Records(dir.File("r.jsonl"));
  ASSERT_EQ(records.size(), 1u);
  const json& record = records[0];
  EXPECT_EQ(record["outcome"], "passed");
  EXPECT_EQ(record["status"], "完了");
  EXPECT_EQ(record["port"], "sim");
  EXPECT_EQ(record["device"], "sim");
  EXPECT_EQ(record["transport"], "port");
  EXPECT_EQ(record["version"], "ZEL SIM 1.0");
  EXPECT_TRUE(record["failed_step"].is_null());
  EXPECT_TRUE(record["trace_file"].is_null());  // a passed run keeps no trace
  // The lower bound also catches a wrong unit: a run of about 14 s noted in seconds would give 14,
  // far below 5000.
  EXPECT_GT(record["duration_ms"].get<int>(), 5000);
  // The time itself varies, so only its length is compared: 29 characters, with milliseconds and a
  // numeric offset. Ending in Z instead would give 24.
  EXPECT_EQ(record["started"].get<std::string>().size(), std::string("2026-12-15T10:03:29.123+00:00").size());
  // Ten steps must be there before steps[9], the last, is read: operator[] on a const json does
  // not range-check the index.
  ASSERT_EQ(record["steps"].size(), 10u);
  for (const json& step : record["steps"]) EXPECT_EQ(step["outcome"], "passed") << step;
  EXPECT_EQ(record["steps"][9]["step"], "BinaryCompareTest");

  const std::string junit = JUnitSummary(dir.File("r.xml"));
  // The third number differs in meaning between the two lines: on the root it is the errors count,
  // on the suite the skipped count.
  EXPECT_NE(junit.find("testsuites 10 0 0\nsim 10 0 0\n"), std::string::npos) << junit;
  EXPECT_NE(junit.find("  CheckVersion passed\n"), std::string::npos) << junit;
  EXPECT_NE(junit.find("  BinaryCompareTest passed\n"), std::string::npos) << junit;
}

TEST(ZeltestCliRecords, AFailedRunKeepsItsWireTraceInAFileItsRecordNamesWithoutATraceAskedFor) {
  TempDir dir;
  WriteSources(dir);
  ChildProcess cli;
  {
    const zel::testing::ScopedVariable dataHome("XDG_DATA_HOME", dir.File("data"));
    ASSERT_TRUE(cli.Start({ZELTEST_CLI_PATH, "--results", "r.jsonl", "sim:clock=stopped"}, dir.Path()));
  }
  const std::string output = cli.ReadAll(60000);
  ASSERT_EQ(cli.Wait(5000), 1) << output;
  const std::vector<json> records = Records(dir.File("r.jsonl"));
  ASSERT_EQ(records.size(), 1u);
  ASSERT_TRUE(records[0]["trace_file"].is_string()) << records[0];
  const std::string path = records[0]["trace_file"];
  EXPECT_EQ(path.rfind(dir.File("data/zeltest/traces/"), 0), 0u) << path;
  std::ifstream in(path);
  const std::string trace((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A line that names the run, then the trace from the port's opening.
  EXPECT_EQ(trace.rfind("# zeltest run " + records[0]["run_id"].get<std::string>() +
                            ", port sim:clock=stopped, serial none, started " + records[0]["started"].get<std::string>() +
                            "\n# trace of sim:clock=stopped, opened ",
                        0),
            0u)
      << trace.substr(0, 300);
  EXPECT_NE(trace.find("> 56 45 52 53 49 4F 4E 0D"), std::string::npos);  // VERSION
  EXPECT_NE(trace.find("close"), std::string::npos);
}

TEST(ZeltestCliRecords, EachRunsRecordIsOnFileAsSoonAsThatRunEnds) {
  TempDir dir;
  WriteSources(dir);
  ChildProcess cli;
  // The first unit fails at once; the second waits for its card for good.
  ASSERT_TRUE(cli.Start({ZELTEST_CLI_PATH, "--results", "r.jsonl", "--workdir-per-port", "w", "sim:card=in",
                         "sim:card=never"},
                        dir.Path()));
  ASSERT_TRUE(zel::testing::WaitUntil(
      [&] { return std::filesystem::exists(dir.File("r.jsonl")) && Records(dir.File("r.jsonl")).size() == 1; }));
  // Killed outright: nothing more is written, and what was, stays.
  cli.Stop(SIGKILL, 5000);
  const std::vector<json> records = Records(dir.File("r.jsonl"));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["port"], "sim:card=in");
  EXPECT_EQ(records[0]["outcome"], "failed");
}

TEST(ZeltestCliSoak, RunsUntilTheFirstFailureEachIterationItsOwnRecordAndSumsTheLoopUp) {
  TempDir dir;
  dir.Write("TEST.TXT", std::vector<uint8_t>(100, 'a'));
  dir.Write("TEST.BIN", Pattern(100));
  ChildProcess cli;
  // The unit's card is in already at its third opening: that iteration fails.
  ASSERT_TRUE(cli.Start({ZELTEST_CLI_PATH, "--results", "r.jsonl", "--repeat", "5", "--until-fail",
                         "sim:card=in,at-open=3"},
                        dir.Path()));
  const std::string output = cli.ReadAll(90000);
  EXPECT_EQ(cli.Wait(5000), 1) << output;  // the worst iteration's
  for (const char* said : {"iteration: 1\n", "iteration: 3\n",
                           "sim:card=in,at-open=3: 3 iterations, 2 passed, 1 failed (CheckCardInsertion ×1)\n"}) {
    EXPECT_NE(output.find(said), std::string::npos) << said << output;
  }
  EXPECT_EQ(output.find("iteration: 4"), std::string::npos) << output;
  const std::vector<json> records = Records(dir.File("r.jsonl"));
  ASSERT_EQ(records.size(), 3u);
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i]["iteration"], static_cast<int>(i + 1));
    EXPECT_EQ(records[i]["loop_id"], records[0]["loop_id"]);
    if (i > 0) {
      EXPECT_NE(records[i]["run_id"], records[0]["run_id"]) << "each run its own id";
    }
    EXPECT_EQ(records[i]["outcome"], i == 2 ? "failed" : "passed");
  }
  EXPECT_TRUE(records[0]["loop_id"].is_string());
}

TEST(ZeltestCliSoak, OneInterruptEndsTheLoopAtOnceWithTheRunningIterationAborted) {
  TempDir dir;
  dir.Write("TEST.TXT", std::vector<uint8_t>(100, 'a'));
  dir.Write("TEST.BIN", Pattern(100));
  ChildProcess cli;
  ASSERT_TRUE(cli.Start({ZELTEST_CLI_PATH, "--results", "r.jsonl", "--repeat", "5", "sim"}, dir.Path()));
  std::string line;
  bool second = false;
  while (!second && cli.ReadLine(line, 60000)) second = line == "iteration: 2";
  ASSERT_TRUE(second);
  // 3 s is less than a default unit's whole run takes, so a program that first finished the
  // iteration, or went on with the next, would miss the limit.
  EXPECT_EQ(cli.Stop(SIGINT, 3000), 4);
  const std::vector<json> records = Records(dir.File("r.jsonl"));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["outcome"], "passed");
  EXPECT_EQ(records[1]["outcome"], "aborted");
  EXPECT_EQ(records[1]["iteration"], 2);
}

TEST(ZeltestCliRecords, AnAbortedRunIsRecordedToo) {
  TempDir dir;
  WriteSources(dir);
  ChildProcess cli;
  ASSERT_TRUE(cli.Start({ZELTEST_CLI_PATH, "--results", "r.jsonl", "--junit", "r.xml", "sim:card=never"}, dir.Path()));
  std::string line;
  bool prompted = false;
  while (!prompted && cli.ReadLine(line, 20000)) prompted = line == "status: カードを挿入してください";
  // The signal must arrive during the card step; only then are the failed step and the skipped
  // ones below predictable.
  ASSERT_TRUE(prompted);
  EXPECT_EQ(cli.Stop(SIGTERM, 10000), 4);
  const std::vector<json> records = Records(dir.File("r.jsonl"));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["outcome"], "aborted");
  EXPECT_EQ(records[0]["failed_step"], "CheckCardInsertion");
  EXPECT_EQ(records[0]["status"], "中断されました");
  const std::string junit = JUnitSummary(dir.File("r.xml"));
  // The summary knows only failure, skipped and passed, so the interrupted step shows as a failure
  // with the status text as its message, and a step not reached as skipped.
  EXPECT_NE(junit.find("  CheckCardInsertion failure:中断されました\n"), std::string::npos) << junit;
  EXPECT_NE(junit.find("  CheckClock skipped\n"), std::string::npos) << junit;
}

TEST(ZeltestCliRecords, FourUnitsAtOnceTwoOfThemFaulty) {
  // The faulty runs first and a passing one last: the exit status is the
  // highest of all, not the last run's. The same port twice is told apart
  // by its position.
  TempDir dir;
  WriteSources(dir);
  ChildProcess cli;
  ASSERT_TRUE(cli.Start({ZELTEST_CLI_PATH, "--results", "r.jsonl", "--workdir-per-port", "w", "sim:card=in", "sim",
                         "sim:clock=stopped", "sim"},
                        dir.Path()));
  const std::string output = cli.ReadAll(60000);
  EXPECT_EQ(cli.Wait(5000), 1) << output;

  // Every line names its run.
  const std::set<std::string> labels{"sim:card=in", "sim#2", "sim:clock=stopped", "sim#4"};
  std::set<std::string> seen;
  for (size_t at = 0; at < output.size();) {
    const size_t end = output.find('\n', at);
    const std::string line = output.substr(at, end - at);
    // A label ends at the first space, as in "sim#2 status: ...". A line without a space is
    // compared whole, and an empty line gives an empty label, which is not in the set.
    const std::string label = line.substr(0, line.find(' '));
    EXPECT_EQ(labels.count(label), 1u) << line;
    seen.insert(label);
    // After a last line without a line feed, end is npos and npos + 1 would wrap to 0, starting
    // the loop over without end; jumping to the size stops it.
    at = end == std::string::npos ? output.size() : end + 1;
  }
  // The loop rejects unknown labels; this also catches a run that printed nothing.
  EXPECT_EQ(seen, labels);
  EXPECT_NE(output.find("sim:card=in status: カードが既に挿入されています\n"), std::string::npos);
  EXPECT_NE(output.find("sim:clock=stopped status: クロックが停止しています\n"), std::string::npos);
  EXPECT_NE(output.find("sim#2 status: 完了\n"), std::string::npos);
  EXPECT_NE(output.find("sim#4 status: 完了\n"), std::string::npos);

  std::map<std::string, std::string> outcomes;
  // The units run side by side, so records are keyed by port instead of compared by position. This
  // works because the port field holds the label: two plain "sim" entries would overwrite each
  // other.
  for (const json& record : Records(dir.File("r.jsonl"))) outcomes[record["port"]] = record["outcome"];
  EXPECT_EQ(outcomes, (std::map<std::string, std::string>{{"sim:card=in", "failed"},
                                                          {"sim#2", "passed"},
                                                          {"sim:clock=stopped", "failed"},
                                                          {"sim#4", "passed"}}));

  // Each run worked in its own directory; the passing ones read back what
  // they wrote.
  for (const char* run : {"2-sim", "4-sim"}) {
    SCOPED_TRACE(run);
    // A run's directory is its position, a hyphen and the port as given, so the unit labelled
    // sim#2 works in w/2-sim. In the first run's directory name the colon becomes an underscore.
    const std::string workdir = std::string("w/") + run + "/";
    EXPECT_EQ(dir.Read(workdir + "TEST.TXT.$$$"), std::vector<uint8_t>(700, 'a'));
    EXPECT_EQ(dir.Read(workdir + "TEST.BIN.$$$"), Pattern(700));
  }
  EXPECT_FALSE(std::filesystem::exists(dir.File("w/1-sim_card=in/TEST.TXT.$$$")));
  EXPECT_FALSE(dir.Exists("TEST.TXT.$$$")) << "no run wrote into the shared directory";
}

TEST(ZeltestCliRecords, ASoakLoopsJUnitReportIsWholeXmlWhereverAKillStopsIt) {
  for (int rewrites = 1; rewrites <= 3; ++rewrites) {
    SCOPED_TRACE(rewrites);
    TempDir dir;
    WriteSources(dir);
    ChildProcess cli;
    {
      // Every iteration fails at once: hundreds a second.
      const zel::testing::ScopedVariable dataHome("XDG_DATA_HOME", dir.File("data"));
      ASSERT_TRUE(cli.Start({ZELTEST_CLI_PATH, "--repeat", "100000", "--junit", "r.xml", "sim:error=VERSION:1"},
                            dir.Path()));
    }
    // Killed once the report has been made anew `rewrites` times (each a
    // new file renamed over the last), somewhere between two rewrites.
    ino_t last = 0;
    int seen = 0;
    ASSERT_TRUE(zel::testing::WaitUntil([&] {
      struct stat status {};
      if (::stat(dir.File("r.xml").c_str(), &status) == 0 && status.st_ino != last) {
        last = status.st_ino;
        ++seen;
      }
      return seen >= rewrites;
    }, std::chrono::seconds(30)));
    cli.Signal(SIGKILL);
    EXPECT_EQ(cli.Wait(5000), -1);
    const std::string junit = JUnitSummary(dir.File("r.xml"));
    // Whole, and its counts are its suites'.
    unsigned long tests = 0;
    ASSERT_EQ(std::sscanf(junit.c_str(), "testsuites %lu", &tests), 1) << junit.substr(0, 2000);
    size_t suites = 0;
    const std::string suite = "\nsim:error=VERSION:1 iteration ";
    for (size_t at = junit.find(suite); at != std::string::npos; at = junit.find(suite, at + 1)) {
      ++suites;
    }
    EXPECT_GE(suites, static_cast<size_t>(rewrites));
    EXPECT_EQ(tests, 10 * suites);
    EXPECT_NE(junit.find("  CheckVersion failure:"), std::string::npos) << junit.substr(0, 500);
  }
}

TEST(ZeltestCliRecords, ABudgetThatIsNoSizeIsSaidAndTheFailedRunsTraceIsKeptWithinTheDefault) {
  TempDir dir;
  WriteSources(dir);
  ChildProcess cli;
  {
    const zel::testing::ScopedVariable dataHome("XDG_DATA_HOME", dir.File("data"));
    const zel::testing::ScopedVariable budget("ZELTEST_TRACE_BUDGET", "plenty");
    ASSERT_TRUE(cli.Start({ZELTEST_CLI_PATH, "--results", "r.jsonl", "sim:card=in"}, dir.Path(), true));
  }
  const std::string output = cli.ReadAll(60000);
  ASSERT_EQ(cli.Wait(5000), 1) << output;
  EXPECT_NE(output.find("zeltest-cli: ZELTEST_TRACE_BUDGET: \"plenty\" is no size (bytes, or a number with K, M or G); "
                        "the traces folder keeps the default 256 MiB\n"),
            std::string::npos)
      << output;
  const std::vector<json> records = Records(dir.File("r.jsonl"));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0]["trace_file"].is_string()) << records[0];
  EXPECT_TRUE(records[0]["trace_lost"].is_null()) << records[0];
}
