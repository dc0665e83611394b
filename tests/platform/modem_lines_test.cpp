// The modem-line calls of the Linux serial code, met by a simulated far end
// on a pseudo-terminal (support/modem_far_end.h; this program is linked
// with -Wl,--wrap=ioctl): what one clocked byte costs in line calls.
#include <gtest/gtest.h>

#include <termios.h>

#include "comm/comm.h"
#include "platform/posix_serial_device.h"
#include "support/comm_rig.h"
#include "support/modem_far_end.h"
#include "support/pseudo_terminal.h"
#include "support/scripted_peer.h"

using namespace zel;
using zel::testing::ModemFarEnd;
using zel::testing::SilentPeer;

namespace {

// TComm in clocked mode on the real serial code, RTS raised for an
// exchange, the line calls counted from here on. The far end and the DSR
// wait share a virtual clock, so a DSR that never rises ends the wait at
// once rather than after five real seconds.
struct SerialCodeRig {
  SerialCodeRig() {
    farEnd.ClaimNextPort();
    comm.ClockedMode = true;
    EXPECT_TRUE(comm.OpenPort(pty.Path()));
    EXPECT_TRUE(farEnd.HasPort());
    comm.RtsOn();
    farEnd.ResetCalls();
  }

  zel::testing::PseudoTerminal pty;
  sim::VirtualClock clock;
  std::shared_ptr<SilentPeer> peer = std::make_shared<SilentPeer>();
  std::shared_ptr<sim::SimLine> line = std::make_shared<sim::SimLine>(clock, peer, sim::LineCosts{0, 0});
  ModemFarEnd farEnd{line};
  platform::PosixSerialPortOpener opener;
  zel::testing::RecordingBeeper beeper;
  platform::InlineUiThread uiThread;
  zel::testing::RecordingWindow window;
  comm::TComm comm{comm::CommServices{opener, clock, beeper, uiThread, window}, comm::RunChoice{}};
};

}  // namespace

TEST(SerialCodeModemLines, AByteOutTakesOneDsrReadingABreakPulsePerBitAndADtrCallPerChangeOnly) {
  // DTR starts low (a 1 bit); a call goes out only where the next bit
  // needs the other level. The far end must take the byte all the same.
  struct Case {
    uint8_t byte;
    uint64_t dtrCalls;
  } cases[] = {{0xA5, 6},   // 1010 0101: low high low high high low high low
               {0x00, 1},   // high throughout
               {0xFF, 0}};  // low throughout
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.byte));
    SerialCodeRig rig;
    ASSERT_TRUE(rig.comm.ClockOutByte(c.byte));
    EXPECT_EQ(rig.peer->bytes, std::vector<uint8_t>{c.byte});
    const zel::testing::ModemLineCalls& calls = rig.farEnd.Calls();
    EXPECT_EQ(calls.statusReads, 1u) << "DSR before the byte, and no line read to set DTR";
    EXPECT_EQ(calls.breaksSet, 8u);
    EXPECT_EQ(calls.breaksCleared, 8u);
    EXPECT_EQ(calls.linesRaised + calls.linesLowered, c.dtrCalls);
    EXPECT_LE(calls.Total(), 25u);
  }
}

TEST(SerialCodeModemLines, AByteInTakesOneDsrReadingAndPerBitABreakPulseAndACtsReading) {
  SerialCodeRig rig;
  const uint8_t sent = 0xC4;
  rig.line->Send(&sent, 1);
  uint8_t b = 0;
  ASSERT_TRUE(rig.comm.ClockInByte(b));
  EXPECT_EQ(b, 0xC4);
  const zel::testing::ModemLineCalls& calls = rig.farEnd.Calls();
  EXPECT_EQ(calls.statusReads, 1u + 8u);
  EXPECT_EQ(calls.breaksSet, 8u);
  EXPECT_EQ(calls.breaksCleared, 8u);
  EXPECT_EQ(calls.linesRaised + calls.linesLowered, 0u);
  EXPECT_EQ(calls.Total(), 25u);
}

TEST(SerialCodeModemLines, APortWhoseSettingsKeepTheLinesUpOnCloseHasThemLoweredByTheCodeAsItCloses) {
  // The settings found go back on the port as it closes. With hang-up on
  // close among them the driver drops DTR and RTS at the close, as under
  // the run's own settings; without it the code lowers them itself.
  for (const bool hangUpOnClose : {true, false}) {
    SCOPED_TRACE(hangUpOnClose);
    zel::testing::PseudoTerminal pty;
    ASSERT_TRUE(pty.Ok());
    termios found{};
    ASSERT_EQ(::tcgetattr(pty.Master(), &found), 0);
    found.c_cflag = hangUpOnClose ? (found.c_cflag | HUPCL) : (found.c_cflag & ~tcflag_t{HUPCL});
    ASSERT_EQ(::tcsetattr(pty.Master(), TCSANOW, &found), 0);

    sim::VirtualClock clock;
    auto line = std::make_shared<sim::SimLine>(clock, std::make_shared<SilentPeer>(), sim::LineCosts{0, 0});
    ModemFarEnd farEnd{line};
    farEnd.ClaimNextPort();
    platform::PosixSerialPortOpener opener;
    zel::testing::RecordingBeeper beeper;
    platform::InlineUiThread uiThread;
    zel::testing::RecordingWindow window;
    comm::TComm comm{comm::CommServices{opener, clock, beeper, uiThread, window}, comm::RunChoice{}};
    ASSERT_TRUE(comm.OpenPort(pty.Path()));
    comm.DtrOn();
    comm.RtsOn();
    ASSERT_TRUE(line->Dtr() && line->Rts());
    farEnd.ResetCalls();
    comm.ClosePort();
    EXPECT_EQ(farEnd.Calls().linesLowered, hangUpOnClose ? 0u : 1u);
    termios after{};
    ASSERT_EQ(::tcgetattr(pty.Master(), &after), 0);
    EXPECT_EQ((after.c_cflag & HUPCL) != 0, hangUpOnClose);
  }
}
