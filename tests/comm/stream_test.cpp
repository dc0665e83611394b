// Byte stream operations: time limits, what ends them, and the
// closed-port checks, in both transports on the virtual clock.
#include <gtest/gtest.h>

#include <functional>

#include "comm/abort_flag.h"
#include "support/comm_rig.h"
#include "support/forwarding_device.h"
#include "support/scripted_peer.h"
#include "support/transport_name.h"

using namespace zel;
using namespace zel::comm;
using namespace zel::model;
using zel::testing::CommRig;
using zel::testing::SilentPeer;

namespace {

struct StreamRig : CommRig {
  explicit StreamRig(bool clocked) : CommRig(std::make_shared<SilentPeer>(), clocked) {
    EXPECT_TRUE(Open());
    if (clocked) comm.RtsOn();
  }
  const std::vector<uint8_t>& Received() { return static_cast<SilentPeer&>(*peer).bytes; }
};

class Streams : public ::testing::TestWithParam<bool> {};


}  // namespace

INSTANTIATE_TEST_SUITE_P(Transport, Streams, ::testing::Bool(), zel::testing::TransportName);

TEST_P(Streams, ReceiveLineEndsAtTheCarriageReturnAndKeepsTheLineFeedForTheNextLine) {
  StreamRig rig(GetParam());
  rig.line->Send("OK\r\nNEXT\r");
  std::string line = "stale";
  ASSERT_TRUE(rig.comm.ReceiveLine(line));
  EXPECT_EQ(line, "OK");
  ASSERT_TRUE(rig.comm.ReceiveLine(line));
  EXPECT_EQ(line, "\nNEXT");
}

TEST_P(Streams, ReceiveLineGivesUpAfterTheReplyTimeoutWithWhatArrived) {
  StreamRig rig(GetParam());
  rig.comm.ReplyTimeout = 3000;
  rig.line->Send("PART");
  rig.line->SetListening(false);  // clocked: nothing more to give
  std::string line;
  const uint32_t start = rig.clock.TickCount();
  EXPECT_FALSE(rig.comm.ReceiveLine(line));
  EXPECT_EQ(line, "PART");
  EXPECT_GE(rig.ElapsedMs(start), 3000u);
  // At most one further attempt past the limit: a read time-out (port) or
  // a DSR wait (clocked).
  EXPECT_LE(rig.ElapsedMs(start), GetParam() ? 8010u : 4000u);
}

TEST(ReceiveLine, WithSilenceOverrunsTheLimitByAtMostOneAttempt) {
  struct Case {
    bool clocked;
    uint32_t attemptMs;  // one read time-out, or one DSR wait
  } cases[] = {{false, 1000}, {true, 5000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clocked);
    StreamRig rig(c.clocked);
    rig.line->dsrNever = true;  // in clocked mode the unit never raises DSR
    std::string line = "stale";
    const uint32_t start = rig.clock.TickCount();
    EXPECT_FALSE(rig.comm.ReceiveLine(line));
    EXPECT_EQ(line, "");
    EXPECT_GE(rig.ElapsedMs(start), rig.comm.ReplyTimeout);
    EXPECT_LE(rig.ElapsedMs(start), rig.comm.ReplyTimeout + c.attemptMs + 10);
    if (c.clocked) {
      // One DSR wait of the whole 5000 ms, reading DSR about a thousand
      // times a second (a reading takes 100 us here), not without end.
      EXPECT_GE(rig.line->modemReads, 4000u);
      EXPECT_LE(rig.line->modemReads, 5100u);
    }
  }
}

TEST(ReceiveBlock, InPortModeCollectsBytesOverSeveralReadsWithinFiveSeconds) {
  StreamRig rig(false);
  rig.line->Send("abc");
  rig.line->Send("def", 1500 * 1000);
  rig.line->Send("gh", 4000 * 1000);
  uint8_t buffer[8] = {};
  ASSERT_TRUE(rig.comm.ReceiveBlock(buffer, 8));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 8), "abcdefgh");
}

