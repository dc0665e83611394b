// The simulated unit's option strings.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "sim/sim_options.h"

using namespace zel::sim;

namespace {

// A parse error fails the test but does not stop it: the caller goes on with the config as the
// parser left it, so further failures may follow from the first.
SimUnitConfig Parsed(const std::string& options) {
  SimUnitConfig config;
  std::string error;
  EXPECT_TRUE(ParseSimOptions(options, config, error)) << error;
  return config;
}

}  // namespace

// The bare prefix, the prefix with nothing after it and the empty string must all give the same
// defaults.
TEST(SimOptions, DefaultUnitHasAnEmptySlotUntilTheFifthMountAndNoFaults) {
  for (const char* options : {"sim", "sim:", ""}) {
    SCOPED_TRACE(options);
    const SimUnitConfig config = Parsed(options);
    EXPECT_EQ(config.cardInsertedAfterMounts, 5);
    EXPECT_FALSE(config.clockStopped);
    EXPECT_FALSE(config.dsrNever);
    EXPECT_EQ(config.formatDelayMs, 2000u);
    EXPECT_EQ(config.cardBytes, 1024u * 1024u);
    EXPECT_TRUE(config.textFaults.empty());
    EXPECT_TRUE(config.binaryFaults.empty());
  }
}

// The "sim:" prefix may be left out, as some cases do. A plain value given twice keeps the last
// one, so card-size=1073741824,card-size=0 ends at 0 and also shows that the largest size is
// accepted. Fault options instead add up, in the order written, and the checks index them by that
// order.
TEST(SimOptions, EachOptionSetsItsPartOfTheConfig) {
  using Kind = TextFault::Kind;
  using BinKind = BinaryFault::Kind;
  struct Case {
    const char* options;
    std::function<void(const SimUnitConfig&)> check;
  } cases[] = {
      {"sim:card=in", [](auto& c) { EXPECT_EQ(c.cardInsertedAfterMounts, 0); }},
      {"card=never", [](auto& c) { EXPECT_EQ(c.cardInsertedAfterMounts, kNeverInserted); }},
      {"sim:card=after:12", [](auto& c) { EXPECT_EQ(c.cardInsertedAfterMounts, 12); }},
      {"sim:clock=stopped,dsr=never", [](auto& c) { EXPECT_TRUE(c.clockStopped && c.dsrNever); }},
      {"sim:format-delay=10000", [](auto& c) { EXPECT_EQ(c.formatDelayMs, 10000u); }},
      {"sim:card-size=33554432", [](auto& c) { EXPECT_EQ(c.cardBytes, 33554432u); }},
      {"sim:card-size=1073741824,card-size=0", [](auto& c) { EXPECT_EQ(c.cardBytes, 0u); }},
      {"sim:version=ZEL 2.0", [](auto& c) { EXPECT_EQ(c.version, "ZEL 2.0"); }},
      {"sim:error=OPEN:9:1",
       [](auto& c) {
         // The size is asserted before the indexing here and in the checks below: a fatal
         // assertion leaves only the lambda, so a missing fault ends this case and the next ones
         // still run.
         ASSERT_EQ(c.textFaults.size(), 1u);
         const TextFault& f = c.textFaults[0];
         EXPECT_TRUE(f.kind == Kind::Error && f.command == "OPEN" && f.errorNumber == 9 && f.times == 1);
       }},
      {"sim:reply=GETERR:abc,reply=VERSION:",
       [](auto& c) {
         ASSERT_EQ(c.textFaults.size(), 2u);
         EXPECT_TRUE(c.textFaults[0].kind == Kind::Reply && c.textFaults[0].replyText == "abc" &&
                     c.textFaults[0].times == kAlways);
         // A colon with nothing after it is a reply with empty text, not a parse error.
         EXPECT_EQ(c.textFaults[1].replyText, "");
       }},
      {"sim:silent=WRITE:always,cut=VERSION:3:2,delay=FORMAT:25000,read-short=40:1",
       [](auto& c) {
         ASSERT_EQ(c.textFaults.size(), 4u);
         EXPECT_TRUE(c.textFaults[0].kind == Kind::Silent && c.textFaults[0].command == "WRITE");
         EXPECT_TRUE(c.textFaults[1].kind == Kind::Cut && c.textFaults[1].keepChars == 3 && c.textFaults[1].times == 2);
         EXPECT_TRUE(c.textFaults[2].kind == Kind::Delay && c.textFaults[2].delayMs == 25000);
         // read-short takes no command in its option text; the parser files it under READ, and
         // 40:1 is the bytes withheld and the number of times.
         EXPECT_TRUE(c.textFaults[3].kind == Kind::ReadShort && c.textFaults[3].command == "READ" &&
                     c.textFaults[3].withheldBytes == 40 && c.textFaults[3].times == 1);
       }},
      {"sim:bin-error=write:9:1,bin-error=0x84:5,bin-silent=geterror,bin-oversize=600",
       [](auto& c) {
         ASSERT_EQ(c.binaryFaults.size(), 4u);
         const auto& f = c.binaryFaults;
         // The binary command may be given by name or by number: write becomes 0x87 here, and 0x84
         // is taken as it stands. Without a count the fault has kAlways as its times.
         EXPECT_TRUE(f[0].kind == BinKind::Status && f[0].code == 0x87 && f[0].errorNumber == 9 && f[0].times == 1);
         EXPECT_TRUE(f[1].code == 0x84 && f[1].errorNumber == 5 && f[1].times == kAlways);
         EXPECT_TRUE(f[2].kind == BinKind::Silent && f[2].code == 0x8F);
         // Like read-short, bin-oversize names no command and lands on 0x86, the code that "read"
         // stands for in bin-garbage below.
         EXPECT_TRUE(f[3].kind == BinKind::Oversize && f[3].code == 0x86 && f[3].announcedBytes == 600);
       }},
      {"sim:flood=,bin-garbage=read:2",
       [](auto& c) {
         ASSERT_EQ(c.textFaults.size(), 1u);
         // An empty command after the equals sign is kept as a fault with an empty command, where
         // a missing equals sign would be refused.
         EXPECT_TRUE(c.textFaults[0].kind == Kind::Flood && c.textFaults[0].command.empty());
         ASSERT_EQ(c.binaryFaults.size(), 1u);
         EXPECT_TRUE(c.binaryFaults[0].kind == BinKind::Garbage && c.binaryFaults[0].code == 0x86 &&
                     c.binaryFaults[0].times == 2);
       }},
      {"sim:bin-bad-checksum=2,bin-q=3,bin-r=always",
       [](auto& c) { EXPECT_TRUE(c.badOwnChecksums == 2 && c.answerRetry == 3 && c.answerGiveUp == kAlways); }},
      {"sim:clock=stopped,at-open=3",
       [](auto& c) { EXPECT_TRUE(c.clockStopped && c.faultSchedule.atOpening == 3 && !c.faultSchedule.ratePpm); }},
      {"sim:fault-rate=0.2,seed=7",
       [](auto& c) { EXPECT_TRUE(c.faultSchedule.ratePpm == 200000u && c.faultSchedule.seed == 7u); }},
      {"sim:fault-rate=1", [](auto& c) { EXPECT_EQ(c.faultSchedule.ratePpm, 1000000u); }},
      {"sim:fault-rate=0.000001", [](auto& c) { EXPECT_EQ(c.faultSchedule.ratePpm, 1u); }},
      {"sim:fault-rate=0", [](auto& c) { EXPECT_EQ(c.faultSchedule.ratePpm, 0u); }},
  };
  // Each case is parsed into a config of its own, so no option carries over to the next. Rates are
  // held as whole parts per million: 0.2 becomes 200000, and 0.000001 becomes 1, the smallest step
  // above zero.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    c.check(Parsed(c.options));
  }
}

