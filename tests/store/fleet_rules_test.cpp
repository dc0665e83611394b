// The station's rules across a fleet, against a PostgreSQL server of this
// program's own: a unit passed at one station is refused at another; a
// repair made anywhere resets its failures everywhere and reaches the
// server once; a server that is away, or does not answer within the
// rules' deadline, leaves the rules to the station's own runs, which they
// say; a server of schema version 1 is upgraded in place by a sender.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "program_output.h"
#include "rules/rules_decision.h"
#include "sample_runs.h"
#include "store/fleet_sender.h"
#include "store/rules_history.h"
#include "store/server_link.h"
#include "store/store_recorder.h"
#include "store_checks.h"
#include "support/loopback_port.h"
#include "support/postgres_fixture.h"
#include "support/scoped_variable.h"
#include "support/temp_dir.h"
#include "version1_schema.h"

using namespace zel;
namespace zt = zel::testing;

namespace {

// A unit that fails at once, and one that passes as soon as a unit can.
constexpr const char* kFailsAtTheCard = "sim:card=in";
constexpr const char* kPasses = "sim:card=after:3,format-delay=0";

class FleetRules : public zt::PostgresTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(zt::PostgresTest::SetUp());
    conninfo_ = server_->Conninfo(database_);
    for (const char* name : {"A", "B", "repairs"}) {
      std::filesystem::create_directories(dir_.File(name));
      dir_.Write(std::string(name) + "/TEST.TXT", std::vector<uint8_t>(300, 't'));
      dir_.Write(std::string(name) + "/TEST.BIN", std::vector<uint8_t>(300, 'b'));
    }
  }

  // A program at `station`: its own directory, and its own station's file
  // (XDG_DATA_HOME) as the queue for the fleet's server.
  zt::ProgramOutput At(const std::string& station, std::vector<std::string> argv) {
    const zt::ScopedVariable data("XDG_DATA_HOME", dir_.File(station + "/data"));
    return zt::RunProgram(argv, dir_.File(station));
  }
  zt::ProgramOutput Test(const std::string& station, const std::string& serial, const std::string& port,
                         std::vector<std::string> more = {}) {
    std::vector<std::string> argv{ZELTEST_CLI_PATH, "--store", conninfo_, "--station", station, "--serial", serial};
    argv.insert(argv.end(), more.begin(), more.end());
    argv.push_back(port);
    return At(station, argv);
  }

  int64_t ServerCount(const std::string& sql) {
    store::ServerLink link(conninfo_);
    store::QueryResult result;
    std::string reason;
    EXPECT_TRUE(link.Connect(10000, reason)) << reason;
    EXPECT_TRUE(link.Exec(sql, {}, &result, nullptr, reason)) << reason;
    return result.rows.empty() ? -1 : store::ToInteger(result.rows[0][0]);
  }

  zt::TempDir dir_;
  std::string conninfo_;
};

bool Says(const zt::ProgramOutput& output, const std::string& text) {
  return output.text.find(text) != std::string::npos;
}

}  // namespace

TEST_F(FleetRules, AUnitPassedAtStationAIsRefusedAtStationBThroughTheServer) {
  const zt::ProgramOutput passed = Test("A", "ZX-9", kPasses);
  ASSERT_EQ(passed.status, 0) << passed.text;
  // Sent as the program ended.
  ASSERT_EQ(ServerCount("SELECT count(*) FROM runs WHERE serial = 'ZX-9'::bytea AND station = 'A'::bytea"), 1);
  const zt::ProgramOutput refused = Test("B", "ZX-9", kFailsAtTheCard, {"--refuse-passed"});
  EXPECT_EQ(refused.status, 6) << refused.text;
  EXPECT_TRUE(Says(refused, "refused by the station's rules (refuse_passed): ZX-9 passed at A on ")) << refused.text;
  EXPECT_TRUE(Says(refused, ": history from the fleet store ")) << refused.text;
  EXPECT_TRUE(Says(refused, " and this station's file " + dir_.File("B/data") + "/zeltest/results.sqlite3: ZX-9's last "
                            "verdict: passed at A"))
      << refused.text;
  EXPECT_FALSE(Says(refused, "could not be asked")) << refused.text;
  // Its refusal is an event of its own on the server, once; no run of it.
  EXPECT_EQ(ServerCount("SELECT count(*) FROM unit_events WHERE kind = 'refusal' AND rule = 'refuse_passed' AND "
                        "station = 'B'::bytea AND serial = 'ZX-9'::bytea"),
            1);
  EXPECT_EQ(ServerCount("SELECT count(*) FROM runs WHERE serial = 'ZX-9'::bytea"), 1);
  // At A the unit's own passed run refuses it too, from the station's file.
  EXPECT_EQ(Test("A", "ZX-9", kFailsAtTheCard, {"--refuse-passed"}).status, 6);
}

