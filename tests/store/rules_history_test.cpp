// What the station's rules ask of the station's file: each part of the one
// statement against a history worked out by hand, with the runs the rules
// must not count beside those they must.
#include <gtest/gtest.h>

#include "rules/rules_decision.h"
#include "store/local_store.h"
#include "store/rules_history.h"
#include "store_checks.h"
#include "support/temp_dir.h"

using namespace zel;
namespace zt = zel::testing;

namespace {

constexpr int64_t kHour = 3600 * 1000;
constexpr int64_t kNow = 1797300000000;

class StationFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string reason;
    store_ = store::LocalStore::Open(dir_.File("results.sqlite3"), store::OpenMode::Write, reason);
    ASSERT_TRUE(store_) << reason;
  }

  // A run `hoursAgo` of `serial` at `station`; its id tells it in the answers.
  void Add(const std::string& id, const std::string& serial, const std::string& station, int64_t hoursAgo,
           const std::string& outcome, std::optional<std::string> failedStep = std::nullopt, bool loop = false,
           bool verification = false) {
    store::StoredRun run;
    run.runId = id;
    run.started = "T-" + std::to_string(hoursAgo) + "h";
    run.startedMs = kNow - hoursAgo * kHour;
    run.station = station;
    run.operatorName = "sato";
    run.serial = serial;
    run.port = "COM1";
    run.device = "/dev/ttyS0";
    run.transport = "port";
    run.status = outcome;
    run.outcome = outcome;
    run.failedStep = std::move(failedStep);
    run.toolVersion = "1.0";
    if (loop) {
      run.loopId = "5b0c7d1e-0000-4000-8000-000000000001";
      run.iteration = 1;
    }
    if (verification) run.purpose = "verification";
    std::string reason;
    ASSERT_TRUE(store_->Append(run, false, 0, reason)) << reason;
  }

  void Repair(const std::string& serial, int64_t hoursAgo, const std::string& kind = store::kRepairEvent) {
    const store::StoredEvent event{"e-" + serial + "-" + std::to_string(hoursAgo) + kind, kind, serial, "bay", "tanaka",
                                   "T-" + std::to_string(hoursAgo) + "h", kNow - hoursAgo * kHour, std::nullopt,
                                   "note " + std::to_string(hoursAgo)};
    std::string reason;
    ASSERT_TRUE(store_->AppendEvent(event, false, 0, reason)) << reason;
  }

  rules::UnitHistory Ask(const rules::HistoryQuestion& question) {
    store::RulesHistory history(zt::LocalSetting(dir_.File("results.sqlite3")));
    rules::UnitHistory answer;
    std::string reason;
    EXPECT_TRUE(history.Read(question, answer, reason)) << reason;
    return answer;
  }

  zt::TempDir dir_;
  std::unique_ptr<store::LocalStore> store_;
};

std::vector<std::string> Ids(const std::vector<rules::HistoryRun>& runs) {
  std::vector<std::string> ids;
  for (const rules::HistoryRun& run : runs) ids.push_back(run.runId);
  return ids;
}

}  // namespace

TEST_F(StationFile, AUnitsLastVerdictIsItsLastProductionRunThatPassedOrFailed) {
  Add("r1", "ZX-1", "line-1", 9, "failed", "CheckClock");
  Add("r2", "ZX-1", "line-1", 7, "passed");
  Add("r3", "ZX-1", "line-2", 5, "aborted", "FormatCard");  // no verdict
  Add("r4", "ZX-1", "line-2", 4, "failed", "CheckClock", true);  // a soak iteration
  Add("r5", "ZX-1", "line-2", 3, "port not opened");
  Add("r6", "ZX-2", "line-2", 1, "failed", "CheckClock");  // another unit
  Add("r7", "ZX-1", "line-2", 1, "failed", "CheckClock", false, true);  // a verification run
  rules::HistoryQuestion question;
  question.serial = "ZX-1";
  question.lastVerdict = true;
  const rules::UnitHistory history = Ask(question);
  ASSERT_TRUE(history.lastVerdict);
  EXPECT_EQ(*history.lastVerdict, (rules::HistoryRun{"r2", "line-1", "T-7h", kNow - 7 * kHour, "passed", std::nullopt}));
  EXPECT_FALSE(history.lastRepair);
  EXPECT_TRUE(history.failuresSinceRepair.empty());
  EXPECT_EQ(history.source, "this station's file " + dir_.File("results.sqlite3"));
  EXPECT_EQ(history.fleetProblem, "");
  question.serial = "ZX-9";
  EXPECT_FALSE(Ask(question).lastVerdict);
}