// Several cases sit just past a limit: 1073741825 is one byte over the largest card, 512 one short
// of the smallest oversize count, and 0.1234567 has a seventh decimal, finer than one part per
// million. The last two cases have items that are each well formed and fail only in combination,
// so their reasons name the options and not a quoted item.
TEST(SimOptions, RejectsWhatItCannotReadAndNamesTheItem) {
  struct Case {
    const char* options;
    const char* reason;
  } cases[] = {
      {"sim:card", "'card': expected KEY=VALUE"},
      {"sim:card=maybe", "'card=maybe': expected in, never or after:N"},
      {"sim:card=after:", "expected in, never or after:N"},
      {"sim:speed=fast", "'speed=fast': unknown option"},
      {"sim:clock=slow", "expected stopped or running"},
      {"sim:format-delay=-5", "expected MS"},
      {"sim:card-size=1073741825", "'card-size=1073741825': expected BYTES up to 1073741824"},
      {"sim:card-size=16M", "expected BYTES up to 1073741824"},
      {"sim:error=OPEN", "expected CMD:N[:TIMES]"},
      {"sim:error=OPEN:x", "expected CMD:N[:TIMES]"},
      {"sim:error=OPEN:9:0", "expected CMD:N[:TIMES]"},
      {"sim:cut=VERSION", "expected CMD:K[:TIMES]"},
      {"sim:silent=WRITE:3:4", "expected CMD[:TIMES]"},
      {"sim:bin-error=0x90:5", "expected CODE:N[:TIMES]"},
      {"sim:bin-error=eject:5", "expected CODE:N[:TIMES]"},
      {"sim:bin-oversize=512", "expected K[:TIMES] with K from 513 to 65535"},
      {"sim:read-short=0", "expected K[:TIMES] with K from 1 to 512"},
      {"sim:bin-r=never", "expected N or always"},
      {"sim:at-open=0", "'at-open=0': expected N from 1"},
      {"sim:at-open=x", "expected N from 1"},
      {"sim:fault-rate=1.5", "'fault-rate=1.5': expected R from 0 to 1"},
      {"sim:fault-rate=-0.1", "expected R from 0 to 1"},
      {"sim:fault-rate=.5", "expected R from 0 to 1"},
      {"sim:fault-rate=0.", "expected R from 0 to 1"},
      {"sim:fault-rate=0.1234567", "expected R from 0 to 1"},
      {"sim:fault-rate=20%", "expected R from 0 to 1"},
      {"sim:fault-rate=0.2,seed=-1", "'seed=-1': expected S"},
      {"sim:clock=stopped,at-open=3,fault-rate=0.2", "at-open and fault-rate: one or the other"},
      {"sim:clock=stopped,seed=7", "seed: needs fault-rate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    SimUnitConfig config;
    std::string reason;
    EXPECT_FALSE(ParseSimOptions(c.options, config, reason));
    // Searched for rather than compared, as many cases give only the part of the reason after the
    // quoted item.
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
  }
}

// ---- Which openings meet the faults ----

namespace {

// The openings from 1 to `count` that meet the faults of `options`.
std::vector<uint64_t> FaultyOpenings(const std::string& options, uint64_t count) {
  const SimUnitConfig config = Parsed(options);
  std::vector<uint64_t> faulty;
  // Openings are numbered from 1, as at-open counts them; at-open=0 is refused by the parser.
  for (uint64_t opening = 1; opening <= count; ++opening) {
    if (FaultsAtOpening(config.faultSchedule, opening)) faulty.push_back(opening);
  }
  return faulty;
}

}  // namespace

// The draw must depend on nothing but the seed, the rate and the opening's number. That makes a
// failing run repeatable, and it lets the counts below be checked against fixed bounds without the
// test passing on one run and failing on another.
TEST(FaultSchedule, EveryOpeningOnlyTheNthOrAsTheSeedDraws) {
  EXPECT_EQ(FaultyOpenings("sim:clock=stopped", 5).size(), 5u) << "without a schedule: every opening";
  EXPECT_EQ(FaultyOpenings("sim:clock=stopped,at-open=3", 100), std::vector<uint64_t>{3});
  EXPECT_EQ(FaultyOpenings("sim:at-open=1", 10), std::vector<uint64_t>{1});
  EXPECT_TRUE(FaultyOpenings("sim:fault-rate=0,seed=7", 10000).empty()) << "rate 0: never";
  EXPECT_EQ(FaultyOpenings("sim:fault-rate=1,seed=7", 10000).size(), 10000u) << "rate 1: always";
  // The same seed fails the same openings, another seed others; about
  // one opening in five either way.
  const std::vector<uint64_t> seven = FaultyOpenings("sim:fault-rate=0.2,seed=7", 10000);
  EXPECT_EQ(FaultyOpenings("sim:clock=stopped,fault-rate=0.2,seed=7", 10000), seven) << "only the seed counts";
  const std::vector<uint64_t> eight = FaultyOpenings("sim:fault-rate=0.2,seed=8", 10000);
  EXPECT_NE(eight, seven);
  EXPECT_NE(FaultyOpenings("sim:fault-rate=0.2", 10000), seven) << "seed 0 is a seed of its own";
  // A rate of 0.2 over 10000 openings gives 2000 on average with a standard deviation of 40, so
  // the bounds lie five deviations to each side.
  for (const auto* openings : {&seven, &eight}) {
    EXPECT_GT(openings->size(), 1800u);
    EXPECT_LT(openings->size(), 2200u);
  }
  // Neither a run of failures nor of passes: the first 20 openings of
  // seed 7 hold some of each.
  const auto firstTwenty = std::count_if(seven.begin(), seven.end(), [](uint64_t o) { return o <= 20; });
  EXPECT_GT(firstTwenty, 0);
  EXPECT_LT(firstTwenty, 20);
  // A rate of one in a million, over a million openings.
  const size_t rare = FaultyOpenings("sim:fault-rate=0.000001,seed=3", 1000000).size();
  // The average is one in a million openings, and none at all is as valid a draw, so there is only
  // an upper bound.
  EXPECT_LE(rare, 6u);
}

// The schedule changes a config in place, so each opening works on its own copy. At an opening
// that is left out, the faults, the card's insertion and the version go back to their defaults,
// while the card size, the format time and the command hook stay as configured.
TEST(FaultSchedule, AnOpeningLeftOutMeetsADefaultUnitWithTheSameCardAndFormatTime) {
  SimUnitConfig config = Parsed("sim:clock=stopped,card=in,error=OPEN:9,bin-q=2,card-size=4096,format-delay=10,"
                                "version=ZEL 9,at-open=2");
  int commands = 0;
  config.onCommand = [&commands](const std::string&) { ++commands; };
  SimUnitConfig second = config;
  ApplyFaultSchedule(second, 2);
  EXPECT_TRUE(second.clockStopped) << "the 2nd opening meets the faults";
  EXPECT_EQ(second.textFaults.size(), 1u);
  SimUnitConfig first = config;
  ApplyFaultSchedule(first, 1);
  // Compared with a default config rather than with literal values, so the test still holds when a
  // default changes.
  const SimUnitConfig plain;
  EXPECT_FALSE(first.clockStopped);
  EXPECT_EQ(first.cardInsertedAfterMounts, plain.cardInsertedAfterMounts);
  EXPECT_TRUE(first.textFaults.empty());
  EXPECT_EQ(first.answerRetry, 0);
  EXPECT_EQ(first.version, plain.version);
  EXPECT_EQ(first.cardBytes, 4096u);
  EXPECT_EQ(first.formatDelayMs, 10u);
  // Fatal, because calling an empty std::function throws.
  ASSERT_TRUE(first.onCommand);
  first.onCommand("VERSION");
  // The hook has to be the configured one and not just some hook: the call must reach the counter
  // captured above.
  EXPECT_EQ(commands, 1);
}

// The counts outlive a single call and are kept by the whole option text, so a and b differ only
// in format-delay and still count apart. The first expectations need texts that nothing else in
// the process has counted before.
TEST(FaultSchedule, OpeningsAreCountedPerOptionTextFromAnyThread) {
  const std::string a = "sim:at-open=3,clock=stopped,format-delay=11";
  const std::string b = "sim:at-open=3,clock=stopped,format-delay=12";
  EXPECT_EQ(CountOpening(a), 1u);
  EXPECT_EQ(CountOpening(a), 2u);
  EXPECT_EQ(CountOpening(b), 1u) << "another option text counts its own";
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&a] {
      for (int i = 0; i < 250; ++i) CountOpening(a);
    });
  }
  // Joined before the final count, so that every increment is in it, and before the captured text
  // goes out of scope.
  for (std::thread& thread : threads) thread.join();
  // Two calls above and 4 times 250 in the threads make 1002, so this call is number 1003; an
  // increment lost between threads would give less.
  EXPECT_EQ(CountOpening(a), 1003u);
}