TEST_F(FleetRules, ARepairResetsTheUnitsFailuresAcrossTheFleetAndReachesTheServerOnce) {
  for (int n = 0; n < 2; ++n) ASSERT_EQ(Test("A", "ZX-7", kFailsAtTheCard).status, 1);
  const zt::ProgramOutput refused = Test("B", "ZX-7", kFailsAtTheCard, {"--max-failures", "2"});
  EXPECT_EQ(refused.status, 6) << refused.text;
  EXPECT_TRUE(Says(refused, "修理へ: ZX-7 has failed 2 runs with no repair")) << refused.text;
  EXPECT_TRUE(Says(refused, "failed at CheckCardInsertion at A on ")) << refused.text;
  // The repair bench records it; it goes to the server at once.
  const zt::ProgramOutput repair =
      At("repairs", {ZELTEST_RESULTS_PATH, "--store", conninfo_, "repair", "ZX-7", "--note", "the card slot replaced"});
  ASSERT_EQ(repair.status, 0) << repair.text;
  EXPECT_FALSE(Says(repair, "stays queued")) << repair.text;
  const std::string repairs = "SELECT count(*) FROM unit_events WHERE kind = 'repair' AND serial = 'ZX-7'::bytea";
  EXPECT_EQ(ServerCount(repairs), 1);
  // Sending again sends nothing twice.
  const zt::ProgramOutput sync = At("repairs", {ZELTEST_RESULTS_PATH, "--store", conninfo_, "sync"});
  EXPECT_EQ(sync.status, 0) << sync.text;
  EXPECT_EQ(ServerCount(repairs), 1);
  // Station B goes by it: the unit is tested again, and counted afresh.
  EXPECT_EQ(Test("B", "ZX-7", kFailsAtTheCard, {"--max-failures", "2"}).status, 1);
  EXPECT_EQ(Test("B", "ZX-7", kFailsAtTheCard, {"--max-failures", "2"}).status, 1);
  EXPECT_EQ(Test("A", "ZX-7", kFailsAtTheCard, {"--max-failures", "2"}).status, 6);
  // The fleet's history of the unit has the repair among its runs.
  const zt::ProgramOutput history = At("B", {ZELTEST_RESULTS_PATH, "--store", conninfo_, "history", "ZX-7"});
  EXPECT_EQ(history.status, 0) << history.text;
  EXPECT_TRUE(Says(history, "\trepaired\t-\t-\t-\tby ")) << history.text;
  EXPECT_TRUE(Says(history, ": the card slot replaced\n")) << history.text;
}

TEST_F(FleetRules, AServerAwayLeavesTheRulesToTheStationsOwnRunsAndTheySaySo) {
  const zt::ProgramOutput passed = Test("A", "ZX-6", kPasses);
  ASSERT_EQ(passed.status, 0) << passed.text;
  // The server away: nothing listens where it was.
  const std::string away = "host=127.0.0.1 port=" + std::to_string(zt::UnusedLoopbackPort()) + " dbname=zel user=zel";
  const std::vector<std::string> rules{"--refuse-passed"};
  std::vector<std::string> argv{ZELTEST_CLI_PATH, "--store", away, "--station", "A", "--serial", "ZX-6",
                                "--refuse-passed", kFailsAtTheCard};
  zt::ProgramOutput refused = At("A", argv);
  EXPECT_EQ(refused.status, 6) << refused.text;
  EXPECT_TRUE(Says(refused, "ZX-6 passed at A on ")) << refused.text;
  EXPECT_TRUE(Says(refused, "zeltest-cli: " + std::string(kFailsAtTheCard) +
                                ": the fleet could not be asked: rules from this station's runs only (the fleet store "
                                "host=127.0.0.1 port="))
      << refused.text;
  EXPECT_TRUE(Says(refused, "history from this station's file ")) << refused.text;
  // A unit the station has not seen is tested, and said to be by this
  // station's runs alone.
  argv[6] = "ZX-5";
  const zt::ProgramOutput tested = At("A", argv);
  EXPECT_EQ(tested.status, 1) << tested.text;
  EXPECT_TRUE(Says(tested, ": the fleet could not be asked: rules from this station's runs only (")) << tested.text;
}

