// The simulated unit's option strings.
#include <gtest/gtest.h>

#include <functional>

#include "sim/sim_options.h"

using namespace zel::sim;

namespace {

SimUnitConfig Parsed(const std::string& options) {
  SimUnitConfig config;
  std::string error;
  EXPECT_TRUE(ParseSimOptions(options, config, error)) << error;
  return config;
}

}  // namespace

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
         ASSERT_EQ(c.textFaults.size(), 1u);
         const TextFault& f = c.textFaults[0];
         EXPECT_TRUE(f.kind == Kind::Error && f.command == "OPEN" && f.errorNumber == 9 && f.times == 1);
       }},
      {"sim:reply=GETERR:abc,reply=VERSION:",
       [](auto& c) {
         ASSERT_EQ(c.textFaults.size(), 2u);
         EXPECT_TRUE(c.textFaults[0].kind == Kind::Reply && c.textFaults[0].replyText == "abc" &&
                     c.textFaults[0].times == kAlways);
         EXPECT_EQ(c.textFaults[1].replyText, "");
       }},
      {"sim:silent=WRITE:always,cut=VERSION:3:2,delay=FORMAT:25000,read-short=40:1",
       [](auto& c) {
         ASSERT_EQ(c.textFaults.size(), 4u);
         EXPECT_TRUE(c.textFaults[0].kind == Kind::Silent && c.textFaults[0].command == "WRITE");
         EXPECT_TRUE(c.textFaults[1].kind == Kind::Cut && c.textFaults[1].keepChars == 3 && c.textFaults[1].times == 2);
         EXPECT_TRUE(c.textFaults[2].kind == Kind::Delay && c.textFaults[2].delayMs == 25000);
         EXPECT_TRUE(c.textFaults[3].kind == Kind::ReadShort && c.textFaults[3].command == "READ" &&
                     c.textFaults[3].withheldBytes == 40 && c.textFaults[3].times == 1);
       }},
      {"sim:bin-error=write:9:1,bin-error=0x84:5,bin-silent=geterror,bin-oversize=600",
       [](auto& c) {
         ASSERT_EQ(c.binaryFaults.size(), 4u);
         const auto& f = c.binaryFaults;
         EXPECT_TRUE(f[0].kind == BinKind::Status && f[0].code == 0x87 && f[0].errorNumber == 9 && f[0].times == 1);
         EXPECT_TRUE(f[1].code == 0x84 && f[1].errorNumber == 5 && f[1].times == kAlways);
         EXPECT_TRUE(f[2].kind == BinKind::Silent && f[2].code == 0x8F);
         EXPECT_TRUE(f[3].kind == BinKind::Oversize && f[3].code == 0x86 && f[3].announcedBytes == 600);
       }},
      {"sim:flood=,bin-garbage=read:2",
       [](auto& c) {
         ASSERT_EQ(c.textFaults.size(), 1u);
         EXPECT_TRUE(c.textFaults[0].kind == Kind::Flood && c.textFaults[0].command.empty());
         ASSERT_EQ(c.binaryFaults.size(), 1u);
         EXPECT_TRUE(c.binaryFaults[0].kind == BinKind::Garbage && c.binaryFaults[0].code == 0x86 &&
                     c.binaryFaults[0].times == 2);
       }},
      {"sim:bin-bad-checksum=2,bin-q=3,bin-r=always",
       [](auto& c) { EXPECT_TRUE(c.badOwnChecksums == 2 && c.answerRetry == 3 && c.answerGiveUp == kAlways); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    c.check(Parsed(c.options));
  }
}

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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    SimUnitConfig config;
    std::string reason;
    EXPECT_FALSE(ParseSimOptions(c.options, config, reason));
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
  }
}
