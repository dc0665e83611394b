// A run's identity: its id, the unit's serial number as given or scanned,
// the station and the operator by default; a soak loop's plan and summary.
#include <gtest/gtest.h>

#include <cstdlib>
#include <pwd.h>
#include <set>
#include <unistd.h>

#include "identity/identity_text.h"
#include "identity/run_id.h"
#include "identity/soak.h"
#include "identity/station.h"
#include "support/scoped_variable.h"

using namespace zel::identity;
using zel::model::Outcome;
using zel::model::RunReport;
using zel::model::StepId;

namespace {

std::string Repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

using zel::testing::ScopedVariable;

}  // namespace

TEST(RunId, IsARandomVersion4UuidEveryTime) {
  std::set<std::string> seen;
  std::set<char> variants;
  for (int i = 0; i < 2000; ++i) {
    const std::string id = NewRunId();
    ASSERT_TRUE(IsRunId(id)) << id;
    variants.insert(id[19]);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 2000u);
  EXPECT_EQ(variants.size(), 4u) << "the variant's two free bits are random too";
  // What IsRunId refuses, so that it can tell.
  for (const char* bad : {"", "0e3f6c1a-5b2d-3c4e-8f90-123456789abc", "0e3f6c1a-5b2d-4c4e-cf90-123456789abc",
                          "0E3F6C1A-5B2D-4C4E-8F90-123456789ABC", "0e3f6c1a5b2d4c4e8f90123456789abc",
                          "0e3f6c1a-5b2d-4c4e-8f90-123456789abcd"}) {
    EXPECT_FALSE(IsRunId(bad)) << bad;
  }
  EXPECT_TRUE(IsRunId("0e3f6c1a-5b2d-4c4e-8f90-123456789abc"));
}

