// zeltest-cli under the station's rules, each rule with a history worked
// out by hand (records imported into the station's store, at times before
// now) and the simulated units: a refused unit makes no run and no record
// (exit status 6) and says why; a rules file with errors is bad usage; a
// shift's verification with a wrong verdict from the known-bad unit.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <fstream>
#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/temp_dir.h"

using nlohmann::json;
using zel::testing::ChildProcess;
using zel::testing::TempDir;

namespace {

constexpr int64_t kHour = 3600 * 1000;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

struct Output {
  int status = -1;
  std::string text;  // standard output and error together
};

void WriteText(const TempDir& dir, const std::string& name, const std::string& text) {
  dir.Write(name, std::vector<uint8_t>(text.begin(), text.end()));
}

Output Program(const std::vector<std::string>& argv, const std::string& dir) {
  ChildProcess child;
  Output output;
  if (!child.Start(argv, dir, true)) return output;
  output.text = child.ReadAll(60000);
  output.status = child.Wait(5000);
  return output;
}

// A station with its own store, its rules and its history.
class Station : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("TEST.TXT", std::vector<uint8_t>(300, 't'));
    dir_.Write("TEST.BIN", std::vector<uint8_t>(300, 'b'));
  }

  // A record of a run `hoursAgo`, as zeltest-cli --results writes it.
  void History(const std::string& serial, const std::string& station, double hoursAgo, const std::string& outcome,
               const std::optional<std::string>& failedStep = std::nullopt, bool loop = false,
               const std::string& purpose = "production") {
    const int64_t started = NowMs() - static_cast<int64_t>(hoursAgo * kHour);
    char id[40];
    std::snprintf(id, sizeof id, "%08x-0000-4000-8000-%012x", ++runs_, static_cast<unsigned>(started % 1000000));
    json record = {{"record_format", 2},
                   {"run_id", id},
                   {"serial", serial},
                   {"station", station},
                   {"operator", "sato"},
                   {"socket", 1},
                   {"tool_version", "1.0"},
                   {"loop_id", loop ? json("5b0c7d1e-0000-4000-8000-000000000001") : json(nullptr)},
                   {"iteration", loop ? json(1) : json(nullptr)},
                   {"purpose", purpose},
                   {"started", "2026-12-15T11:29:41.180+09:00"},
                   {"started_unix_ms", started},
                   {"duration_ms", 9000},
                   {"port", "COM1"},
                   {"device", "/dev/ttyS0"},
                   {"transport", "port"},
                   {"version", "ZEL V1.23"},
                   {"steps", json::array()},
                   {"status", outcome},
                   {"outcome", outcome},
                   {"failed_step", failedStep ? json(*failedStep) : json(nullptr)},
                   {"port_failure", nullptr},
                   {"trace_file", nullptr}};
    lines_ += record.dump() + "\n";
  }

  void Import() {
    WriteText(dir_, "history.jsonl", lines_);
    const Output imported = Program({ZELTEST_RESULTS_PATH, "--store", Store(), "import", "history.jsonl"}, dir_.Path());
    ASSERT_EQ(imported.status, 0) << imported.text;
    lines_.clear();
  }

  std::string Store() const { return dir_.File("results.sqlite3"); }

  // zeltest-cli at station line-2 on `port`, with `more` options.
  Output Test(const std::string& serial, const std::string& port, std::vector<std::string> more = {}) {
    std::vector<std::string> argv{ZELTEST_CLI_PATH, "--store", Store(), "--station", "line-2", "--serial", serial};
    argv.insert(argv.end(), more.begin(), more.end());
    argv.push_back(port);
    return Program(argv, dir_.Path());
  }

  int64_t StoredRuns() {
    const Output status = Program({ZELTEST_RESULTS_PATH, "--store", Store(), "status"}, dir_.Path());
    const size_t at = status.text.find("runs: ");
    return at == std::string::npos ? -1 : std::stoll(status.text.substr(at + 6));
  }

  std::vector<json> Exported() {
    const Output exported = Program({ZELTEST_RESULTS_PATH, "--store", Store(), "export"}, dir_.Path());
    std::vector<json> records;
    size_t start = 0;
    for (size_t end; (end = exported.text.find('\n', start)) != std::string::npos; start = end + 1) {
      records.push_back(json::parse(exported.text.substr(start, end - start)));
    }
    return records;
  }

  TempDir dir_;
  std::string lines_;
  unsigned runs_ = 0;
};