TEST_P(Streams, ReceiveBlockFailsAfterFiveSecondsWhenOnlyPartArrives) {
  StreamRig rig(GetParam());
  rig.line->Send("abc");
  uint8_t buffer[8] = {};
  const uint32_t start = rig.clock.TickCount();
  // Clocked: after the three bytes the unit keeps DSR low.
  rig.line->SetListening(false);
  EXPECT_FALSE(rig.comm.ReceiveBlock(buffer, 8));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 3), "abc");
  EXPECT_GE(rig.ElapsedMs(start), 5000u);
  EXPECT_LE(rig.ElapsedMs(start), 10010u);
}

TEST_P(Streams, ZeroCountsSucceedWithoutTouchingTheLine) {
  StreamRig rig(GetParam());
  rig.line->Send("x");
  rig.line->recordEvents = true;
  rig.line->modemReads = 0;
  uint8_t byte = 0x42;
  EXPECT_TRUE(rig.comm.SendBlock(&byte, 0));
  EXPECT_TRUE(rig.comm.ReceiveBlock(&byte, 0));
  EXPECT_TRUE(rig.comm.ReceiveCounted(&byte, 0));
  EXPECT_TRUE(rig.comm.SendText(""));
  EXPECT_EQ(byte, 0x42);
  EXPECT_TRUE(rig.line->events.empty());
  EXPECT_EQ(rig.line->modemReads, 0u);
  EXPECT_TRUE(rig.Received().empty());
  EXPECT_EQ(rig.line->PendingOutput(), 1u);
}

TEST_P(Streams, SendBlockAndSendTextDeliverEveryByte) {
  StreamRig rig(GetParam());
  const uint8_t block[] = {0x00, 0x03, 0xFF, 0x0D};
  ASSERT_TRUE(rig.comm.SendBlock(block, 4));
  ASSERT_TRUE(rig.comm.SendText("BIN\r"));
  const std::vector<uint8_t> expected{0x00, 0x03, 0xFF, 0x0D, 'B', 'I', 'N', '\r'};
  EXPECT_EQ(rig.Received(), expected);
}

namespace {

// The simulated line behind a port whose writes time out with nothing
// written every other call, as a port held up by its far end does.
class HesitantDevice final : public zel::testing::ForwardingDevice {
 public:
  using ForwardingDevice::ForwardingDevice;
  bool Write(const uint8_t* data, uint32_t count, uint32_t& written) override {
    written = 0;
    if (++writes % 2 == 1) return true;
    return ForwardingDevice::Write(data, count, written);
  }
  int writes = 0;
};

}  // namespace

TEST(SendText, InPortModeOffersAByteThePortDidNotTakeAgain) {
  StreamRig rig(false);
  HesitantDevice* device = nullptr;
  {
    auto hesitant = std::make_unique<HesitantDevice>(std::move(rig.comm.PortHandle));
    device = hesitant.get();
    rig.comm.PortHandle = std::move(hesitant);
  }
  ASSERT_TRUE(rig.comm.SendText("BIN\r"));
  EXPECT_EQ(rig.Received(), (std::vector<uint8_t>{'B', 'I', 'N', '\r'}));
  EXPECT_EQ(device->writes, 8) << "one write call a byte, each byte twice";
}

TEST_P(Streams, ReceiveCountedStoresExactlyTheCount) {
  StreamRig rig(GetParam());
  rig.line->Send("12345678");
  uint8_t buffer[8] = {};
  ASSERT_TRUE(rig.comm.ReceiveCounted(buffer, 5));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 5), "12345");
  EXPECT_EQ(buffer[5], 0);
}

TEST_P(Streams, OperationsThatCheckThePortFailOnAClosedOne) {
  StreamRig rig(GetParam());
  rig.comm.ClosePort();
  std::string line = "untouched";
  uint8_t byte = 0;
  EXPECT_FALSE(rig.comm.SendText("X"));
  EXPECT_FALSE(rig.comm.SendBytes(&byte, 1));
  EXPECT_FALSE(rig.comm.ReceiveLine(line));
  EXPECT_EQ(line, "untouched");
  EXPECT_FALSE(rig.comm.ReceiveCounted(&byte, 1));
}