TEST_F(StationFile, AUnitsFailuresAreCountedFromItsLastRepairTheLatestFirstAsManyAsAsked) {
  Add("f1", "ZX-1", "line-1", 20, "failed", "CheckClock");
  Repair("ZX-1", 15);
  Add("f2", "ZX-1", "line-1", 12, "failed", "CheckClock");
  Repair("ZX-1", 10);
  Repair("ZX-1", 9, store::kRefusalEvent);  // a refusal is no repair
  Add("f3", "ZX-1", "line-2", 8, "failed", "FormatCard");
  Add("p1", "ZX-1", "line-2", 7, "passed");  // a pass does not reset the count
  Add("f4", "ZX-1", "line-2", 6, "failed", "CheckClock", true);  // a soak iteration
  Add("f5", "ZX-1", "line-2", 5, "aborted", "CheckClock");
  Add("f6", "ZX-1", "line-1", 4, "failed", "CheckVersion", false, true);  // a verification run
  Add("f7", "ZX-1", "line-1", 3, "failed", "TextCompareTest");
  Add("f8", "ZX-1", "line-1", 2, "failed", "CheckClock");
  rules::HistoryQuestion question;
  question.serial = "ZX-1";
  question.failures = 5;
  rules::UnitHistory history = Ask(question);
  ASSERT_TRUE(history.lastRepair);
  EXPECT_EQ(*history.lastRepair, (rules::HistoryRepair{"bay", "tanaka", "T-10h", kNow - 10 * kHour, "note 10"}));
  EXPECT_EQ(Ids(history.failuresSinceRepair), (std::vector<std::string>{"f8", "f7", "f3"}));
  question.failures = 2;
  EXPECT_EQ(Ids(Ask(question).failuresSinceRepair), (std::vector<std::string>{"f8", "f7"}));
}

TEST_F(StationFile, EachKnownUnitsLastVerdictOnThisStationWithinTheTimeAsked) {
  Add("g1", "GOLD-1", "line-2", 10, "passed");  // before the time asked
  Add("g2", "GOLD-1", "line-2", 6, "passed");
  Add("g3", "GOLD-1", "line-1", 2, "failed", "CheckClock");  // at another station
  Add("g4", "GOLD-1", "line-2", 1, "aborted", "CheckClock");  // no verdict
  Add("b1", "BAD-1", "line-2", 5, "failed", "CheckCardInsertion");
  Add("b2", "BAD-1", "line-2", 3, "failed", "CheckClock", true);  // a soak iteration
  Add("c1", "GOLD-2", "line-2", 9, "passed");
  rules::HistoryQuestion question;
  question.station = "line-2";
  question.knownUnits = {"GOLD-1", "BAD-1", "GOLD-2"};
  question.sinceMs = kNow - 8 * kHour;
  const rules::UnitHistory history = Ask(question);
  ASSERT_EQ(history.known.size(), 2u);
  EXPECT_EQ(history.known.at("GOLD-1").runId, "g2");
  EXPECT_EQ(history.known.at("BAD-1"),
            (rules::HistoryRun{"b1", "line-2", "T-5h", kNow - 5 * kHour, "failed", std::string("CheckCardInsertion")}));
  EXPECT_EQ(history.known.count("GOLD-2"), 0u);
}

TEST_F(StationFile, NoStoreYetIsAHistoryOfNoRunsAndOneThatIsNoStoreCannotBeAskedAtAll) {
  store::RulesHistory fresh(zt::LocalSetting(dir_.File("none-yet/results.sqlite3")));
  rules::HistoryQuestion question;
  question.serial = "ZX-1";
  question.lastVerdict = true;
  rules::UnitHistory history;
  std::string reason;
  EXPECT_TRUE(fresh.Read(question, history, reason)) << reason;
  EXPECT_FALSE(history.lastVerdict);
  store::RulesHistory directory(zt::LocalSetting(dir_.Path()));
  EXPECT_FALSE(directory.Read(question, history, reason));
  EXPECT_NE(reason.find("is a directory"), std::string::npos) << reason;
}
