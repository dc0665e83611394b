// Opening, configuring and closing the port, and the control lines, on the
// simulated line.
#include <gtest/gtest.h>

#include "support/comm_rig.h"
#include "support/forwarding_device.h"
#include "support/held_line_device.h"
#include "support/scripted_peer.h"

using namespace zel;
using namespace zel::comm;
using namespace zel::model;
using zel::testing::CommRig;
using zel::testing::SilentPeer;

TEST(OpenPort, AppliesTheUnitsSettingsWithBothLinesLowAndPurges) {
  CommRig rig(std::make_shared<SilentPeer>());
  rig.line->Send("stale");  // left over from before the open
  ASSERT_TRUE(rig.comm.OpenPort(3));
  EXPECT_EQ(rig.opener.Names(), std::vector<std::string>{"COM3"});
  ASSERT_NE(rig.comm.PortHandle, nullptr);

  platform::PortSettings settings;
  ASSERT_TRUE(rig.comm.PortHandle->GetSettings(settings));
  EXPECT_EQ(settings.baudRate, 19200u);
  EXPECT_EQ(settings.dataBits, 8);
  EXPECT_EQ(settings.parity, platform::Parity::None);
  EXPECT_EQ(settings.stopBits, platform::StopBits::One);
  EXPECT_EQ(settings.flags, platform::PortFlag::Binary);
  EXPECT_FALSE(rig.line->Dtr());
  EXPECT_FALSE(rig.line->Rts());

  platform::PortTimeouts timeouts;
  ASSERT_TRUE(rig.comm.PortHandle->GetTimeouts(timeouts));
  EXPECT_EQ(timeouts.readIntervalMs, 0u);
  EXPECT_EQ(timeouts.readTotalMultiplierMs, 0u);
  EXPECT_EQ(timeouts.readTotalConstantMs, 1000u);
  EXPECT_EQ(timeouts.writeTotalMultiplierMs, 0u);
  EXPECT_EQ(timeouts.writeTotalConstantMs, 2000u);
  EXPECT_EQ(rig.line->purges, 1u);
  EXPECT_EQ(rig.line->PendingOutput(), 0u);
}

TEST(OpenPort, FailsAndLeavesNoPortOpenWhenTheDeviceOrItsSettingsAreRefused) {
  enum class Refusal { Open, SettingsRead, SettingsWrite, Timeouts };
  // Each refusal gets a fresh rig, with just one fault switched on. In the last three cases the
  // device itself opens and a later step fails, so IsOpen() being false shows that OpenPort let go
  // of a port it already had.
  for (const Refusal refusal : {Refusal::Open, Refusal::SettingsRead, Refusal::SettingsWrite, Refusal::Timeouts}) {
    SCOPED_TRACE(static_cast<int>(refusal));
    CommRig rig(std::make_shared<SilentPeer>());
    rig.opener.refuse = refusal == Refusal::Open;
    rig.line->failSettingsRead = refusal == Refusal::SettingsRead;
    rig.line->failSettingsWrite = refusal == Refusal::SettingsWrite;
    rig.line->failTimeouts = refusal == Refusal::Timeouts;
    EXPECT_FALSE(rig.Open());
    EXPECT_EQ(rig.comm.PortHandle, nullptr);
    EXPECT_FALSE(rig.line->IsOpen());
    EXPECT_NE(rig.comm.Report().portFailure, "") << "the run's record says why";
  }
}

TEST(OpenPort, OpeningAgainReleasesThePortHeldBeforeTheNewOpen) {
  CommRig rig(std::make_shared<SilentPeer>());
  ASSERT_TRUE(rig.Open());
  // The line takes one holder at a time, so this open succeeds only if the old handle is given up
  // before the opener is asked. Opening first and then replacing PortHandle would fail here.
  EXPECT_TRUE(rig.Open()) << "the port this run held is no other program's";
  EXPECT_TRUE(rig.line->IsOpen());
  EXPECT_EQ(rig.comm.Report().portFailure, "");
}

namespace {

// A port whose timeouts can be set but not read back.
class TimeoutsUnreadableOpener final : public platform::SerialPortOpener {
 public:
  explicit TimeoutsUnreadableOpener(platform::SerialPortOpener& lines) : lines_(lines) {}
  std::unique_ptr<platform::SerialDevice> Open(const std::string& name, std::string& reason) override {
    auto line = lines_.Open(name, reason);
    // A refused open passes through as null, with the reason left as the inner opener wrote it.
    // Otherwise the wrapper takes over the device.
    return line ? std::make_unique<Device>(std::move(line)) : nullptr;
  }

 private:
  class Device final : public zel::testing::ForwardingDevice {
   public:
    using ForwardingDevice::ForwardingDevice;
    bool GetTimeouts(platform::PortTimeouts&) override { return false; }
  };
  // Held by reference and not owned: the wrapped opener must outlive this one. In the test below
  // it belongs to the rig, which is declared first and so destroyed last.
  platform::SerialPortOpener& lines_;
};

}  // namespace

TEST(OpenPort, APortWhoseTimeoutsCannotBeReadIsNotConfiguredAndLeftClosed) {
  CommRig rig(std::make_shared<SilentPeer>());
  TimeoutsUnreadableOpener opener(rig.opener);
  TComm comm(CommServices{opener, rig.clock, rig.beeper, rig.uiThread, rig.window}, RunChoice{});
  EXPECT_FALSE(comm.OpenPort(1));
  EXPECT_EQ(comm.PortHandle, nullptr);
  EXPECT_FALSE(rig.line->IsOpen());
  EXPECT_EQ(comm.Report().portFailure, "cannot be configured as a serial port");
}

