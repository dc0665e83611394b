// The Linux serial port code on a real pseudo-terminal: settings as the
// kernel holds them, the read time-out semantics, exclusive opening and
// hang-up. Real time, a few seconds in all.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <cstdlib>
#include <fcntl.h>
#include <termios.h>
#include <thread>
#include <vector>
#include <unistd.h>

#include "ports/port_names.h"
#include "platform/posix_serial_device.h"
#include "ports/port_opener.h"
#include "support/comm_rig.h"
#include "support/pseudo_terminal.h"
#include "support/scoped_variable.h"
#include "support/temp_dir.h"
#include "support/time_bound.h"
#include "support/waits.h"

using namespace zel;
using namespace zel::comm;
using namespace zel::model;
using Clock = std::chrono::steady_clock;

namespace {

using zel::testing::PseudoTerminal;
using zel::testing::ScopedVariable;

// A TComm with the real port code; everything else as in the unit tests.
struct RealPortRig {
  // The order of the members matters: the initializer of comm names the five above it, and members
  // are built from top to bottom and destroyed in reverse, so comm has to stay last. The clock
  // handed to it is a virtual one, which is why the tests below measure with the steady clock
  // instead.
  sim::VirtualClock clock;
  zel::testing::RecordingBeeper beeper;
  platform::InlineUiThread uiThread;
  zel::testing::RecordingWindow window;
  ports::PortOpener opener;
  TComm comm{CommServices{opener, clock, beeper, uiThread, window}, RunChoice{}};
};

// The cast drops the fraction, so 949.9 ms counts as 949. Lower bounds on a measured time need a
// little room for that.
long MillisecondsSince(Clock::time_point start) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

}  // namespace

TEST(PosixSerialPort, OpenAppliesRaw19200EightNoneOneWithoutFlowControl) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.Ok());
  // Start from cooked settings, as a terminal would be.
  termios cooked{};
  // On Linux the termios calls on the master act on the settings of the slave side. The test can
  // therefore prepare and inspect the port's settings without opening the device itself, which is
  // held exclusively once the port is open.
  ASSERT_EQ(::tcgetattr(pty.Master(), &cooked), 0);
  cooked.c_lflag |= ICANON | ECHO | ISIG;
  cooked.c_iflag |= ICRNL | IXON;
  cooked.c_oflag |= OPOST;
  ASSERT_EQ(::tcsetattr(pty.Master(), TCSANOW, &cooked), 0);

  RealPortRig rig;
  ASSERT_TRUE(rig.comm.OpenPort(pty.Path()));
  termios tio{};
  ASSERT_EQ(::tcgetattr(pty.Master(), &tio), 0);
  EXPECT_EQ(::cfgetospeed(&tio), speed_t(B19200));
  EXPECT_EQ(::cfgetispeed(&tio), speed_t(B19200));
  EXPECT_EQ(tio.c_cflag & CSIZE, tcflag_t(CS8));
  EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_NE(tio.c_cflag & CREAD, 0u);
  EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | INPCK), 0u);
  EXPECT_EQ(tio.c_oflag & OPOST, 0u);
  EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);

  // Bytes pass unchanged both ways: no CR/LF translation, no echo.
  ASSERT_TRUE(pty.Write("A\r\n\x03\x11\x13"));
  uint8_t buffer[6] = {};
  uint32_t got = 0;
  ASSERT_TRUE(rig.comm.PortHandle->Read(buffer, 6, got));
  // Each odd byte tests a setting by its effect: CR would arrive as LF under ICRNL, 0x03 would be
  // taken as the interrupt character under ISIG, and 0x11 and 0x13 would be swallowed as flow
  // control under IXON.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), got), "A\r\n\x03\x11\x13");
  ASSERT_TRUE(rig.comm.SendText("OK\r"));
  EXPECT_EQ(pty.ReadMaster(3), "OK\r");
}