TEST_F(FleetRules, AServerThatDoesNotAnswerIsGivenUpAtTheRulesDeadline) {
  const zt::SilentListener silent;
  ASSERT_NE(silent.Port(), 0);
  store::StoreSetting setting;
  setting.localPath = dir_.File("silent/results.sqlite3");
  setting.serverConninfo = "host=127.0.0.1 port=" + std::to_string(silent.Port()) + " dbname=zel user=zel";
  store::RulesHistory history(setting);
  rules::HistoryQuestion question;
  question.serial = "ZX-1";
  question.lastVerdict = true;
  rules::UnitHistory answer;
  std::string reason;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(history.Read(question, answer, reason)) << reason;
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_LT(took, std::chrono::milliseconds(1800));
  EXPECT_NE(answer.fleetProblem.find("did not answer within 1 s"), std::string::npos) << answer.fleetProblem;
  EXPECT_EQ(answer.source, "this station's file " + setting.localPath);
}

TEST_F(FleetRules, AVersionOneServerIsReadByItsStationsAloneUntilASenderUpgradesIt) {
  store::ServerLink link(conninfo_);
  std::string reason;
  ASSERT_TRUE(link.Connect(10000, reason)) << reason;
  for (const std::string& sql : zt::Version1Statements(store::Backend::Postgres)) {
    ASSERT_TRUE(link.Exec(sql, {}, nullptr, nullptr, reason)) << reason << "\n" << sql;
  }
  store::StoreSetting setting;
  setting.localPath = dir_.File("v1/results.sqlite3");
  setting.makeDirectories = true;
  setting.serverConninfo = conninfo_;
  rules::HistoryQuestion question;
  question.serial = "ZX-1";
  question.lastVerdict = true;
  {
    store::RulesHistory history(setting);
    rules::UnitHistory answer;
    ASSERT_TRUE(history.Read(question, answer, reason)) << reason;
    EXPECT_NE(answer.fleetProblem.find("has schema version 1, older than this program's"), std::string::npos)
        << answer.fleetProblem;
  }
  // A station's run on its way to the server upgrades it, keeping its run.
  store::StoreRecorder recorder(setting);
  model::RunReport report = zt::SampleRun(model::Outcome::Passed, zt::RunIdFor(11, 5), 5);
  report.identity.serial = "ZX-1";
  ASSERT_TRUE(recorder.Record(report, reason)) << reason;
  auto local = store::LocalStore::Open(setting.localPath, store::OpenMode::Write, reason);
  ASSERT_TRUE(local) << reason;
  int64_t sent = 0;
  store::ServerLink sender(conninfo_);
  ASSERT_TRUE(sender.Connect(5000, reason) && store::SendQueued(*local, sender, sent, reason)) << reason;
  EXPECT_EQ(ServerCount("SELECT version FROM zel_schema"), store::kSchemaVersion);
  EXPECT_EQ(ServerCount("SELECT count(*) FROM runs WHERE purpose IS NULL"), 1);  // version 1's run
  EXPECT_EQ(ServerCount("SELECT count(*) FROM runs WHERE purpose = 'verification'"), 1);  // the sample's (n = 5)
  store::RulesHistory history(setting);
  rules::UnitHistory answer;
  ASSERT_TRUE(history.Read(question, answer, reason)) << reason;
  EXPECT_EQ(answer.fleetProblem, "");
  // Version 1's run of ZX-1 failed; the sample is a verification run, which
  // is no production verdict.
  ASSERT_TRUE(answer.lastVerdict);
  EXPECT_EQ(answer.lastVerdict->outcome, "failed");
  EXPECT_EQ(answer.lastVerdict->runId, "0a000000-0000-4000-8000-000000000001");
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(
      new zt::PostgresEnvironment("zel_fleet_rules_tests", zt::PostgresEnvironment::Listen::AlsoLoopback));
  return RUN_ALL_TESTS();
}