TEST(SendText, InClockedModeCountsEveryByteAsSentWhenDsrNeverRises) {
  StreamRig rig(true);
  rig.line->dsrNever = true;
  const uint32_t start = rig.clock.TickCount();
  EXPECT_TRUE(rig.comm.SendText("ABC"));
  EXPECT_GE(rig.ElapsedMs(start), 3 * 5000u);
  EXPECT_LT(rig.ElapsedMs(start), 3 * 5000u + 50);
  // DSR read before every byte, all along each wait, at a bounded rate.
  EXPECT_GE(rig.line->modemReads, 3 * 4000u);
  EXPECT_LE(rig.line->modemReads, 3 * 5100u);
}

TEST(SendBlock, InClockedModeOneDsrTimeOutEndsTheBlock) {
  StreamRig rig(true);
  rig.line->dsrNever = true;
  const uint8_t block[] = {1, 2, 3};
  const uint32_t start = rig.clock.TickCount();
  EXPECT_FALSE(rig.comm.SendBlock(block, 3));
  EXPECT_GE(rig.ElapsedMs(start), 5000u);
  EXPECT_LT(rig.ElapsedMs(start), 5050u);
}

TEST(PortCalls, AFailingReadOrWriteCallFailsTheOperationAtOnce) {
  StreamRig rig(false);
  rig.line->failReads = true;
  rig.line->failWrites = true;
  std::string line;
  uint8_t buffer[4] = {};
  const uint32_t start = rig.clock.TickCount();
  EXPECT_FALSE(rig.comm.ReceiveLine(line));
  EXPECT_FALSE(rig.comm.ReceiveBlock(buffer, 4));
  EXPECT_FALSE(rig.comm.ReceiveCounted(buffer, 4));
  EXPECT_FALSE(rig.comm.SendBlock(buffer, 4));
  EXPECT_FALSE(rig.comm.SendText("X"));
  EXPECT_LT(rig.ElapsedMs(start), 10u);
}

TEST(SendText, PausesOneMillisecondAfterEveryTenThousandAttempts) {
  StreamRig rig(false);
  ASSERT_TRUE(rig.comm.SendText(std::string(20000, 'x')));
  EXPECT_EQ(rig.clock.SleptMilliseconds(), 2u);
  EXPECT_EQ(rig.Received().size(), 20000u);
}