TEST(ValidateSerial, TakesPrintableTextTrimmedAndRefusesTheRestNamingIt) {
  struct Case {
    const char* name;
    std::string raw;
    std::string serial;  // empty: refused
    std::string reason;
  } cases[] = {
      {"plain", "ZX-0001", "ZX-0001", ""},
      {"spaces at the ends trimmed, inside kept", "  ZX 0001 ", "ZX 0001", ""},
      {"one character", "7", "7", ""},
      {"any script", "シリアル-１２", "シリアル-１２", ""},
      {"64 characters", std::string(64, 'A'), std::string(64, 'A'), ""},
      {"64 three-byte characters", Repeated("番", 64), Repeated("番", 64), ""},
      {"empty", "", "", "serial number is empty"},
      {"only spaces", "    ", "", "serial number is empty"},
      {"65 characters", std::string(65, 'A'), "",
       "serial number '" + std::string(64, 'A') + "…' is longer than 64 characters (65)"},
      {"65 Japanese characters", Repeated("番", 65), "",
       "serial number '" + Repeated("番", 64) + "…' is longer than 64 characters (65)"},
      {"a bell", "ZX\x07" "1", "", "serial number 'ZX\\x071' has a control character (\\x07)"},
      {"a tab", "ZX\t1", "", "serial number 'ZX\\x091' has a control character (\\x09)"},
      {"a line end is no space", "ZX-1\r\n", "", "serial number 'ZX-1\\x0D\\x0A' has a control character (\\x0D)"},
      {"an escape", "\x1B[2JZX", "", "serial number '\\x1B[2JZX' has a control character (\\x1B)"},
      {"DEL", "ZX\x7F", "", "serial number 'ZX\\x7F' has a control character (\\x7F)"},
      {"a C1 control (NEL)", "ZX\xC2\x85", "", "serial number 'ZX\\u0085' has a control character (\\u0085)"},
      {"NUL", std::string("ZX\0" "1", 4), "", "serial number 'ZX\\x001' has a control character (\\x00)"},
      {"a line separator", "ZX\xE2\x80\xA8", "", "serial number 'ZX\\u2028' has a character that is not printable (\\u2028)"},
      {"a right-to-left override", "ZX\xE2\x80\xAE" "1", "",
       "serial number 'ZX\xE2\x80\xAE" "1' has a character that is not printable (\\u202E)"},
      {"a byte that is no UTF-8", "ZX\xFF", "", "serial number 'ZX\\xFF' is not valid UTF-8"},
      {"a sequence cut short", "ZX\xE7\x95", "", "serial number 'ZX\\xE7\\x95' is not valid UTF-8"},
      {"an overlong slash", "ZX\xC0\xAF", "", "serial number 'ZX\\xC0\\xAF' is not valid UTF-8"},
      {"a surrogate", "ZX\xED\xA0\x80", "", "serial number 'ZX\\xED\\xA0\\x80' is not valid UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string serial = "before";
    std::string reason;
    const bool ok = ValidateSerial(c.raw, serial, reason);
    EXPECT_EQ(ok, !c.serial.empty()) << reason;
    if (ok) {
      EXPECT_EQ(serial, c.serial);
    } else {
      EXPECT_EQ(reason, c.reason);
      EXPECT_EQ(serial, "before") << "left as it was";
      EXPECT_EQ(reason.find('\n'), std::string::npos);
    }
  }
}

TEST(ValidateIdentityName, NamesWhatItChecksAndAppliesTheSerialNumbersRules) {
  std::string name;
  std::string reason;
  EXPECT_TRUE(ValidateIdentityName("station", " line-3 ", name, reason)) << reason;
  EXPECT_EQ(name, "line-3");
  EXPECT_FALSE(ValidateIdentityName("station", "", name, reason));
  EXPECT_EQ(reason, "station is empty");
  EXPECT_FALSE(ValidateIdentityName("operator", "山田\n", name, reason));
  EXPECT_EQ(reason, "operator '山田\\x0A' has a control character (\\x0A)");
  EXPECT_FALSE(ValidateIdentityName("operator", std::string(65, 'o'), name, reason));
  EXPECT_EQ(reason.rfind("operator 'ooo", 0), 0u) << reason;
}

TEST(DefaultStationAndOperator, TakeTheFirstOfTheirCandidatesThatIsGiven) {
  EXPECT_EQ(StationFrom("line-3", "host"), "line-3");
  EXPECT_EQ(StationFrom("", "host"), "host");
  EXPECT_EQ(StationFrom(nullptr, "host"), "host");
  EXPECT_EQ(StationFrom(nullptr, ""), "unknown");
  EXPECT_EQ(OperatorFrom("yamada", "login", "user"), "yamada");
  EXPECT_EQ(OperatorFrom("", "login", "user"), "login");
  EXPECT_EQ(OperatorFrom(nullptr, "", "user"), "user");
  EXPECT_EQ(OperatorFrom(nullptr, "", ""), "unknown");
  EXPECT_EQ(OperatorFrom(nullptr, "", nullptr), "unknown");
}

TEST(DefaultStationAndOperator, ComeFromTheEnvironmentElseTheSystem) {
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  {
    const ScopedVariable station("ZELTEST_STATION", "line-3");
    const ScopedVariable op("ZELTEST_OPERATOR", "山田");
    EXPECT_EQ(DefaultStation(), "line-3");
    EXPECT_EQ(DefaultOperator(), "山田");
  }
  const ScopedVariable station("ZELTEST_STATION", "");
  const ScopedVariable op("ZELTEST_OPERATOR", nullptr);
  const ScopedVariable user("USER", "not-the-login-name");
  EXPECT_EQ(DefaultStation(), host);
  const passwd* entry = ::getpwuid(::geteuid());
  if (entry != nullptr && entry->pw_name[0] != '\0') {
    EXPECT_EQ(DefaultOperator(), entry->pw_name) << "the password database comes before $USER";
  } else {
    EXPECT_EQ(DefaultOperator(), "not-the-login-name") << "a user the password database does not know";
  }
}

// ---- Soak loops ----

namespace {

RunReport Ended(Outcome outcome, std::optional<StepId> failed = std::nullopt) {
  RunReport report;
  report.outcome = outcome;
  report.failedStep = failed;
  return report;
}

}  // namespace

TEST(SoakGoesOn, UntilTheCountUntilAFailureWhenAskedAndNeverAfterAnAbort) {
  const SoakPlan five{5, false};
  const SoakPlan fiveUntilFail{5, true};
  const SoakPlan untilFail{std::nullopt, true};
  struct Case {
    const char* name;
    SoakPlan plan;
    int done;
    Outcome last;
    bool goesOn;
  } cases[] = {
      {"a pass before the count", five, 4, Outcome::Passed, true},
      {"the count reached", five, 5, Outcome::Passed, false},
      {"a failure before the count", five, 3, Outcome::StepFailed, true},
      {"a port that did not open before the count", five, 1, Outcome::PortNotOpened, true},
      {"an abort", five, 1, Outcome::Aborted, false},
      {"until a failure: a pass", fiveUntilFail, 2, Outcome::Passed, true},
      {"until a failure: a failure", fiveUntilFail, 3, Outcome::StepFailed, false},
      {"until a failure: a port that did not open", fiveUntilFail, 1, Outcome::PortNotOpened, false},
      {"until a failure: the count reached", fiveUntilFail, 5, Outcome::Passed, false},
      {"no bound: a pass after many", untilFail, 1000000, Outcome::Passed, true},
      {"no bound: a failure", untilFail, 7, Outcome::StepFailed, false},
      {"no bound: an abort", untilFail, 7, Outcome::Aborted, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SoakGoesOn(c.plan, c.done, c.last), c.goesOn);
  }
}

TEST(SoakSummary, CountsTheIterationsTheirEndsAndTheStepsThatFailed) {
  struct Case {
    const char* name;
    std::vector<RunReport> runs;
    std::string summary;
  } cases[] = {
      {"one pass", {Ended(Outcome::Passed)}, "sim: 1 iteration, 1 passed, 0 failed"},
      {"a failure among passes",
       {Ended(Outcome::Passed), Ended(Outcome::Passed), Ended(Outcome::StepFailed, StepId::CheckClock),
        Ended(Outcome::Passed), Ended(Outcome::Passed)},
       "sim: 5 iterations, 4 passed, 1 failed (CheckClock ×1)"},
      {"the most frequent step first, then in the run's order",
       {Ended(Outcome::StepFailed, StepId::BinaryReadTest), Ended(Outcome::StepFailed, StepId::CheckVersion),
        Ended(Outcome::StepFailed, StepId::BinaryReadTest), Ended(Outcome::StepFailed, StepId::FormatCard)},
       "sim: 4 iterations, 0 passed, 4 failed (BinaryReadTest ×2, CheckVersion ×1, FormatCard ×1)"},
      {"an abort is no failure of its step",
       {Ended(Outcome::Passed), Ended(Outcome::Aborted, StepId::TextWriteTest)},
       "sim: 2 iterations, 1 passed, 0 failed, 1 aborted"},
      {"every other end",
       {Ended(Outcome::PortNotOpened), Ended(Outcome::NoWorkDirectory), Ended(Outcome::StepFailed, StepId::CheckClock),
        Ended(Outcome::Aborted, StepId::CheckClock), Ended(Outcome::PortNotOpened)},
       "sim: 5 iterations, 0 passed, 1 failed (CheckClock ×1), 1 aborted, 2 port not opened, 1 no work directory"},
      {"none", {}, "sim: 0 iterations, 0 passed, 0 failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SoakSummary("sim", c.runs), c.summary);
  }
  SoakTally tally;
  tally.Add(Ended(Outcome::StepFailed, StepId::CheckClock));
  tally.Add(Ended(Outcome::Passed));
  EXPECT_EQ(tally.Iterations(), 2);
  EXPECT_EQ(tally.Count(Outcome::Passed), 1);
  EXPECT_EQ(tally.StepFailures(StepId::CheckClock), 1);
  EXPECT_EQ(tally.Summary("sim#2"), "sim#2: 2 iterations, 1 passed, 1 failed (CheckClock ×1)");
}