// A unit that fails at once (its card is in before the test asks for it),
// and one that passes as soon as a unit can (about 8 s).
constexpr const char* kFailsAtTheCard = "sim:card=in";
constexpr const char* kPasses = "sim:card=after:3,format-delay=0";

bool Says(const Output& output, const std::string& text) { return output.text.find(text) != std::string::npos; }

}  // namespace

TEST_F(Station, RefusePassedRefusesAUnitWhoseLastVerdictPassedAndARetestLetsItGo) {
  // ZX-1 failed, then passed at line-1; an abort and a soak iteration after
  // it are no verdicts. ZX-2 passed, then failed.
  History("ZX-1", "line-1", 5, "failed", "CheckClock");
  History("ZX-1", "line-1", 4, "passed");
  History("ZX-1", "line-2", 3, "aborted", "FormatCard");
  History("ZX-1", "line-2", 2, "failed", "CheckClock", true);
  History("ZX-2", "line-1", 4, "passed");
  History("ZX-2", "line-1", 3, "failed", "CheckClock");
  Import();
  const int64_t before = StoredRuns();
  const Output refused = Test("ZX-1", kFailsAtTheCard, {"--refuse-passed"});
  EXPECT_EQ(refused.status, 6) << refused.text;
  EXPECT_TRUE(Says(refused, "zeltest-cli: " + std::string(kFailsAtTheCard) +
                                ": refused by the station's rules (refuse_passed): ZX-1 passed at line-1 on "
                                "2026-12-15T11:29:41.180+09:00 (run 00000002-"))
      << refused.text;
  EXPECT_TRUE(Says(refused, "--retest REASON tests it again")) << refused.text;
  EXPECT_TRUE(Says(refused, ": history from this station's file " + Store() + ": ZX-1's last verdict: passed at line-1"))
      << refused.text;
  EXPECT_FALSE(Says(refused, "status:")) << "no run began: " << refused.text;
  EXPECT_EQ(StoredRuns(), before) << "a refused unit makes no record";
  // ZX-2's last verdict failed: it is tested.
  EXPECT_EQ(Test("ZX-2", kFailsAtTheCard, {"--refuse-passed"}).status, 1);
  // A retest's reason lets ZX-1 go, and is in its record.
  const Output retest =
      Test("ZX-1", kFailsAtTheCard, {"--refuse-passed", "--retest", " the fixture's cable was loose "});
  EXPECT_EQ(retest.status, 1) << retest.text;
  const json last = Exported().back();
  EXPECT_EQ(last["serial"], "ZX-1");
  EXPECT_EQ(last["retest_reason"], "the fixture's cable was loose");
  EXPECT_EQ(last["purpose"], "production");
  // A retest's reason follows the rule of a person's words.
  const Output bad = Test("ZX-1", kFailsAtTheCard, {"--refuse-passed", "--retest", "a\nb"});
  EXPECT_EQ(bad.status, 2) << bad.text;
  EXPECT_TRUE(Says(bad, "--retest 'a\\x0Ab' has a control character (U+000A)")) << bad.text;
}

