// The station's rules: the TOML file read with every fault named by its
// line and key, and each rule's decision from a history worked out by hand.
#include <gtest/gtest.h>

#include "rules/rules_decision.h"
#include "rules/rules_file.h"

using namespace zel;
using rules::Decide;
using rules::Decision;
using rules::HistoryRun;
using rules::RuleId;
using rules::StationRules;
using rules::UnitHistory;

namespace {

constexpr int64_t kHour = 3600 * 1000;
constexpr int64_t kNow = 1797300000000;  // 2026-12-15 around noon UTC

StationRules Parsed(const std::string& text) {
  StationRules rules;
  std::string reason;
  EXPECT_TRUE(rules::ParseRulesText(text, "station.toml", rules, reason)) << reason;
  return rules;
}

std::string Refused(const std::string& text) {
  StationRules rules;
  std::string reason;
  EXPECT_FALSE(rules::ParseRulesText(text, "station.toml", rules, reason)) << text;
  return reason;
}

HistoryRun Verdict(const std::string& station, int64_t hoursAgo, const std::string& outcome,
               std::optional<std::string> failedStep = std::nullopt, const std::string& id = "0a1b2c3d-run") {
  return HistoryRun{id, station, "T-" + std::to_string(hoursAgo) + "h", kNow - hoursAgo * kHour, outcome, failedStep};
}

rules::RunQuestion Unit(std::optional<std::string> serial, std::optional<std::string> retest = std::nullopt) {
  return rules::RunQuestion{std::move(serial), "line-2", kNow, std::move(retest)};
}

StationRules Verify() {
  return Parsed("[verify]\nevery = \"8h\"\nknown_good = [\"GOLD-1\"]\n"
                "known_bad = [{ serial = \"BAD-1\", step = \"CheckCardInsertion\" }]\n");
}

}  // namespace

TEST(RulesFile, ASoundFileGivesEveryRule) {
  const StationRules rules = Parsed(
      "# the line's station 2\n"
      "refuse_passed = true\n"
      "max_failures = 3\n"
      "[verify]\n"
      "every = \"1h30m\"\n"
      "known_good = [\"GOLD-1\", \" GOLD-2 \"]\n"
      "known_bad = [{ serial = \"BAD-1\", step = \"CheckCardInsertion\" }, { serial = \"BAD-2\", step = \"CheckClock\" }]\n");
  StationRules expected;
  expected.refusePassed = true;
  expected.maxFailures = 3;
  expected.verify = rules::VerifyRule{90 * 60 * 1000,
                                      {"GOLD-1", "GOLD-2"},
                                      {{"BAD-1", model::StepId::CheckCardInsertion}, {"BAD-2", model::StepId::CheckClock}}};
  EXPECT_EQ(rules, expected);
  EXPECT_EQ(rules::Describe(rules),
            "refuse_passed, max_failures 3, verify every 1h30m (GOLD-1 passes; GOLD-2 passes; BAD-1 fails at "
            "CheckCardInsertion; BAD-2 fails at CheckClock)");
  EXPECT_FALSE(Parsed("").Any());
  // The command line over the file.
  StationRules overridden = rules;
  rules::ApplyOverrides({false, 0}, overridden);
  EXPECT_EQ(overridden.maxFailures, 0);
  EXPECT_TRUE(overridden.refusePassed);
}

