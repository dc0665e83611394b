// One byte each way over the control lines, on the virtual clock.
#include <gtest/gtest.h>

#include "support/comm_rig.h"
#include "support/scripted_peer.h"

using namespace zel;
using namespace zel::comm;
using zel::testing::CommRig;
using zel::testing::SilentPeer;
using Kind = sim::LineEvent::Kind;

namespace {

struct ClockedRig : CommRig {
  explicit ClockedRig(uint32_t firstTick = 0x10000)
      : CommRig(std::make_shared<SilentPeer>(), true, {}, firstTick) {
    EXPECT_TRUE(Open());
    comm.RtsOn();
    line->recordEvents = true;
    line->events.clear();
  }
  SilentPeer& Peer() { return static_cast<SilentPeer&>(*peer); }
};

}  // namespace

TEST(ClockOutByte, SendsMostSignificantBitFirstOnDtrInvertedWithOneBreakPulsePerBit) {
  // DTR at each break release, a 1 bit being DTR low. 0x01 and 0xC4 read
  // differently in the other bit order, so a reversed order shows.
  struct Case {
    uint8_t byte;
    std::vector<bool> dtr;
  } cases[] = {
      {0x01, {true, true, true, true, true, true, true, false}},     // 0000 0001
      {0xC4, {false, false, true, true, true, false, true, true}},   // 1100 0100
      {0xA5, {false, true, false, true, true, false, true, false}},  // 1010 0101
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.byte));
    ClockedRig rig;
    ASSERT_TRUE(rig.comm.ClockOutByte(c.byte));
    std::vector<bool> dtrAtRelease;
    int breakPulses = 0;
    bool inBreak = false;
    for (const sim::LineEvent& event : rig.line->events) {
      if (event.kind == Kind::BreakOn) {
        EXPECT_FALSE(inBreak);
        inBreak = true;
        ++breakPulses;
      } else if (event.kind == Kind::BreakOff) {
        EXPECT_TRUE(inBreak);
        inBreak = false;
        dtrAtRelease.push_back(event.dtr);
      } else {
        EXPECT_TRUE(inBreak) << "DTR is set inside the break pulse";
      }
    }
    EXPECT_EQ(breakPulses, 8);
    EXPECT_EQ(dtrAtRelease, c.dtr);
    EXPECT_EQ(rig.Peer().bytes, std::vector<uint8_t>{c.byte});
  }
}

TEST(ClockOutByte, LooksAtDsrOnlyBeforeTheByte) {
  ClockedRig rig;
  rig.line->modemReads = 0;
  ASSERT_TRUE(rig.comm.ClockOutByte(0x3C));
  EXPECT_EQ(rig.line->modemReads, 1u);
}

TEST(ClockInByte, ReadsCtsInverted) {
  struct Case {
    bool ctsOn;
    uint8_t expected;
  } cases[] = {{false, 0xFF}, {true, 0x00}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ctsOn);
    ClockedRig rig;
    rig.line->forcedCts = c.ctsOn;
    uint8_t b = 0x5A;
    ASSERT_TRUE(rig.comm.ClockInByte(b));
    EXPECT_EQ(b, c.expected);
    int pulses = 0;
    for (const auto& event : rig.line->events) pulses += event.kind == Kind::BreakOn;
    EXPECT_EQ(pulses, 8);
  }
}

TEST(ClockInByte, ReceivesWhatTheFarEndPresents) {
  ClockedRig rig;
  const uint8_t bytes[] = {0xC4, 0x00, 0x80, 0x01};
  rig.line->Send(bytes, sizeof bytes);
  for (const uint8_t expected : bytes) {
    uint8_t b = 0;
    ASSERT_TRUE(rig.comm.ClockInByte(b));
    EXPECT_EQ(b, expected);
  }
}

TEST(ClockedTransfer, GivesUpAfterFiveSecondsWithoutDsrAndTouchesNoLine) {
  // The second start puts a wrap of the 32-bit tick counter inside the wait,
  // which must not end it early.
  for (const uint32_t firstTick : {0x10000u, 0xFFFFFFFFu - 2000u}) {
    SCOPED_TRACE(firstTick);
    ClockedRig rig(firstTick);
    rig.line->dsrNever = true;
    rig.line->events.clear();

    uint32_t start = rig.clock.TickCount();
    EXPECT_FALSE(rig.comm.ClockOutByte(0x00));
    EXPECT_GE(rig.ElapsedMs(start), 5000u);
    EXPECT_LT(rig.ElapsedMs(start), 5010u);

    start = rig.clock.TickCount();
    uint8_t b = 0x77;
    EXPECT_FALSE(rig.comm.ClockInByte(b));
    EXPECT_EQ(b, 0x77);
    EXPECT_GE(rig.ElapsedMs(start), 5000u);
    EXPECT_LT(rig.ElapsedMs(start), 5010u);

    EXPECT_TRUE(rig.line->events.empty());
    EXPECT_EQ(rig.clock.SleptMilliseconds(), 0u) << "the DSR wait polls without pausing";
  }
}