TEST_F(Station, MaxFailuresSendsAUnitToRepairAndARepairResetsItsCount) {
  // ZX-3: two failures, a pass (which resets nothing), a failure; ZX-4: a
  // failure, an abort and a soak iteration's failure.
  History("ZX-3", "line-1", 6, "failed", "CheckClock");
  History("ZX-3", "line-1", 5, "failed", "FormatCard");
  History("ZX-3", "line-2", 4, "passed");
  History("ZX-3", "line-2", 3, "failed", "CheckClock");
  History("ZX-4", "line-2", 3, "failed", "CheckClock");
  History("ZX-4", "line-2", 2, "aborted", "CheckClock");
  History("ZX-4", "line-2", 1, "failed", "CheckClock", true);
  Import();
  WriteText(dir_, "station.toml", "max_failures = 3\n");
  const Output refused = Test("ZX-3", kFailsAtTheCard, {"--rules", "station.toml"});
  EXPECT_EQ(refused.status, 6) << refused.text;
  EXPECT_TRUE(Says(refused, "refused by the station's rules (max_failures): 修理へ: ZX-3 has failed 3 runs with no "
                            "repair, the station's limit being 3"))
      << refused.text;
  EXPECT_FALSE(Says(refused, "--retest")) << "a retest does not send it past its failures";
  EXPECT_EQ(Test("ZX-3", kFailsAtTheCard, {"--rules", "station.toml", "--retest", "once more"}).status, 6);
  EXPECT_EQ(Test("ZX-4", kFailsAtTheCard, {"--rules", "station.toml"}).status, 1) << "one failure of three";
  // The command line over the file.
  EXPECT_EQ(Test("ZX-3", kFailsAtTheCard, {"--rules", "station.toml", "--max-failures", "4"}).status, 1);
  EXPECT_EQ(Test("ZX-3", kFailsAtTheCard, {"--rules", "station.toml", "--max-failures", "0"}).status, 1);
  // Now five failures: a repair lets it go again, and is in its history.
  const Output repair =
      Program({ZELTEST_RESULTS_PATH, "--store", Store(), "repair", "ZX-3", "--note", "the card slot replaced", "--operator",
           "tanaka"},
          dir_.Path());
  ASSERT_EQ(repair.status, 0) << repair.text;
  EXPECT_TRUE(Says(repair, "repair of ZX-3 recorded: ")) << repair.text;
  EXPECT_EQ(Test("ZX-3", kFailsAtTheCard, {"--rules", "station.toml"}).status, 1);
  const Output history = Program({ZELTEST_RESULTS_PATH, "--store", Store(), "history", "ZX-3"}, dir_.Path());
  EXPECT_TRUE(Says(history, "\trepaired\t-\t-\t-\tby tanaka: the card slot replaced\n")) << history.text;
  const size_t repaired = history.text.find("repaired");
  EXPECT_NE(history.text.find("\tfailed\tCheckCardInsertion\t", repaired), std::string::npos)
      << "the failure since the repair comes after it: " << history.text;
  EXPECT_EQ(Test("ZX-3", kFailsAtTheCard, {"--rules", "station.toml", "--max-failures", "1"}).status, 6);
}

TEST_F(Station, AShiftsVerificationWithAWrongVerdictFromTheKnownBadUnitKeepsTheStationRefused) {
  WriteText(dir_, "station.toml",
             "[verify]\nevery = \"8h\"\nknown_good = [\"GOLD-1\"]\n"
             "known_bad = [{ serial = \"BAD-1\", step = \"CheckCardInsertion\" }]\n");
  const std::vector<std::string> rules{"--rules", "station.toml"};
  // Yesterday's shift proved the station: too long ago.
  History("GOLD-1", "line-2", 9, "passed", std::nullopt, false, "verification");
  History("BAD-1", "line-2", 9, "failed", "CheckCardInsertion", false, "verification");
  // Another station's verification proves nothing here.
  History("GOLD-1", "line-1", 1, "passed", std::nullopt, false, "verification");
  Import();
  Output refused = Test("ZX-5", kFailsAtTheCard, rules);
  EXPECT_EQ(refused.status, 6) << refused.text;
  EXPECT_TRUE(Says(refused, "refused by the station's rules (verify): station not verified since ")) << refused.text;
  EXPECT_TRUE(Says(refused, "GOLD-1 has not run on this station since then; BAD-1 has not run on this station since "
                            "then"))
      << refused.text;
  // The shift starts: the known-good unit passes; the known-bad one passes
  // too, where it must fail at the card: a wrong verdict.
  EXPECT_EQ(Test("GOLD-1", kPasses, rules).status, 0);
  EXPECT_EQ(Test("BAD-1", kPasses, rules).status, 0) << "a known unit runs whatever the station's state";
  refused = Test("ZX-5", kFailsAtTheCard, rules);
  EXPECT_EQ(refused.status, 6) << refused.text;
  EXPECT_TRUE(Says(refused, "BAD-1 passed at line-2 on ")) << refused.text;
  EXPECT_TRUE(Says(refused, ", where it must fail at CheckCardInsertion")) << refused.text;
  EXPECT_FALSE(Says(refused, "GOLD-1 has not run")) << refused.text;
  // Failing at another step is wrong too, and says which.
  EXPECT_EQ(Test("BAD-1", "sim:clock=stopped,card=after:3", rules).status, 1);
  refused = Test("ZX-5", kFailsAtTheCard, rules);
  EXPECT_EQ(refused.status, 6);
  EXPECT_TRUE(Says(refused, "BAD-1 failed at CheckClock at line-2 on ")) << refused.text;
  // The known-bad unit fails at its step: the station is verified, the
  // unit is tested, as a production run; theirs are verification runs.
  EXPECT_EQ(Test("BAD-1", kFailsAtTheCard, rules).status, 1);
  EXPECT_EQ(Test("ZX-5", kFailsAtTheCard, rules).status, 1);
  std::map<std::string, std::vector<std::string>> purposes;
  for (const json& record : Exported()) {
    if (record["station"] == "line-2") purposes[record["serial"]].push_back(record["purpose"]);
  }
  EXPECT_EQ(purposes["ZX-5"], std::vector<std::string>{"production"});
  EXPECT_EQ(purposes["BAD-1"], std::vector<std::string>(4, "verification"));
  EXPECT_EQ(purposes["GOLD-1"], std::vector<std::string>(2, "verification"));
}