TEST(RulesFile, AFileWithErrorsIsRefusedNamingTheLineAndTheKey) {
  const struct {
    const char* text;
    const char* reason;
  } cases[] = {
      {"refuse_passed = \"yes\"\n", "station.toml:1: refuse_passed: true or false, not a text ('yes')"},
      {"\n\nmax_failures = -1\n",
       "station.toml:3: max_failures: a whole number from 0 (no limit) to 1000000, not a whole number (-1)"},
      {"max_failures = 2.5\n",
       "station.toml:1: max_failures: a whole number from 0 (no limit) to 1000000, not a number with a fraction (2.5)"},
      {"refuse_pased = true\n",
       "station.toml:1: refuse_pased: not a key of the station's rules (refuse_passed, max_failures, [verify])"},
      {"verify = 8\n", "station.toml:1: verify: a table ([verify]), not a whole number (8)"},
      {"[verify]\nevery = \"8 hours\"\nknown_good = [\"G\"]\n",
       "station.toml:2: verify.every: a time such as \"8h\", \"30m\" or \"1h30m\" (d, h, m, s), not a text "
       "('8 hours')"},
      {"[verify]\nknown_good = [\"G\"]\n",
       "station.toml:1: verify: no \"every\": how long a verification holds (every = \"8h\")"},
      {"[verify]\nevery = \"8h\"\n",
       "station.toml:1: verify: no known unit: known_good or known_bad names the units that prove the station"},
      {"[verify]\nevery = \"8h\"\nknown_good = [\"G\", 7]\n",
       "station.toml:3: verify.known_good[2]: a serial number (a text), not a whole number (7)"},
      {"[verify]\nevery = \"8h\"\nknown_good = [\"G\\u200b1\"]\n",
       "station.toml:3: verify.known_good[1]: serial number 'G\\u200B1' has a format character (U+200B)"},
      {"[verify]\nevery = \"8h\"\nknown_good = [\"G\"]\nknown_bad = [{ serial = \"G\", step = \"CheckClock\" }]\n",
       "station.toml:4: verify.known_bad[1].serial: 'G' is a known unit already"},
      {"[verify]\nevery = \"8h\"\nknown_bad = [{ serial = \"B\", step = \"Clock\" }]\n",
       "station.toml:3: verify.known_bad[1].step: a step's name (CheckVersion, CheckCardInsertion, CheckClock, "
       "FormatCard, TextWriteTest, TextReadTest, TextCompareTest, BinaryWriteTest, BinaryReadTest, "
       "BinaryCompareTest), not a text ('Clock')"},
      {"[verify]\nevery = \"8h\"\nknown_bad = [{ serial = \"B\" }]\n",
       "station.toml:3: verify.known_bad[1]: no \"step\": the step this unit must fail at"},
      {"[verify]\nevery = \"8h\"\nknown_bad = [\"B\"]\n",
       "station.toml:3: verify.known_bad[1]: { serial = \"...\", step = \"...\" }, not a text ('B')"},
      {"[verify]\nevery = \"8h\"\nkown_good = [\"G\"]\n",
       "station.toml:3: verify.kown_good: not a key of [verify] (every, known_good, known_bad)"},
      {"max_failures = 3\nrefuse_passed = \n", "station.toml:2: not TOML: Error while parsing key-value pair: "
                                               "expected value, saw '\\n'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Refused(c.text), c.reason);
  }
}

TEST(RulesFile, DurationsAreWholeNumbersOfDaysHoursMinutesAndSecondsLargestFirst) {
  const struct {
    const char* text;
    int64_t ms;  // 0: refused
    const char* shown = nullptr;  // as said again; the text itself unless given
  } cases[] = {{"8h", 8 * kHour},  {"30m", 30 * 60000},    {"1h30m", 90 * 60000}, {"2d", 48 * kHour},
               {"90s", 90000, "1m30s"}, {"1d2h3m4s", 93784000}, {"", 0},           {"8", 0},
               {"h", 0},           {"8x", 0},              {"30m1h", 0},          {"1h1h", 0},
               {"0h", 0},          {"-1h", 0},             {"8h ", 0},            {"99999999999999d", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    int64_t ms = -1;
    EXPECT_EQ(rules::ParseDuration(c.text, ms), c.ms != 0);
    if (c.ms != 0) {
      EXPECT_EQ(ms, c.ms);
      EXPECT_EQ(rules::DurationText(ms), c.shown ? c.shown : c.text);
    }
  }
}

TEST(RefusePassed, AUnitWhoseLastVerdictPassedIsRefusedNamingWhereAndWhenUnlessRetested) {
  StationRules rules;
  rules.refusePassed = true;
  UnitHistory passed;
  passed.lastVerdict = Verdict("line-1", 3, "passed", std::nullopt, "7f00aa11-0000-4000-8000-000000000001");
  const Decision refused = Decide(rules, Unit("ZX-1"), passed);
  EXPECT_FALSE(refused.allowed);
  EXPECT_EQ(refused.rule, RuleId::RefusePassed);
  EXPECT_TRUE(refused.RetestLetsGo());
  EXPECT_EQ(refused.reason,
            "ZX-1 passed at line-1 on T-3h (run 7f00aa11-0000-4000-8000-000000000001): a unit that passed is tested "
            "again only with the reason for the retest");
  EXPECT_EQ(refused.history, "history from the store: ZX-1's last verdict: passed at line-1 on T-3h (run 7f00aa11)");
  ASSERT_TRUE(refused.passed);
  EXPECT_EQ(refused.passed->station, "line-1");
  // A reason for the retest lets it go; so does a last verdict that failed,
  // and a unit without a serial is no unit the rule knows.
  EXPECT_TRUE(Decide(rules, Unit("ZX-1", "fixture reseated"), passed).allowed);
  UnitHistory failed;
  failed.lastVerdict = Verdict("line-1", 1, "failed", "CheckClock");
  EXPECT_TRUE(Decide(rules, Unit("ZX-1"), failed).allowed);
  EXPECT_TRUE(Decide(rules, Unit("ZX-1"), UnitHistory{}).allowed);
  EXPECT_TRUE(Decide(rules, Unit(std::nullopt), passed).allowed);
  // Without the rule a passed unit runs.
  EXPECT_TRUE(Decide(StationRules{}, Unit("ZX-1"), passed).allowed);
}

TEST(MaxFailures, AUnitWithNFailedRunsSinceItsLastRepairGoesToRepair) {
  StationRules rules;
  rules.maxFailures = 3;
  UnitHistory history;
  history.failuresSinceRepair = {Verdict("line-2", 1, "failed", "CheckClock"), Verdict("line-1", 5, "failed", "FormatCard"),
                                 Verdict("line-1", 9, "failed", "CheckClock")};
  const Decision refused = Decide(rules, Unit("ZX-7"), history);
  EXPECT_FALSE(refused.allowed);
  EXPECT_EQ(refused.rule, RuleId::MaxFailures);
  EXPECT_FALSE(refused.RetestLetsGo());
  EXPECT_EQ(refused.failures, 3);
  EXPECT_EQ(refused.reason.rfind("修理へ: ZX-7 has failed 3 runs with no repair, the station's limit being 3", 0), 0u)
      << refused.reason;
  // A retest's reason does not let it go: it goes to repair.
  EXPECT_FALSE(Decide(rules, Unit("ZX-7", "once more"), history).allowed);
  // One fewer runs; the failures before its last repair do not count.
  UnitHistory two = history;
  two.failuresSinceRepair.pop_back();
  EXPECT_TRUE(Decide(rules, Unit("ZX-7"), two).allowed);
  UnitHistory repaired = history;
  repaired.lastRepair = rules::HistoryRepair{"repair-bay", "tanaka", "T-4h", kNow - 4 * kHour, "card slot replaced"};
  const Decision afterRepair = Decide(rules, Unit("ZX-7"), repaired);
  EXPECT_TRUE(afterRepair.allowed) << afterRepair.reason;
  EXPECT_NE(afterRepair.history.find("ZX-7's last repair: T-4h at repair-bay by tanaka: card slot replaced; failed runs "
                                     "since then: 1"),
            std::string::npos)
      << afterRepair.history;
  repaired.lastRepair->atMs = kNow - 10 * kHour;
  const Decision stillFailing = Decide(rules, Unit("ZX-7"), repaired);
  EXPECT_FALSE(stillFailing.allowed);
  EXPECT_NE(stillFailing.reason.find("since its last repair (T-4h at repair-bay by tanaka: card slot replaced)"),
            std::string::npos)
      << stillFailing.reason;
}

TEST(Verify, ProductionWaitsUntilEveryKnownUnitGaveItsVerdictOnThisStationWithinEvery) {
  const StationRules rules = Verify();
  UnitHistory proven;
  proven.known["GOLD-1"] = Verdict("line-2", 2, "passed");
  proven.known["BAD-1"] = Verdict("line-2", 1, "failed", "CheckCardInsertion");
  const Decision go = Decide(rules, Unit("ZX-1"), proven);
  EXPECT_TRUE(go.allowed) << go.reason;
  EXPECT_EQ(go.purpose, model::RunPurpose::Production);
  ASSERT_TRUE(go.station);
  EXPECT_TRUE(go.station->verified);
  // It holds until the first of the verdicts is `every` old.
  EXPECT_EQ(go.station->untilMs, kNow + 6 * kHour);

  const struct {
    const char* name;
    std::optional<HistoryRun> gold, bad;
    const char* says;
    const char* wrong;
  } cases[] = {
      {"the known-bad unit has not run", Verdict("line-2", 2, "passed"), std::nullopt,
       "BAD-1 has not run on this station since then", ""},
      {"a verdict older than `every`", Verdict("line-2", 9, "passed"), Verdict("line-2", 1, "failed", "CheckCardInsertion"),
       "GOLD-1 has not run on this station since then", ""},
      {"the known-bad unit failed at another step", Verdict("line-2", 2, "passed"), Verdict("line-2", 1, "failed", "CheckClock"),
       "BAD-1 failed at CheckClock at line-2 on T-1h (run 0a1b2c3d), where it must fail at CheckCardInsertion",
       "BAD-1 at CheckClock"},
      {"the known-bad unit passed", Verdict("line-2", 2, "passed"), Verdict("line-2", 1, "passed"),
       "BAD-1 passed at line-2 on T-1h (run 0a1b2c3d), where it must fail at CheckCardInsertion",
       "BAD-1 at CheckCardInsertion"},
      {"the known-good unit failed", Verdict("line-2", 2, "failed", "FormatCard"),
       Verdict("line-2", 1, "failed", "CheckCardInsertion"),
       "GOLD-1 failed at FormatCard at line-2 on T-2h (run 0a1b2c3d), where it must pass", "GOLD-1 at FormatCard"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UnitHistory history;
    if (c.gold) history.known["GOLD-1"] = *c.gold;
    if (c.bad) history.known["BAD-1"] = *c.bad;
    const Decision refused = Decide(rules, Unit("ZX-1"), history);
    EXPECT_FALSE(refused.allowed);
    EXPECT_EQ(refused.rule, RuleId::Verify);
    EXPECT_EQ(refused.reason.rfind("station not verified since ", 0), 0u) << refused.reason;
    EXPECT_NE(refused.reason.find(" (within 8h): "), std::string::npos) << refused.reason;
    EXPECT_NE(refused.reason.find(c.says), std::string::npos) << refused.reason;
    EXPECT_EQ(refused.station->wrongUnit, c.wrong);
    // A run without a serial is a production run too.
    EXPECT_FALSE(Decide(rules, Unit(std::nullopt), history).allowed);
    // A known unit runs whatever the station's state: it proves it.
    const Decision known = Decide(rules, Unit("BAD-1"), history);
    EXPECT_TRUE(known.allowed);
    EXPECT_EQ(known.purpose, model::RunPurpose::Verification);
  }
}

TEST(Rules, TheStationIsVerifiedFirstThenTheUnitsFailuresThenItsPass) {
  StationRules rules = Verify();
  rules.refusePassed = true;
  rules.maxFailures = 1;
  UnitHistory history;
  history.lastVerdict = Verdict("line-2", 1, "passed");
  history.failuresSinceRepair = {Verdict("line-2", 2, "failed", "CheckClock")};
  EXPECT_EQ(Decide(rules, Unit("ZX-1"), history).rule, RuleId::Verify);
  history.known["GOLD-1"] = Verdict("line-2", 2, "passed");
  history.known["BAD-1"] = Verdict("line-2", 1, "failed", "CheckCardInsertion");
  EXPECT_EQ(Decide(rules, Unit("ZX-1"), history).rule, RuleId::MaxFailures);
  history.failuresSinceRepair.clear();
  EXPECT_EQ(Decide(rules, Unit("ZX-1"), history).rule, RuleId::RefusePassed);
  // What the run asks of the store follows the rules: a known unit's own
  // history is not asked for.
  const rules::HistoryQuestion production = rules::AskFor(rules, Unit("ZX-1"));
  EXPECT_TRUE(production.lastVerdict);
  EXPECT_EQ(production.failures, 1);
  EXPECT_EQ(production.knownUnits, (std::vector<std::string>{"GOLD-1", "BAD-1"}));
  EXPECT_EQ(production.sinceMs, kNow - 8 * kHour);
  const rules::HistoryQuestion known = rules::AskFor(rules, Unit("GOLD-1"));
  EXPECT_FALSE(known.lastVerdict);
  EXPECT_EQ(known.failures, 0);
  // A history that cannot be read refuses every run.
  const Decision undecided = rules::Undecided("the results store x is damaged");
  EXPECT_FALSE(undecided.allowed);
  EXPECT_EQ(undecided.rule, RuleId::History);
  EXPECT_EQ(undecided.reason, "the station's rules cannot be applied: the results store x is damaged");
}

TEST(Rules, TheDecisionAndItsHistoryAreTheTracesLinesAndTheFleetsAbsenceIsSaid) {
  StationRules rules;
  rules.refusePassed = true;
  UnitHistory history;
  history.source = "this station's file /s/results.sqlite3";
  history.fleetProblem = "the fleet store host=db did not answer within 1 s";
  history.lastVerdict = Verdict("line-1", 3, "passed");
  const Decision decision = Decide(rules, Unit("ZX-1"), history);
  EXPECT_EQ(decision.fallback, std::string(rules::kFleetNotAsked) + " (the fleet store host=db did not answer within 1 s)");
  EXPECT_EQ(rules::TraceLines(rules, Unit("ZX-1"), decision),
            (std::vector<std::string>{
                "# station rules: refuse_passed",
                "# history from this station's file /s/results.sqlite3: ZX-1's last verdict: passed at line-1 on T-3h "
                "(run 0a1b2c3d)",
                "# the fleet could not be asked: rules from this station's runs only (the fleet store host=db did not "
                "answer within 1 s)",
                "# decision: ZX-1 refused (refuse_passed): " + decision.reason}));
  const Decision retest = Decide(rules, Unit("ZX-1", "seated again"), history);
  EXPECT_EQ(rules::TraceLines(rules, Unit("ZX-1", "seated again"), retest).back(),
            "# decision: ZX-1 runs as a production run, retested: seated again");
}
