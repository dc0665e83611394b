// One byte each way over the control lines, on the virtual clock.
#include <gtest/gtest.h>

#include "support/comm_rig.h"
#include "support/scripted_peer.h"

using namespace zel;
using namespace zel::comm;
using namespace zel::model;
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
    // DSR is read all along, about a thousand times a second once the wait
    // has gone on for a while (here every reading takes 100 us).
    EXPECT_GE(rig.line->modemReads, 2 * 4000u);
    EXPECT_LE(rig.line->modemReads, 2 * 5100u);
  }
}

namespace {

// The wait for DSR on a line whose calls take a microsecond, about what a
// modem-status call takes on a real port.
struct QuickLineRig : CommRig {
  QuickLineRig() : CommRig(std::make_shared<SilentPeer>(), true, {}, 0x10000, sim::LineCosts{1, 521}) {
    EXPECT_TRUE(Open());
    comm.RtsOn();
    line->recordEvents = true;
    line->events.clear();
    line->modemReads = 0;
  }
  // Microseconds from the call until ClockInByte sets its first break, for
  // a byte that becomes due `dueMicros` after the call: DSR rises then.
  uint64_t SeenAfter(uint64_t dueMicros) {
    const uint64_t start = clock.NowMicros();
    const uint8_t sent = 0x5A;
    line->Send(&sent, 1, dueMicros);
    uint8_t b = 0;
    EXPECT_TRUE(comm.ClockInByte(b));
    EXPECT_EQ(b, sent);
    for (const sim::LineEvent& event : line->events) {
      if (event.kind == Kind::BreakOn) return event.micros - start;
    }
    return UINT64_MAX;
  }
};

}  // namespace

TEST(DsrWait, ADsrThatRisesWithinMicrosecondsIsSeenWithinMicrosecondsWithoutAPause) {
  for (const uint64_t due : {0u, 10u, 40u}) {
    SCOPED_TRACE(due);
    QuickLineRig rig;
    const uint64_t seen = rig.SeenAfter(due);
    // The reading that finds DSR up and the break call after it.
    EXPECT_GE(seen, due);
    EXPECT_LE(seen, due + 3);
    EXPECT_EQ(rig.clock.ShortPauses(), 0u);
    EXPECT_GE(rig.line->modemReads, due) << "read back to back";
  }
}

TEST(DsrWait, ALaterDsrIsSeenNoLaterThanItTookAgainAndAtMostAMillisecondLate) {
  for (const uint64_t due : {200u, 3000u, 4000000u}) {
    SCOPED_TRACE(due);
    QuickLineRig rig;
    const uint64_t seen = rig.SeenAfter(due);
    EXPECT_GE(seen, due);
    EXPECT_LE(seen, due + std::min<uint64_t>(due, 1000) + 10);
    EXPECT_GT(rig.clock.ShortPauses(), 0u);
  }
}

TEST(DsrWait, AfterTheFirstShortWhileDsrIsReadAboutAThousandTimesASecondUpToTheLimit) {
  // How many readings a wait takes, by how long DSR stays low: the first
  // 50 us back to back, then pauses growing to a millisecond.
  struct Case {
    uint64_t lowMicros;
    uint64_t fewest;
    uint64_t most;
  } cases[] = {{40, 40, 41}, {1000000, 950, 1070}, {4000000, 3950, 4070}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lowMicros);
    QuickLineRig rig;
    rig.SeenAfter(c.lowMicros);
    const uint64_t dsrReadings = rig.line->modemReads - 8;  // the byte itself reads CTS eight times
    EXPECT_GE(dsrReadings, c.fewest);
    EXPECT_LE(dsrReadings, c.most);
  }
  // A unit that never raises DSR: still 5000 ms, DSR read to the end.
  QuickLineRig rig;
  rig.line->dsrNever = true;
  const uint32_t start = rig.clock.TickCount();
  uint8_t b = 0;
  EXPECT_FALSE(rig.comm.ClockInByte(b));
  EXPECT_GE(rig.ElapsedMs(start), 5000u);
  EXPECT_LE(rig.ElapsedMs(start), 5002u);
  EXPECT_GE(rig.line->modemReads, 4950u);
  EXPECT_LE(rig.line->modemReads, 5070u);
  EXPECT_EQ(rig.clock.SleptMilliseconds(), 0u) << "pauses of a millisecond at most";
}