TEST(PosixSerialPort, ReadReturnsWhenAllBytesCameOrAfterOneSecondWithWhatCame) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.Ok());
  RealPortRig rig;
  ASSERT_TRUE(rig.comm.OpenPort(pty.Path()));
  // With three bytes asked for, "abc" completes the block and must return at once, within 300 ms.
  // "ab" leaves one byte missing, so the read waits out its second and then hands over 2. The 950
  // leaves 50 ms of slack below that second.
  struct Case {
    const char* sent;
    uint32_t expected;
    long minMs;
    long maxMs;
  } cases[] = {{"abc", 3, 0, 300}, {"ab", 2, 950, 1500}, {"", 0, 950, 1500}};
  // The cases share one open port. This works because each read takes everything its case sent, so
  // the next one starts with an empty queue.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    ASSERT_TRUE(pty.Write(c.sent));
    uint8_t buffer[3] = {};
    // A value no case expects: the empty case then shows that the read sets the count to 0 and
    // does not merely leave it alone.
    uint32_t got = 99;
    const auto start = Clock::now();
    // Running into the time-out is still a success; only the count tells a short read from a full
    // one.
    ASSERT_TRUE(rig.comm.PortHandle->Read(buffer, 3, got));
    const long elapsed = MillisecondsSince(start);
    EXPECT_EQ(got, c.expected);
    EXPECT_GE(elapsed, c.minMs);
    EXPECT_LE(elapsed, c.maxMs);
  }
}

TEST(PosixSerialPort, ABlockThatComesAtTheLineRateOrInBurstsIsReadAsSoonAsItsLastByteIsThere) {
  // While bytes are coming in, the read waits out the character times of
  // all but the last missing byte before it looks again: that must never
  // make it return later than the byte that completes the block.
  struct Case {
    const char* name;
    // 521 us is one ten-bit character at 19200 baud (520.8, rounded up), so forty single bytes
    // take about 20 ms. In the second case 20 bytes are missing after the first burst, which is a
    // wait of 19 * 521 = 9899 us; the gap is 30 ms, so the read has to look several times before
    // the rest is there.
    std::vector<std::pair<int, int>> writes;  // bytes, then microseconds until the next write
  } cases[] = {{"one byte per character time", std::vector<std::pair<int, int>>(40, {1, 521})},
               {"two bursts 30 ms apart", {{20, 30000}, {20, 0}}},
               {"a burst, then byte by byte", {{30, 521}, {1, 521}, {1, 521}, {1, 521}, {1, 0}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PseudoTerminal pty;
    ASSERT_TRUE(pty.Ok());
    RealPortRig rig;
    ASSERT_TRUE(rig.comm.OpenPort(pty.Path()));
    std::string sent;
    for (const auto& [bytes, pause] : c.writes) {
      // The letters run with the position in the whole block (byte 0 is A, byte 25 is Z, byte 26
      // is A again), so a lost or swapped byte shows in the comparison.
      for (int i = 0; i < bytes; ++i) sent.push_back(static_cast<char>('A' + sent.size() % 26));
    }
    // Set by the writer thread and read here only after the join, which orders the two accesses
    // without a lock. It is taken just before each write, so the measured delay includes the last
    // write itself.
    Clock::time_point lastWrite;
    std::thread writer([&] {
      size_t at = 0;
      auto next = Clock::now();
      for (const auto& [bytes, pause] : c.writes) {
        // The pace of the far end's bytes is what the case is about.
        std::this_thread::sleep_until(next);
        lastWrite = Clock::now();
        // A failed ASSERT leaves only this lambda. The test body still does its read, which then
        // comes back short and fails the comparison.
        ASSERT_TRUE(pty.Write(sent.substr(at, static_cast<size_t>(bytes))));
        at += static_cast<size_t>(bytes);
        next += std::chrono::microseconds(pause);
      }
    });
    std::vector<uint8_t> buffer(sent.size());
    uint32_t got = 0;
    const bool read = rig.comm.PortHandle->Read(buffer.data(), static_cast<uint32_t>(buffer.size()), got);
    const auto returned = Clock::now();
    // The join comes before any ASSERT of the body, since leaving the test with a joinable
    // std::thread would end the whole program through std::terminate.
    writer.join();
    ASSERT_TRUE(read);
    // The whole buffer is compared, not just the first `got` bytes; after a short read the tail is
    // still zero and cannot match the letters.
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), sent);
    // Far below the read's one-second limit, with room for a loaded or
    // sanitized machine's scheduling.
    EXPECT_LE(std::chrono::duration_cast<std::chrono::microseconds>(returned - lastWrite).count(), 50000);
  }
}

TEST(PosixSerialPort, ASecondOpenOfAHeldPortFailsAndCloseReleasesIt) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.Ok());
  RealPortRig first;
  // Each rig has an opener of its own, so the refusal cannot rest on a record kept inside one
  // opener object.
  RealPortRig second;
  ASSERT_TRUE(first.comm.OpenPort(pty.Path()));
  EXPECT_FALSE(second.comm.OpenPort(pty.Path()));
  EXPECT_EQ(second.comm.PortHandle, nullptr);
  EXPECT_NE(first.comm.PortHandle, nullptr);

  first.comm.ClosePort();
  // Closing twice is deliberate: a port that is already closed must accept another close.
  first.comm.ClosePort();
  EXPECT_EQ(first.comm.PortHandle, nullptr);
  // The rig that was refused opens the port now, so the failed attempt must leave nothing behind
  // in it that blocks a later one.
  EXPECT_TRUE(second.comm.OpenPort(pty.Path()));
}

