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

// Multi-byte text counts once per character here: Repeated("番", 64) is 64 characters but 192
// bytes, which tells a limit in characters from one in bytes.
std::string Repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

using zel::testing::ScopedVariable;

}  // namespace

// Draws many ids to check both their form and their spread, then tries IsRunId on fixed texts,
// since the loop alone would also pass if it accepted everything.
TEST(RunId, IsARandomVersion4UuidEveryTime) {
  std::set<std::string> seen;
  std::set<char> variants;
  for (int i = 0; i < 2000; ++i) {
    const std::string id = NewRunId();
    ASSERT_TRUE(IsRunId(id)) << id;
    // Index 19 is the first digit of the fourth group: 8 + 4 + 4 digits and three hyphens come
    // before it. Its top two bits are fixed, so it can be 8, 9, a or b.
    variants.insert(id[19]);
    seen.insert(id);
  }
  // The set drops duplicates, so a size of 2000 means no id came twice.
  EXPECT_EQ(seen.size(), 2000u);
  EXPECT_EQ(variants.size(), 4u) << "the variant's two free bits are random too";
  // What IsRunId refuses, so that it can tell.
  for (const char* bad : {"", "0e3f6c1a-5b2d-3c4e-8f90-123456789abc", "0e3f6c1a-5b2d-4c4e-cf90-123456789abc",
                          "0E3F6C1A-5B2D-4C4E-8F90-123456789ABC", "0e3f6c1a5b2d4c4e8f90123456789abc",
                          "0e3f6c1a-5b2d-4c4e-8f90-123456789abcd"}) {
    // In turn: empty text, version digit 3, variant digit c, capitals, no hyphens, and one digit
    // too many.
    EXPECT_FALSE(IsRunId(bad)) << bad;
  }
  // The valid text the refused ones are made from, so each of those fails for its one change.
  EXPECT_TRUE(IsRunId("0e3f6c1a-5b2d-4c4e-8f90-123456789abc"));
}

