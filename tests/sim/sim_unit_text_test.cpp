// The simulated unit's text commands in port mode: replies, error numbers,
// the card slot, the clock and the format delay.
#include <gtest/gtest.h>

#include "sim/port_rig.h"

using zel::testing::PortRig;
using zel::testing::SimConfig;

TEST(SimUnitText, AnswersADialogueLineByLineWithItsErrorNumbers) {
  PortRig bench(SimConfig("card=in,format-delay=0"));
  struct Step {
    const char* sent;  // without the CR
    const char* reply;
  } steps[] = {
      {"VERSION", "ZEL SIM 1.0\r"},
      {"GETERR", "0\r"},
      {"NOPE", "ERROR\r"},
      {"GETERR", "1\r"},
      {"\nVERSION", "ZEL SIM 1.0\r"},  // a stray LF before a command is dropped
      {"VERSION 2", "ERROR\r"},
      {"GETERR", "3\r"},
      {"OPEN TEXT.TXT 2", "ERROR\r"},  // the card is in but not mounted
      {"GETERR", "9\r"},
      {"MOUNT", "OK\r"},
      {"OPEN MISSING.TXT 1", "ERROR\r"},
      {"GETERR", "4\r"},
      {"OPEN A.TXT 3", "ERROR\r"},
      {"GETERR", "3\r"},
      {"OPEN A.TXT 2", "1\r"},
      {"OPEN B.TXT 2", "2\r"},
      {"CLOSE 1", "OK\r"},
      {"CLOSE 1", "ERROR\r"},
      {"GETERR", "5\r"},
      {"READ 2 16", "ERROR\r"},  // open for writing
      {"GETERR", "5\r"},
      {"OPEN B.TXT 1", "1\r"},
      {"READ 1 513", "ERROR\r"},
      {"GETERR", "3\r"},
      {"READ 1 512", "0\r"},
      {"SETTIME 2001/4/9 7:5:3", "OK\r"},
      {"GETTIME", "2001/4/9 7:05:03\r"},
      {"SETTIME 2001/2/29 7:5:3", "ERROR\r"},
      {"SETTIME 2001/4/9", "ERROR\r"},
      {"FORMAT", "OK\r"},
      {"OPEN B.TXT 1", "ERROR\r"},
      {"GETERR", "9\r"},
      {"MOUNT", "OK\r"},
      {"OPEN B.TXT 1", "ERROR\r"},  // erased by the format
      {"GETERR", "4\r"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.sent);
    EXPECT_EQ(bench.Command(step.sent), step.reply);
  }
  EXPECT_TRUE(bench.unit->Files().empty());
  EXPECT_EQ(bench.unit->CommandLines().front(), "VERSION");
  EXPECT_EQ(bench.unit->CommandLines().size(), std::size(steps));
}

TEST(SimUnitText, BinSwitchesToBinaryModeWithoutAReplyAndABreakSwitchesBack) {
  PortRig bench;
  bench.Send("BIN\r");
  EXPECT_EQ(bench.ReadLine(), "");
  EXPECT_TRUE(bench.unit->BinaryMode());
  bench.Break();
  EXPECT_FALSE(bench.unit->BinaryMode());
  // A break also drops a partial line.
  bench.Send("VERS");
  bench.Break();
  EXPECT_EQ(bench.Command("VERSION"), "ZEL SIM 1.0\r");
}

TEST(SimUnitText, CardGoesInAfterTheConfiguredNumberOfMountRequests) {
  struct Case {
    const char* options;
    int refused;  // MOUNTs answered with error 2 before the first "OK"
  } cases[] = {{"sim", 5}, {"sim:card=in", 0}, {"sim:card=after:2", 2}, {"sim:card=never", 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    PortRig bench(SimConfig(c.options));
    EXPECT_EQ(bench.unit->CardInserted(), c.refused == 0);
    for (int i = 0; i < 9; ++i) {
      SCOPED_TRACE(i);
      if (i < c.refused) {
        EXPECT_EQ(bench.Command("MOUNT"), "ERROR\r");
        EXPECT_EQ(bench.Command("GETERR"), "2\r");
        EXPECT_FALSE(bench.unit->CardMounted());
      } else {
        EXPECT_EQ(bench.Command("MOUNT"), "OK\r");
        EXPECT_TRUE(bench.unit->CardMounted());
      }
    }
  }
}

TEST(SimUnitText, ClockRunsOnTheLineTimeUnlessStopped) {
  struct Case {
    const char* options;
    const char* after3s;
  } cases[] = {{"clock=running", "2002/1/1 0:00:01\r"}, {"clock=stopped", "2001/12/31 23:59:58\r"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    PortRig bench(SimConfig(c.options));
    ASSERT_EQ(bench.Command("SETTIME 2001/12/31 23:59:58"), "OK\r");
    bench.clock.Advance(3000000);
    EXPECT_EQ(bench.Command("GETTIME"), c.after3s);
  }
}

TEST(SimUnitText, RepliesComeAfterTheirDelay) {
  struct Case {
    const char* options;
    const char* command;
    uint64_t delayMs;
  } cases[] = {{"card=in", "FORMAT", 2000},
               {"card=in,format-delay=500", "FORMAT", 500},
               {"card=in,delay=FORMAT:10000", "FORMAT", 10000},
               {"delay=VERSION:1500", "VERSION", 1500},
               {"sim", "VERSION", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    PortRig bench(SimConfig(c.options));
    bench.Send(std::string(c.command) + "\r");
    const uint64_t sent = bench.NowMs();
    // Polled the way the PC polls: one-second reads until the line is in.
    std::string reply;
    for (int read = 0; read < 15 && reply.find('\r') == std::string::npos; ++read) reply += bench.ReadLine();
    EXPECT_NE(reply.find('\r'), std::string::npos);
    // The reply's first byte is due after the delay; reading it takes one
    // character time (0.521 ms) per byte.
    EXPECT_GE(bench.NowMs() - sent, c.delayMs);
    EXPECT_LE(bench.NowMs() - sent, c.delayMs + 10);
  }
}