TEST(PosixSerialPort, AFileThatIsNoTerminalIsRefusedAsNoSerialDevice) {
  zel::testing::TempDir dir;
  // The file exists and can be read, so the refusal has to come from what it is and not from a
  // failing open.
  dir.Write("plain", {'x'});
  platform::PosixSerialPortOpener opener;
  std::string reason;
  EXPECT_EQ(opener.Open(dir.File("plain"), reason), nullptr);
  EXPECT_EQ(reason, "not a serial device");
}

TEST(PosixSerialPort, ReleasingEveryPortAtOnceLetsTheNextProgramOpenThem) {
  // What a second interrupt does before the program ends: the ports are
  // free at once, and the devices left behind still close safely.
  PseudoTerminal pty;
  ASSERT_TRUE(pty.Ok());
  platform::PosixSerialPortOpener opener;
  std::string reason;
  auto held = opener.Open(pty.Path(), reason);
  ASSERT_NE(held, nullptr) << reason;
  // Shows that the port really is held; without this the later success would prove nothing about
  // the release.
  ASSERT_EQ(opener.Open(pty.Path(), reason), nullptr);
  platform::ReleaseAllSerialPortsNow();
  auto next = opener.Open(pty.Path(), reason);
  EXPECT_NE(next, nullptr) << reason;
  // The old device is closed while `next` holds the same port, after its own hold was already
  // taken away.
  held.reset();
}

TEST(PosixSerialPort, AHangUpFailsTheReadOrWriteInsteadOfTimingOutAndFailsThePort) {
  // The device is gone, not a call refused: whichever call meets the
  // hang-up first, the port counts as failed and the other call fails too.
  for (const bool readFirst : {true, false}) {
    SCOPED_TRACE(readFirst ? "a read first" : "a write first");
    PseudoTerminal pty;
    ASSERT_TRUE(pty.Ok());
    RealPortRig rig;
    ASSERT_TRUE(rig.comm.OpenPort(pty.Path()));
    // Closing the master makes Linux hang up the slave side, the nearest a pseudo-terminal comes
    // to an adapter being pulled out.
    pty.CloseMaster();
    platform::SerialDevice& port = *rig.comm.PortHandle;
    uint8_t byte = 0;
    uint32_t moved = 0;
    const auto start = Clock::now();
    const auto read = [&] { return port.Read(&byte, 1, moved); };
    const auto write = [&] { return port.Write(&byte, 1, moved); };
    EXPECT_FALSE(readFirst ? read() : write());
    EXPECT_TRUE(port.Failed());
    EXPECT_FALSE(readFirst ? write() : read());
    // The bound covers both calls together. A read that ran into its time-out would take about a
    // second by itself, so 500 ms rules that out.
    EXPECT_LT(MillisecondsSince(start), 500);
  }
}

TEST(PosixSerialPort, AHangUpDuringAReadsWaitFailsItThenAndThere) {
  const zel::testing::TimeBound bound(std::chrono::seconds(10));
  PseudoTerminal pty;
  ASSERT_TRUE(pty.Ok());
  RealPortRig rig;
  ASSERT_TRUE(rig.comm.OpenPort(pty.Path()));
  // The cable pulled once the read waits for the byte.
  const pid_t reader = zel::testing::ThisThreadId();
  std::thread hangUp([&pty, reader] {
    zel::testing::WaitUntil([reader] { return zel::testing::WaitsInPoll(reader); });
    pty.CloseMaster();
  });
  uint8_t byte = 0;
  uint32_t got = 0;
  const auto start = Clock::now();
  EXPECT_FALSE(rig.comm.PortHandle->Read(&byte, 1, got));  // waits up to a second
  hangUp.join();
  EXPECT_LT(MillisecondsSince(start), 900);
  EXPECT_TRUE(rig.comm.PortHandle->Failed());
}

