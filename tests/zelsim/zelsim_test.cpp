// zelsim as a program, met by the real Linux serial code over its
// pseudo-terminal, in real time (a few seconds): sessions, pacing, memory
// under input nobody reads the answers to, and the link a running zelsim
// holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "comm/comm.h"
#include "platform/clock.h"
#include "support/child_process.h"
#include "ports/port_opener.h"
#include "support/temp_dir.h"
#include "support/comm_rig.h"

using zel::testing::ChildProcess;
using namespace zel::comm;
using namespace zel::model;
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
    if (!faulty) {
      EXPECT_EQ(reply, "ZEL SIM 1.0");
    }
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

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// A sanitizer's own memory (shadow, quarantine) says nothing of the program's.
constexpr bool kMemoryMeasurable = false;
#else
constexpr bool kMemoryMeasurable = true;
#endif

// The slave of `path` opened raw, as a PC's port that writes and never reads.
int OpenRaw(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  termios raw{};
  if (fd >= 0 && ::tcgetattr(fd, &raw) == 0) {
    ::cfmakeraw(&raw);
    ::tcsetattr(fd, TCSANOW, &raw);
  }
  return fd;
}

}  // namespace

TEST(Zelsim, InputNobodyReadsTheAnswersToKeepsItsMemorySmall) {
  constexpr size_t kFed = size_t{50} << 20;
  ChildProcess zelsim;
  ASSERT_TRUE(zelsim.Start({ZELSIM_PATH}));
  std::string slave;
  ASSERT_TRUE(zelsim.ReadLine(slave, 5000));
  const int fd = OpenRaw(slave);
  ASSERT_GE(fd, 0);
  // Garbage: long lines, each answered with an error nobody reads.
  std::string chunk;
  while (chunk.size() < 64 * 1024) chunk += std::string(200, 'G') + "\r" + "VERSION\r";
  const auto start = std::chrono::steady_clock::now();
  size_t fed = 0;
  while (fed < kFed && std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
    const ssize_t wrote = ::write(fd, chunk.data(), std::min(chunk.size(), kFed - fed));
    if (wrote > 0) {
      fed += static_cast<size_t>(wrote);
    } else {
      pollfd entry{fd, POLLOUT, 0};
      ::poll(&entry, 1, 100);
    }
  }
  const long peakKiB = zelsim.HighWaterKiB();
  ::close(fd);
  EXPECT_EQ(fed, kFed) << "zelsim kept taking the input";
  if (kMemoryMeasurable) {
    EXPECT_LT(peakKiB, 8 * 1024) << "after " << fed << " bytes";
  }
  RecordProperty("peak_kib", std::to_string(peakKiB));
  EXPECT_EQ(zelsim.Stop(SIGTERM, 5000), 0);
}

TEST(Zelsim, ALinkARunningZelsimHoldsIsRefusedAndTheFirstKeepsServing) {
  TempDir dir;
  const std::string link = dir.Path() + "/zel";
  ChildProcess first;
  ASSERT_TRUE(first.Start({ZELSIM_PATH, "--link", link, "version=FIRST"}));
  std::string slave;
  ASSERT_TRUE(first.ReadLine(slave, 5000));

  ChildProcess second;
  ASSERT_TRUE(second.Start({ZELSIM_PATH, "--link", link, "version=SECOND"}, "", true));
  const std::string said = second.ReadAll(5000);
  EXPECT_EQ(second.Wait(5000), 1);
  EXPECT_NE(said.find("zelsim: " + link + " is held by a running zelsim (pid "), std::string::npos) << said;
  EXPECT_EQ(said.find("/dev/pts/"), std::string::npos) << "nothing served";

  // The link still leads to the first, which still answers through it.
  EXPECT_EQ(std::filesystem::read_symlink(link).string(), slave);
  {
    RealSession pc;
    ASSERT_TRUE(pc.comm.OpenPort(link));
    std::string reply;
    EXPECT_EQ(pc.comm.TextCommand("VERSION", reply, true), 0);
    EXPECT_EQ(reply, "FIRST");
  }
  EXPECT_EQ(first.Stop(SIGTERM, 5000), 0);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
  EXPECT_FALSE(std::filesystem::exists(link + ".lock"));

  // Once the first has ended, the link is free again.
  ChildProcess third;
  ASSERT_TRUE(third.Start({ZELSIM_PATH, "--link", link}));
  ASSERT_TRUE(third.ReadLine(slave, 5000));
  EXPECT_EQ(std::filesystem::read_symlink(link).string(), slave);
  EXPECT_EQ(third.Stop(SIGTERM, 5000), 0);
}

TEST(Zelsim, AnEmptyLinkIsAUsageError) {
  ChildProcess zelsim;
  ASSERT_TRUE(zelsim.Start({ZELSIM_PATH, "--link", ""}, "", true));
  EXPECT_NE(zelsim.ReadAll(5000).find("zelsim: --link needs a path"), std::string::npos);
  EXPECT_EQ(zelsim.Wait(5000), 2);
}
