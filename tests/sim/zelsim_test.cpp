// zelsim as a program, met by the real Linux serial code over its
// pseudo-terminal, in real time (about a second).
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>

#include "comm/comm.h"
#include "platform/clock.h"
#include "support/child_process.h"
#include "ports/port_opener.h"
#include "support/temp_dir.h"
#include "support/comm_rig.h"

using zel::testing::ChildProcess;
using namespace zel::comm;
using zel::testing::TempDir;

namespace {

// A PC session: TComm on the real clock and the real port code.
struct RealSession {
  zel::platform::SystemClock clock;
  zel::testing::RecordingBeeper beeper;
  zel::platform::InlineUiThread uiThread;
  zel::testing::RecordingWindow window;
  zel::ports::PortOpener opener;
  TComm comm{CommServices{opener, clock, beeper, uiThread, window}, RunChoice{}};
};

}  // namespace

TEST(Zelsim, ServesAFreshUnitToEverySessionOfTheRealSerialCode) {
  TempDir dir;
  const std::string link = dir.Path() + "/zel";
  ChildProcess zelsim;
  ASSERT_TRUE(zelsim.Start({ZELSIM_PATH, "--link", link, "--options", "card=after:1", "version=ZEL E2E"}, "", true));
  std::string slave;
  ASSERT_TRUE(zelsim.ReadLine(slave, 5000));
  EXPECT_EQ(slave.rfind("/dev/pts/", 0), 0u) << slave;
  EXPECT_EQ(std::filesystem::read_symlink(link).string(), slave);

  // The card goes in after one refused mount: only a fresh unit refuses again.
  for (const std::string& path : {slave, link}) {
    SCOPED_TRACE(path);
    RealSession pc;
    ASSERT_TRUE(pc.comm.OpenPort(path));
    std::string reply;
    EXPECT_EQ(pc.comm.TextCommand("VERSION", reply, true), 0);
    EXPECT_EQ(reply, "ZEL E2E");
    EXPECT_EQ(pc.comm.TextCommand("MOUNT", reply, true), 2);
    EXPECT_EQ(pc.comm.TextCommand("MOUNT", reply, true), 0);
    EXPECT_EQ(reply, "OK");
    pc.comm.ClosePort();
    // Each session's note counts its bytes: VERSION, MOUNT, GETERR and MOUNT
    // with their CRs from the PC (8 + 6 + 7 + 6), the version, ERROR, 2 and
    // OK with theirs to it (8 + 6 + 2 + 3).
    std::string note;
    while (zelsim.ReadLine(note, 5000) && note.rfind("zelsim: session ended", 0) != 0) {
    }
    EXPECT_EQ(note, "zelsim: session ended: 27 bytes from the PC, 19 bytes to it");
  }

  EXPECT_EQ(zelsim.Stop(SIGTERM, 5000), 0);
  EXPECT_FALSE(std::filesystem::is_symlink(link));
}

TEST(Zelsim, CountsItsSessionsAsTheUnitsOpeningsForItsFaults) {
  TempDir dir;
  const std::string link = dir.Path() + "/zel";
  ChildProcess zelsim;
  ASSERT_TRUE(zelsim.Start({ZELSIM_PATH, "--link", link, "--options", "error=VERSION:4,at-open=2"}, "",
                           true));
  std::string slave;
  ASSERT_TRUE(zelsim.ReadLine(slave, 5000));
  // Only the second session meets the fault; the others a default unit.
  for (const bool faulty : {false, true, false}) {
    SCOPED_TRACE(faulty);
    RealSession pc;
    ASSERT_TRUE(pc.comm.OpenPort(slave));
    std::string reply;
    EXPECT_EQ(pc.comm.TextCommand("VERSION", reply, true), faulty ? 4 : 0);
    if (!faulty) EXPECT_EQ(reply, "ZEL SIM 1.0");
    pc.comm.ClosePort();
    std::string note;
    while (zelsim.ReadLine(note, 5000) && note.rfind("zelsim: session ended", 0) != 0) {
    }
  }
  EXPECT_EQ(zelsim.Stop(SIGTERM, 5000), 0);
}

TEST(Zelsim, BaudPacesTheBytesLikeALineOfThatRateToTheEnd) {
  // Fifty GETERR lines (7 bytes each) written at once take 350 character
  // times at 19200 baud (521 us each) to come in, however long each sleep
  // of zelsim overruns; the last "0" CR answer follows the last line.
  ChildProcess zelsim;
  ASSERT_TRUE(zelsim.Start({ZELSIM_PATH, "--baud", "19200"}));
  std::string slave;
  ASSERT_TRUE(zelsim.ReadLine(slave, 5000));
  RealSession pc;
  ASSERT_TRUE(pc.comm.OpenPort(slave));
  std::string lines;
  for (int i = 0; i < 50; ++i) lines += "GETERR\r";
  const auto start = std::chrono::steady_clock::now();
  uint32_t count = 0;
  ASSERT_TRUE(pc.comm.PortHandle->Write(reinterpret_cast<const uint8_t*>(lines.data()), 350, count));
  uint8_t answers[100] = {};
  ASSERT_TRUE(pc.comm.PortHandle->Read(answers, sizeof answers, count));
  const auto elapsedUs =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(count, 100u);
  EXPECT_EQ(answers[98], '0');
  EXPECT_EQ(answers[99], '\r');
  EXPECT_GE(elapsedUs, 351 * 521 - 1000);
  EXPECT_LE(elapsedUs, 351 * 521 + 10000);
  pc.comm.ClosePort();
  EXPECT_EQ(zelsim.Stop(SIGTERM, 5000), 0);
}

TEST(Zelsim, RefusesOptionsItCannotReadWithItsUsage) {
  ChildProcess zelsim;
  ASSERT_TRUE(zelsim.Start({ZELSIM_PATH, "card=sometimes"}));
  EXPECT_EQ(zelsim.ReadAll(5000), "");  // no slave path: nothing is served
  EXPECT_EQ(zelsim.Wait(5000), 2);
}