TEST_P(Streams, AReplyLineIsKeptUpToItsLimitAndTheRestOfItDropped) {
  // A unit flooding the line without ending it cannot fill the memory; a
  // line that does end comes back cut.
  struct Case {
    const char* name;
    std::string sent;
    bool ended;
  } cases[] = {{"ended", std::string(3000, 'x') + "\rNEXT\r", true}, {"never ended", std::string(3000, 'y'), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamRig rig(GetParam());
    rig.comm.ReplyTimeout = 600000;  // the whole flood arrives within the limit
    rig.line->Send(c.sent);
    rig.line->SetListening(false);  // clocked: nothing more to give afterwards
    std::string line;
    EXPECT_EQ(rig.comm.ReceiveLine(line), c.ended);
    EXPECT_EQ(line, std::string(kMaxReplyLineBytes, c.sent[0]));
    if (c.ended) {
      ASSERT_TRUE(rig.comm.ReceiveLine(line));
      EXPECT_EQ(line, "NEXT");
    }
  }
}

TEST_P(Streams, APortThatFailsEndsEveryOperationAtOnce) {
  // A pulled cable: unlike a silent unit, no wait can help, in either
  // transport (in clocked mode the DSR wait would otherwise run out byte
  // by byte).
  StreamRig rig(GetParam());
  rig.line->pulled = true;
  std::string line;
  uint8_t buffer[4] = {1, 2, 3, 4};
  const uint32_t start = rig.clock.TickCount();
  EXPECT_FALSE(rig.comm.ReceiveLine(line));
  EXPECT_FALSE(rig.comm.ReceiveBlock(buffer, 4));
  EXPECT_FALSE(rig.comm.ReceiveCounted(buffer, 4));
  EXPECT_FALSE(rig.comm.SendBlock(buffer, 4));
  EXPECT_FALSE(rig.comm.SendText("MOUNT\r"));
  EXPECT_FALSE(rig.comm.ClockOutByte(0x41));
  EXPECT_LT(rig.ElapsedMs(start), 10u);
}

TEST(SendText, InClockedModeAnAbortEndsTheSendingAtTheNextByteWhoseDsrWaitRunsOut) {
  // Without DSR every byte waits five seconds; a block of text would hold
  // the operator's abort for the best part of an hour.
  StreamRig rig(true);
  rig.line->dsrNever = true;
  AbortRequested.store(true);
  const uint32_t start = rig.clock.TickCount();
  EXPECT_FALSE(rig.comm.SendText(std::string(513, 'x')));
  AbortRequested.store(false);
  EXPECT_GE(rig.ElapsedMs(start), 5000u);
  EXPECT_LT(rig.ElapsedMs(start), 5050u);
}

TEST(SendText, InClockedModeTheSendingEndsOnlyForTheRunsOwnAbortFlag) {
  // Runs side by side each poll their own flag: another run's abort (here
  // the shared flag) must not cut this run's text short, nor go unheard
  // when it is this run's own.
  struct Case {
    const char* name;
    bool own;
    bool shared;
    bool sent;
    uint32_t atLeastMs;
    uint32_t belowMs;
  };
  const Case cases[] = {
      {"its own flag: ends at the first byte whose DSR wait runs out", true, false, false, 5000, 5050},
      {"only the shared flag: every byte waits out DSR and counts as sent", false, true, true, 15000, 15150},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::VirtualClock clock(0x10000);
    auto line = std::make_shared<sim::SimLine>(clock, std::make_shared<SilentPeer>());
    line->dsrNever = true;
    zel::testing::LineOpener opener(line);
    zel::testing::RecordingBeeper beeper;
    platform::InlineUiThread uiThread;
    zel::testing::RecordingWindow window;
    std::atomic<bool> own{c.own};
    TComm comm(CommServices{opener, clock, beeper, uiThread, window, own}, RunChoice{"sim", true});
    comm.ClockedMode = true;
    ASSERT_TRUE(comm.OpenPort("sim"));
    comm.RtsOn();
    AbortRequested.store(c.shared);
    const uint32_t start = clock.TickCount();
    EXPECT_EQ(comm.SendText("abc"), c.sent);
    AbortRequested.store(false);
    EXPECT_GE(clock.TickCount() - start, c.atLeastMs);
    EXPECT_LT(clock.TickCount() - start, c.belowMs);
  }
}

namespace {

// A port whose reads bring nothing and take no time, counting them: only
// the link's own pauses move the clock.
class EmptyReadsDevice final : public zel::testing::ForwardingDevice {
 public:
  using ForwardingDevice::ForwardingDevice;
  bool Read(uint8_t*, uint32_t, uint32_t& got) override {
    got = 0;
    ++reads;
    return true;
  }
  uint64_t reads = 0;
};

}  // namespace

TEST(Receiving, PausesOneMillisecondAfterEachThousandReadsThatBroughtNothing) {
  // A block pauses after 1001 fruitless reads, a reply line or counted
  // bytes after 1000; the pauses are all the time that passes here.
  struct Case {
    const char* name;
    std::function<bool(TComm&)> operation;
    uint64_t limitMs;
    uint64_t readsPerPause;
  } cases[] = {
      {"a block",
       [](TComm& comm) {
         uint8_t block[4] = {};
         return comm.ReceiveBlock(block, 4);
       },
       5000, 1001},
      {"a reply line",
       [](TComm& comm) {
         std::string line;
         return comm.ReceiveLine(line);
       },
       20, 1000},
      {"counted bytes",
       [](TComm& comm) {
         uint8_t bytes[4] = {};
         return comm.ReceiveCounted(bytes, 4);
       },
       20, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamRig rig(false);
    rig.comm.ReplyTimeout = 20;
    auto empty = std::make_unique<EmptyReadsDevice>(std::move(rig.comm.PortHandle));
    EmptyReadsDevice& device = *empty;
    rig.comm.PortHandle = std::move(empty);
    const uint64_t sleptBefore = rig.clock.SleptMilliseconds();
    EXPECT_FALSE(c.operation(rig.comm));
    EXPECT_EQ(rig.clock.SleptMilliseconds() - sleptBefore, c.limitMs);
    EXPECT_GE(device.reads, c.limitMs * c.readsPerPause);
    EXPECT_LE(device.reads, c.limitMs * c.readsPerPause + 1);
  }
}