TEST_F(Station, TheDecisionAndItsHistoryGoIntoTheTraceAndARefusalIsAnEventInTheStore) {
  History("ZX-6", "line-1", 1, "passed");
  Import();
  const Output refused = Test("ZX-6", kFailsAtTheCard, {"--refuse-passed", "--trace=t.txt"});
  EXPECT_EQ(refused.status, 6) << refused.text;
  std::ifstream in(dir_.File("t.txt"));
  const std::string trace((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(trace.rfind("# station rules: refuse_passed\n# history from this station's file ", 0), 0u) << trace;
  EXPECT_NE(trace.find("ZX-6's last verdict: passed at line-1 on "), std::string::npos) << trace;
  EXPECT_NE(trace.find("\n# decision: ZX-6 refused (refuse_passed): ZX-6 passed at line-1"), std::string::npos) << trace;
  EXPECT_EQ(trace.find(" open\n"), std::string::npos) << "no port opened: " << trace;
  const Output status = Program({ZELTEST_RESULTS_PATH, "--store", Store(), "status"}, dir_.Path());
  EXPECT_TRUE(Says(status, "unit events: 1 (repairs and refusals), 0 queued")) << status.text;
}

TEST_F(Station, ARulesFileWithErrorsAndRulesWithoutAStoreAreBadUsage) {
  WriteText(dir_, "bad.toml", "refuse_passed = true\n[verify]\nevery = \"eight hours\"\nknown_good = [\"GOLD-1\"]\n");
  Output bad = Program({ZELTEST_CLI_PATH, "--store", Store(), "--rules", "bad.toml", kFailsAtTheCard}, dir_.Path());
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.text,
            "zeltest-cli: bad.toml:3: verify.every: a time such as \"8h\", \"30m\" or \"1h30m\" (d, h, m, s), not a "
            "text ('eight hours')\nTry 'zeltest-cli --help' for more information.\n");
  bad = Program({ZELTEST_CLI_PATH, "--store", Store(), "--rules", "missing.toml", kFailsAtTheCard}, dir_.Path());
  EXPECT_EQ(bad.status, 2);
  EXPECT_TRUE(Says(bad, "cannot read the rules file missing.toml: No such file or directory")) << bad.text;
  bad = Program({ZELTEST_CLI_PATH, "--store", "none", "--refuse-passed", kFailsAtTheCard}, dir_.Path());
  EXPECT_EQ(bad.status, 2);
  EXPECT_TRUE(Says(bad, "the station's rules read each unit's history from the results store, and the store is none"))
      << bad.text;
  bad = Program({ZELTEST_CLI_PATH, "--store", Store(), "--max-failures", "three", kFailsAtTheCard}, dir_.Path());
  EXPECT_EQ(bad.status, 2);
  EXPECT_TRUE(Says(bad, "--max-failures needs a whole number of failed runs from 0 (no limit)")) << bad.text;
  EXPECT_FALSE(std::filesystem::exists(Store())) << "nothing ran";
}