TEST(CheckSerial, OneRuleForEveryProgram_TrimsUnicodeWhiteSpaceAndRefusesWhatARecordCannotShow) {
  using R = IdentityRefusal;
  struct Case {
    const char* name;
    std::string raw;
    R refusal;
    std::string serialOrMessage;  // the serial taken, or the message
  } cases[] = {
      {"plain", "ZX-0001", R::None, "ZX-0001"},
      {"ASCII punctuation", "~!#$%&'()*+,-./:;<=>?@[\\]^_`{|}", R::None, "~!#$%&'()*+,-./:;<=>?@[\\]^_`{|}"},
      {"spaces at the ends trimmed, inside kept", "  ZX 0001 ", R::None, "ZX 0001"},
      {"a scanner's tab and line end trimmed", "\tZX-1\r\n", R::None, "ZX-1"},
      {"NBSP and U+3000 at the ends trimmed", "\xC2\xA0\xE3\x80\x80ZX-1\xE3\x80\x80\xC2\xA0", R::None, "ZX-1"},
      {"NBSP inside kept", "ZX\xC2\xA0" "1", R::None, "ZX\xC2\xA0" "1"},
      {"one character", "7", R::None, "7"},
      {"any script", "シリアル-１２", R::None, "シリアル-１２"},
      {"a character beyond the BMP", "ZX-\xF0\x9F\x98\x80", R::None, "ZX-\xF0\x9F\x98\x80"},
      {"64 characters", std::string(64, 'A'), R::None, std::string(64, 'A')},
      {"64 three-byte characters, trimmed first", "  " + Repeated("番", 64) + " ", R::None, Repeated("番", 64)},
      {"empty", "", R::Empty, "serial number is empty"},
      {"only white space", " \t\xE3\x80\x80\xC2\xA0\r\n", R::Empty, "serial number is empty"},
      {"65 characters", std::string(65, 'A'), R::TooLong,
       "serial number '" + std::string(64, 'A') + "…' is longer than 64 characters (65)"},
      {"65 Japanese characters", Repeated("番", 65), R::TooLong,
       "serial number '" + Repeated("番", 64) + "…' is longer than 64 characters (65)"},
      {"a bell", "ZX\x07" "1", R::ControlCharacter, "serial number 'ZX\\x071' has a control character (U+0007)"},
      {"a tab inside", "ZX\t1", R::ControlCharacter, "serial number 'ZX\\x091' has a control character (U+0009)"},
      {"an escape", "\x1B[2JZX", R::ControlCharacter, "serial number '\\x1B[2JZX' has a control character (U+001B)"},
      {"DEL", "ZX\x7F", R::ControlCharacter, "serial number 'ZX\\x7F' has a control character (U+007F)"},
      {"a C1 control inside (NEL)", "ZX\xC2\x85" "1", R::ControlCharacter,
       "serial number 'ZX\\u00851' has a control character (U+0085)"},
      {"NUL", std::string("ZX\0" "1", 4), R::ControlCharacter,
       "serial number 'ZX\\x001' has a control character (U+0000)"},
      {"a BOM", "\xEF\xBB\xBFZX-1", R::FormatCharacter, "serial number '\\uFEFFZX-1' has a format character (U+FEFF)"},
      {"a zero-width space", "ZX\xE2\x80\x8B" "1", R::FormatCharacter,
       "serial number 'ZX\\u200B1' has a format character (U+200B)"},
      {"a right-to-left override", "ZX\xE2\x80\xAE" "1", R::FormatCharacter,
       "serial number 'ZX\\u202E1' has a format character (U+202E)"},
      {"a right-to-left isolate", "ZX\xE2\x81\xA7" "1", R::FormatCharacter,
       "serial number 'ZX\\u20671' has a format character (U+2067)"},
      {"a soft hyphen", "ZX\xC2\xAD" "1", R::FormatCharacter,
       "serial number 'ZX\\u00AD1' has a format character (U+00AD)"},
      {"a tag character", "ZX\xF3\xA0\x80\x81", R::FormatCharacter,
       "serial number 'ZX\\U000E0001' has a format character (U+E0001)"},
      {"a line separator inside", "ZX\xE2\x80\xA8" "1", R::LineSeparator,
       "serial number 'ZX\\u20281' has a line break (U+2028)"},
      {"a byte that is no UTF-8", "ZX\xFF", R::InvalidUtf8, "serial number 'ZX\\xFF' is not valid UTF-8 (byte 0xFF)"},
      {"a sequence cut short", "ZX\xE7\x95", R::InvalidUtf8,
       "serial number 'ZX\\xE7\\x95' is not valid UTF-8 (byte 0xE7)"},
      {"an overlong slash", "ZX\xC0\xAF", R::InvalidUtf8, "serial number 'ZX\\xC0\\xAF' is not valid UTF-8 (byte 0xC0)"},
      {"a lone surrogate", "ZX\xED\xA0\x80", R::Surrogate,
       "serial number 'ZX\\xED\\xA0\\x80' has a surrogate (U+D800), which UTF-8 cannot hold"},
      {"a low surrogate", "ZX\xED\xBF\xBF" "1", R::Surrogate,
       "serial number 'ZX\\xED\\xBF\\xBF1' has a surrogate (U+DFFF), which UTF-8 cannot hold"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string serial = "before";
    std::string message;
    unsigned refused = 0;
    const R refusal = CheckSerial(c.raw, serial, message, &refused);
    EXPECT_EQ(refusal, c.refusal) << message;
    if (refusal == R::None) {
      EXPECT_EQ(serial, c.serialOrMessage);
      continue;
    }
    EXPECT_EQ(message, c.serialOrMessage);
    EXPECT_EQ(serial, "before") << "left as it was";
    EXPECT_EQ(message.find('\n'), std::string::npos);
    // The character refused, named as the message names it.
    if (refusal != R::Empty && refusal != R::TooLong && refusal != R::InvalidUtf8) {
      EXPECT_NE(message.find("(" + CodePointName(refused) + ")"), std::string::npos) << CodePointName(refused);
    }
  }
}

TEST(CheckSerial, ItsTablesAgreeWithTheUnicodeCategoriesAtTheirEdges) {
  for (const unsigned c : {0x00ADu, 0x0600u, 0x0605u, 0x061Cu, 0x200Bu, 0x200Fu, 0x202Au, 0x202Eu, 0x2060u, 0x2064u,
                           0x2066u, 0x206Fu, 0xFEFFu, 0xFFF9u, 0xFFFBu, 0x1343Fu, 0xE0001u, 0xE0020u, 0xE007Fu}) {
    EXPECT_TRUE(IsFormatCharacter(c)) << CodePointName(c);
  }
  for (const unsigned c : {0x00ACu, 0x00AEu, 0x0606u, 0x200Au, 0x2010u, 0x2065u, 0x2070u, 0xFEFEu, 0xFFFCu, 0xE0002u,
                           0xE0080u, 0x41u, 0x3000u}) {
    EXPECT_FALSE(IsFormatCharacter(c)) << CodePointName(c);
  }
  for (const unsigned c : {0x09u, 0x0Du, 0x20u, 0x85u, 0xA0u, 0x1680u, 0x2000u, 0x200Au, 0x2028u, 0x2029u, 0x202Fu,
                           0x205Fu, 0x3000u}) {
    EXPECT_TRUE(IsUnicodeWhiteSpace(c)) << CodePointName(c);
  }
  for (const unsigned c : {0x08u, 0x0Eu, 0x1Cu, 0x1Fu, 0x21u, 0x200Bu, 0xFEFFu, 0x180Eu, 0x3001u}) {
    EXPECT_FALSE(IsUnicodeWhiteSpace(c)) << CodePointName(c);
  }
}

TEST(CheckIdentityName, NamesWhatItChecksAndAppliesTheSerialNumbersRules) {
  std::string name;
  std::string message;
  EXPECT_EQ(CheckIdentityName("station", " line-3 ", name, message), IdentityRefusal::None) << message;
  EXPECT_EQ(name, "line-3");
  EXPECT_EQ(CheckIdentityName("station", "", name, message), IdentityRefusal::Empty);
  EXPECT_EQ(message, "station is empty");
  EXPECT_EQ(CheckIdentityName("operator", "山田\x07", name, message), IdentityRefusal::ControlCharacter);
  EXPECT_EQ(message, "operator '山田\\x07' has a control character (U+0007)");
  EXPECT_EQ(CheckIdentityName("operator", std::string(65, 'o'), name, message), IdentityRefusal::TooLong);
  EXPECT_EQ(message.rfind("operator 'ooo", 0), 0u) << message;
}

// The candidates are passed in as arguments, so the order of preference is tested without touching
// the environment. Null and empty both count as not given, and "unknown" is the result when
// nothing is left.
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

// Sets just the two fields that the soak code is tested on here; the rest of the report keeps its
// defaults.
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
  // No count means no bound: only a failure or an abort ends this plan.
  const SoakPlan untilFail{std::nullopt, true};
  struct Case {
    const char* name;
    SoakPlan plan;
    // Counts the run that has just ended: with a plan of five, 4 done goes on and 5 done stops.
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
    // An abort stops any plan. A port that did not open counts as a failure, so it stops the plans
    // that end at one and lets the others go on.
    EXPECT_EQ(SoakGoesOn(c.plan, c.done, c.last), c.goesOn);
  }
}

// Passed and failed are printed even at zero, while the other ends appear only if they occurred.
// In the row with every other end the parts add up to the iterations: 0 + 1 + 1 + 2 + 1 = 5.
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
  // The tally behind the same text, fed one report at a time. The label is given only when the
  // summary is asked for, so the counts do not depend on it.
  SoakTally tally;
  tally.Add(Ended(Outcome::StepFailed, StepId::CheckClock));
  tally.Add(Ended(Outcome::Passed));
  EXPECT_EQ(tally.Iterations(), 2);
  EXPECT_EQ(tally.Count(Outcome::Passed), 1);
  EXPECT_EQ(tally.StepFailures(StepId::CheckClock), 1);
  EXPECT_EQ(tally.Summary("sim#2"), "sim#2: 2 iterations, 1 passed, 1 failed (CheckClock ×1)");
}