TEST(PosixSerialPort, AWriteTheFarEndDoesNotTakeEndsAfterItsTimeoutWithWhatWent) {
  const zel::testing::TimeBound bound(std::chrono::seconds(10));
  PseudoTerminal pty;  // whose far end never reads
  ASSERT_TRUE(pty.Ok());
  RealPortRig rig;
  ASSERT_TRUE(rig.comm.OpenPort(pty.Path()));
  platform::PortTimeouts timeouts;
  // The current values are fetched first, so that only the two write limits change and the read
  // limits stay as the opening set them.
  ASSERT_TRUE(rig.comm.PortHandle->GetTimeouts(timeouts));
  // With the multiplier at 0 and the constant at 200, the write is expected to give up after some
  // 200 ms however large the block is.
  timeouts.writeTotalMultiplierMs = 0;
  timeouts.writeTotalConstantMs = 200;
  ASSERT_TRUE(rig.comm.PortHandle->SetTimeouts(timeouts));
  const std::vector<uint8_t> block(4 * 1024 * 1024, 'x');  // far more than a terminal holds
  uint32_t written = 0;
  const auto start = Clock::now();
  // A write cut short by its limit reports success with a partial count, like a short read. A far
  // end that takes nothing is no broken port, so Failed() stays false as well.
  EXPECT_TRUE(rig.comm.PortHandle->Write(block.data(), static_cast<uint32_t>(block.size()), written));
  EXPECT_GE(MillisecondsSince(start), 190);
  EXPECT_LT(MillisecondsSince(start), 2000);
  EXPECT_GT(written, 0u);
  EXPECT_LT(written, block.size());
  EXPECT_FALSE(rig.comm.PortHandle->Failed());
}

TEST(PosixSerialPort, UnderHardwareFlowControlRtsReadsAsHandshakeNotAsALineHeldHigh) {
  namespace flag = platform::PortFlag;
  PseudoTerminal pty;
  ASSERT_TRUE(pty.Ok());
  RealPortRig rig;
  ASSERT_TRUE(rig.comm.OpenPort(pty.Path()));
  platform::PortSettings settings;
  ASSERT_TRUE(rig.comm.PortHandle->GetSettings(settings));
  struct Case {
    const char* name;
    uint32_t flags;
    // In the last case the value read back differs from the one written: RtsControlEnable goes in
    // together with CtsOutputFlow, and RtsControlHandshake comes out, since CRTSCTS on Linux hands
    // RTS to the driver too.
    uint32_t rtsField;
  } cases[] = {
      {"RTS held high", flag::Binary | flag::RtsControlEnable, flag::RtsControlEnable},
      {"RTS low", flag::Binary, 0},
      {"hardware flow control", flag::Binary | flag::CtsOutputFlow | flag::RtsControlEnable, flag::RtsControlHandshake},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the flags change; rate and framing stay as read from the open port. The cases run on
    // one port, so each must also replace the RTS state the one before it left.
    settings.flags = c.flags;
    ASSERT_TRUE(rig.comm.PortHandle->SetSettings(settings));
    platform::PortSettings read;
    ASSERT_TRUE(rig.comm.PortHandle->GetSettings(read));
    EXPECT_EQ(read.flags & flag::RtsControlMask, c.rtsField);
  }
}

// Compares field by field, as memcmp would also look at padding. The speeds are read through their
// accessors because where termios stores them is the system's affair.
bool SameTermios(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc)) &&
         ::cfgetispeed(&a) == ::cfgetispeed(&b) && ::cfgetospeed(&a) == ::cfgetospeed(&b);
}

TEST(PosixSerialPort, GivesTheDeviceBackWithTheSettingsItFoundWhenItCloses) {
  // A terminal's cooked settings at another rate, with and without
  // hang-up on close; the run's own settings differ in every one.
  for (const bool hangUpOnClose : {true, false}) {
    SCOPED_TRACE(hangUpOnClose);
    PseudoTerminal pty;
    ASSERT_TRUE(pty.Ok());
    termios found{};
    ASSERT_EQ(::tcgetattr(pty.Master(), &found), 0);
    found.c_lflag |= ICANON | ECHO | ISIG;
    found.c_iflag |= ICRNL | IXON;
    found.c_oflag |= OPOST;
    // The settings for an open port include HUPCL, so the case without it is the one that shows
    // the bit being put back.
    found.c_cflag = hangUpOnClose ? (found.c_cflag | HUPCL) : (found.c_cflag & ~tcflag_t{HUPCL});
    found.c_cc[VMIN] = 0;
    found.c_cc[VTIME] = 5;
    ::cfsetspeed(&found, B9600);
    ASSERT_EQ(::tcsetattr(pty.Master(), TCSANOW, &found), 0);
    // Read back because the kernel may adjust what it is given; the comparison at the end needs
    // the settings it really holds.
    ASSERT_EQ(::tcgetattr(pty.Master(), &found), 0);

    RealPortRig rig;
    ASSERT_TRUE(rig.comm.OpenPort(pty.Path()));
    termios during{};
    ASSERT_EQ(::tcgetattr(pty.Master(), &during), 0);
    // Without this check the last one would also pass if opening the port had changed nothing.
    EXPECT_FALSE(SameTermios(during, found)) << "the run's settings were applied";
    rig.comm.DtrOn();
    rig.comm.RtsOn();
    EXPECT_TRUE(rig.comm.SendText("VERSION\r"));
    rig.comm.ClosePort();

    termios after{};
    // The master is still open and keeps the pair alive, so the settings left by the close can be
    // read here.
    ASSERT_EQ(::tcgetattr(pty.Master(), &after), 0);
    EXPECT_TRUE(SameTermios(after, found));
  }
}