TEST(OpenPort, APortHeldElsewhereCannotBeOpened) {
  CommRig rig(std::make_shared<SilentPeer>());
  std::string reason;
  // The holder takes the line directly, without the rig's opener, and so plays the part of another
  // program.
  auto holder = sim::OpenSimDevice(rig.line, reason);
  ASSERT_NE(holder, nullptr);
  EXPECT_FALSE(rig.Open());
  EXPECT_EQ(rig.comm.PortHandle, nullptr);
  // Destroying the holder frees the line. The open that follows also shows that the failed attempt
  // left nothing behind to block a later one.
  holder.reset();
  EXPECT_TRUE(rig.Open());
}

TEST(OpenPort, ARemotePortServesPortModeButTheClockedTransportIsRefusedUntouched) {
  for (const bool clocked : {false, true}) {
    SCOPED_TRACE(clocked ? "clocked" : "port mode");
    CommRig rig(std::make_shared<SilentPeer>());
    rig.line->recordEvents = true;
    zel::testing::HeldLineOpener remote(rig.opener, rig.clock, std::make_shared<zel::testing::LineHold>());
    TComm comm(CommServices{remote, rig.clock, rig.beeper, rig.uiThread, rig.window}, RunChoice{});
    // Must be set before OpenPort, whose answer depends on it: the same remote port opens with
    // false and is refused with true.
    comm.ClockedMode = clocked;
    EXPECT_EQ(comm.OpenPort(2), !clocked);
    EXPECT_EQ(comm.PortHandle != nullptr, !clocked);
    EXPECT_EQ(rig.line->IsOpen(), !clocked);
    EXPECT_EQ(comm.Report().portFailure, clocked ? "ZEL7T needs a local serial port" : "");
    // Refused before the settings, the purge or any line change.
    EXPECT_EQ(rig.line->purges, clocked ? 0u : 1u);
    EXPECT_EQ(rig.line->events.empty(), clocked);
  }
}

TEST(ClosePort, ClosesOnceAndMayBeCalledAgain) {
  CommRig rig(std::make_shared<SilentPeer>());
  ASSERT_TRUE(rig.Open());
  rig.comm.ClosePort();
  EXPECT_EQ(rig.comm.PortHandle, nullptr);
  EXPECT_FALSE(rig.line->IsOpen());
  rig.comm.ClosePort();
  EXPECT_EQ(rig.comm.PortHandle, nullptr);
  // The port can be opened again afterwards: the first close released it.
  EXPECT_TRUE(rig.Open());
}

TEST(ControlLines, EachCallChangesOnlyItsOwnLine) {
  CommRig rig(std::make_shared<SilentPeer>());
  ASSERT_TRUE(rig.Open());
  rig.comm.DtrOn();
  rig.comm.RtsOn();
  EXPECT_TRUE(rig.line->Dtr());
  EXPECT_TRUE(rig.line->Rts());
  // Dropping DTR while both lines are high is the telling case: a call that rewrote both lines
  // from fixed settings would lower RTS as well.
  rig.comm.DtrOff();
  EXPECT_FALSE(rig.line->Dtr());
  EXPECT_TRUE(rig.line->Rts());
  rig.comm.SetBreak();
  EXPECT_TRUE(rig.line->BreakOn());
  rig.comm.ClearBreak();
  EXPECT_FALSE(rig.line->BreakOn());
}

TEST(ControlLines, ARefusedSettingsReadLeavesTheLineAsItWas) {
  CommRig rig(std::make_shared<SilentPeer>());
  ASSERT_TRUE(rig.Open());
  // Set only after the open, because OpenPort reads the settings too and would fail. Both lines
  // are low after an open, so a line left as it was still reads low.
  rig.line->failSettingsRead = true;
  rig.comm.DtrOn();
  rig.comm.RtsOn();
  EXPECT_FALSE(rig.line->Dtr());
  EXPECT_FALSE(rig.line->Rts());
}

TEST(ControlLines, ModemStatusReadsCtsAndDsr) {
  CommRig rig(std::make_shared<SilentPeer>());
  ASSERT_TRUE(rig.Open());
  rig.line->forcedCts = true;
  EXPECT_FALSE(rig.comm.CtsIsOff());
  rig.line->forcedCts = false;
  EXPECT_TRUE(rig.comm.CtsIsOff());
  // DSR: raised only while RTS is high and the far end listens.
  EXPECT_TRUE(rig.comm.DsrIsOff());
  rig.comm.RtsOn();
  EXPECT_FALSE(rig.comm.DsrIsOff());
  // RTS is still high here, so DSR going off comes from this switch alone.
  rig.line->dsrNever = true;
  EXPECT_TRUE(rig.comm.DsrIsOff());
}

TEST(ControlLines, OnAClosedPortNothingHappensAndTheLinesReadOff) {
  CommRig rig(std::make_shared<SilentPeer>());
  // The rig is never opened, so PortHandle is null and each call has to notice that before using
  // it.
  rig.comm.DtrOn();
  rig.comm.RtsOn();
  rig.comm.SetBreak();
  EXPECT_TRUE(rig.comm.CtsIsOff());
  EXPECT_TRUE(rig.comm.DsrIsOff());
  EXPECT_FALSE(rig.line->BreakOn());
}