TEST(PosixSerialPort, ModemLineCallsOnADeviceWithoutModemLinesDoNothing) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.Ok());
  RealPortRig rig;
  ASSERT_TRUE(rig.comm.OpenPort(pty.Path()));
  platform::PortSettings before;
  ASSERT_TRUE(rig.comm.PortHandle->GetSettings(before));
  rig.comm.DtrOn();
  rig.comm.RtsOn();
  rig.comm.SetBreak();
  rig.comm.ClearBreak();
  platform::PortSettings after;
  ASSERT_TRUE(rig.comm.PortHandle->GetSettings(after));
  EXPECT_EQ(after.baudRate, 19200u);
  // Lines that do not exist read as off.
  EXPECT_TRUE(rig.comm.CtsIsOff());
  EXPECT_TRUE(rig.comm.DsrIsOff());
  // Still a working port afterwards.
  EXPECT_TRUE(rig.comm.SendText("X"));
}

TEST(PortNames, ComNamesMapToTheEnvironmentOrTheStandardDevice) {
  {
    const ScopedVariable unmapped("ZELTEST_COM7", nullptr);
    const ScopedVariable com1("ZELTEST_COM1", nullptr);
    EXPECT_EQ(ports::ResolvePortName("COM7"), "/dev/ttyS6");
    EXPECT_EQ(ports::ResolvePortName("COM1"), "/dev/ttyS0");
    EXPECT_EQ(ports::ResolvePortName("/dev/pts/3"), "/dev/pts/3");
    EXPECT_EQ(ports::ResolvePortName("COMX"), "COMX");
  }
  {
    const ScopedVariable mapped("ZELTEST_COM7", "/tmp/zel-link");
    EXPECT_EQ(ports::ResolvePortName("COM7"), "/tmp/zel-link");
    EXPECT_EQ(ports::UnmappedReason("COM7"), "");
  }
  // Set but empty: mapped to nothing, never the standard device.
  const ScopedVariable empty("ZELTEST_COM7", "");
  EXPECT_EQ(ports::ResolvePortName("COM7"), "");
  EXPECT_EQ(ports::UnmappedReason("COM7"), "ZELTEST_COM7 is empty");
  EXPECT_EQ(ports::UnmappedReason("/dev/ttyS6"), "");
}

TEST(PortNames, ComNamesAreComAndOneOrTwoDigits) {
  struct Case {
    const char* name;
    int number;  // 0: no COM name
  } cases[] = {{"COM1", 1}, {"COM9", 9}, {"COM10", 10}, {"COM99", 99}, {"COM100", 0}, {"COM", 0},
               {"COM0", 0}, {"COMX", 0},  {"COM1X", 0}, {"com1", 0},  {"XCOM1", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ports::ComPortNumber(c.name), c.number);
  }
  const ScopedVariable unmapped("ZELTEST_COM12", nullptr);
  EXPECT_EQ(ports::ResolvePortName("COM12"), "/dev/ttyS11");
}

TEST(PortNames, AMappedComPortOpensTheDeviceItNames) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.Ok());
  const ScopedVariable mapped("ZELTEST_COM4", pty.Path());
  RealPortRig rig;
  EXPECT_TRUE(rig.comm.OpenPort(4));
}

TEST(PortNames, NoDeviceMeansNoPort) {
  RealPortRig rig;
  EXPECT_FALSE(rig.comm.OpenPort("/dev/nonexistent-zel-port"));
  EXPECT_EQ(rig.comm.PortHandle, nullptr);
  // A regular file is no serial device either.
  EXPECT_FALSE(rig.comm.OpenPort("/etc/hostname"));
}
