// Binary packets: checksums, the handshake in both directions, the status
// and error-number fetch, and the re-mount on error 9. Every packet the far
// end expects or sends is written out byte by byte, its checksum worked by
// hand beside it (0xFF minus the 8-bit sum of the bytes it covers).
#include <gtest/gtest.h>

#include "support/comm_rig.h"
#include "support/scripted_peer.h"
#include "support/transport_name.h"

using namespace zel;
using namespace zel::comm;
using namespace zel::model;
using zel::testing::CommRig;
using zel::testing::RtsFrames;
using zel::testing::ScriptedBytesPeer;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

struct PacketRig : CommRig {
  explicit PacketRig(bool clocked = false) : CommRig(std::make_shared<ScriptedBytesPeer>(), clocked) {
    EXPECT_TRUE(Open());
  }
  ScriptedBytesPeer& Peer() { return static_cast<ScriptedBytesPeer&>(*peer); }
};

// BinWrite of two bytes to file 1: 0x87+0x01+0x00+0x02+0xAA+0x55 = 0x189,
// low byte 0x89, and 0xFF - 0x89 = 0x76.
const Bytes kWrite = {0x87, 0x01, 0x00, 0x02, 0xAA, 0x55};
const Bytes kWritePacket = {0x87, 0x01, 0x00, 0x02, 0xAA, 0x55, 0x76};
const Bytes kGetErrorPacket = {0x8F, 0x70};  // 0xFF - 0x8F = 0x70
const Bytes kMountPacket = {0x82, 0x7D};     // 0xFF - 0x82 = 0x7D
// The unit's one-byte error packets: the number, then 0xFF minus it.
const Bytes kError2 = {0x02, 0xFD};
const Bytes kError9 = {0x09, 0xF6};
const Bytes kError255 = {0xFF, 0x00};
const Bytes kError0 = {0x00, 0xFF};
const Bytes kAck = {'p'};
const Bytes kDone = {'p', 'p'};     // packet accepted, command done
const Bytes kFailed = {'p', 'e'};   // packet accepted, command failed

int Send(TComm& comm, const Bytes& payload) { return comm.SendPacket(payload.data(), static_cast<int>(payload.size())); }
int Command(TComm& comm, const Bytes& payload, bool release = true) {
  return comm.PacketCommand(payload.data(), static_cast<int>(payload.size()), release);
}

}  // namespace

TEST(PacketChecksum, IsTheComplementOfTheEightBitSum) {
  struct Case {
    Bytes payload;
    uint8_t checksum;
    const char* arithmetic;
  } cases[] = {
      {{0x8F}, 0x70, "0xFF - 0x8F"},
      {{0x85, 0x01}, 0x79, "0xFF - 0x86"},
      {{0x82}, 0x7D, "0xFF - 0x82"},
      {{0x80, 0x80}, 0xFF, "the sum 0x100 is 0x00 in 8 bits"},
      {{}, 0xFF, "nothing adds up to 0x00"},
      {{0x84, 0x02, 0x08, 'T', 'E', 'S', 'T', '.', 'B', 'I', 'N'}, 0x2A, "sum 0x2D5, 0xFF - 0xD5"},
      {{0x84, 0x01, 0x08, 'T', 'E', 'S', 'T', '.', 'B', 'I', 'N'}, 0x2B, "sum 0x2D4, 0xFF - 0xD4"},
      {kWrite, 0x76, "sum 0x189, 0xFF - 0x89"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arithmetic);
    EXPECT_EQ(PacketChecksum(c.payload.data(), static_cast<int>(c.payload.size())), c.checksum);
  }
}

TEST(SendPacket, TriesThreeTimesOnQAndOnceOnR) {
  struct Case {
    Bytes answers;  // the far end's answer to each transmission
    bool result;
  } cases[] = {{{'q', 'q', 'q'}, false}, {{'r'}, false}, {{'q', 'p'}, true}, {{'q', 'x', 'p'}, true}, {{'p'}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.answers));
    PacketRig rig;
    for (const uint8_t answer : c.answers) rig.Peer().Expect(kWritePacket, {answer});
    EXPECT_EQ(Send(rig.comm, kWrite), c.result);
  }
}

TEST(SendPacket, FailsAtOnceWhenNoHandshakeComes) {
  PacketRig rig;
  rig.Peer().Expect(kWritePacket, {});
  const uint32_t start = rig.clock.TickCount();
  EXPECT_FALSE(Send(rig.comm, kWrite));
  EXPECT_GE(rig.ElapsedMs(start), 5000u);
  EXPECT_LE(rig.ElapsedMs(start), 6100u);
}

TEST(ReceivePacket, AnswersQForBadTriesPForAGoodOneAndRForTheThirdBadOne) {
  const Bytes good = {0x07, 0xF8};  // 0xFF - 0x07
  const Bytes bad = {0x07, 0x00};
  struct Case {
    std::vector<Bytes> packets;
    bool result;
    Bytes handshakes;  // the PC's answer to each
  } cases[] = {{{good}, true, {'p'}},
               {{bad, good}, true, {'q', 'p'}},
               {{bad, bad, good}, true, {'q', 'q', 'p'}},
               {{bad, bad, bad}, false, {'q', 'q', 'r'}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.packets.size());
    PacketRig rig;
    rig.Peer().SendNow(*rig.line, c.packets[0]);
    for (size_t i = 0; i < c.handshakes.size(); ++i) {
      rig.Peer().Expect({c.handshakes[i]}, i + 1 < c.packets.size() ? c.packets[i + 1] : Bytes{});
    }
    uint8_t value = 0;
    EXPECT_EQ(rig.comm.ReceivePacket(&value, 1), c.result);
    if (c.result) {
      EXPECT_EQ(value, 0x07);
    }
  }
}

TEST(ReceiveSizedPacket, ReturnsTheLengthAndDataOfAGoodPacket) {
  // Data byte i is i mod 256. The checksum covers the length bytes too:
  //   0 bytes:   0x00 + 0x00                            -> 0xFF
  //   1 byte:    0x00 + 0x01 + 0x00                     -> 0xFE
  //   511 bytes: 0x01 + 0xFF + (0 + ... + 510 = 0x1FD01) -> sum 0x01, 0xFE
  //   512 bytes: 0x02 + 0x00 + (0 + ... + 511 = 0x1FF00) -> sum 0x02, 0xFD
  struct Case {
    int length;
    uint8_t checksum;
  } cases[] = {{0, 0xFF}, {1, 0xFE}, {511, 0xFE}, {512, 0xFD}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    PacketRig rig;
    Bytes packet = {static_cast<uint8_t>(c.length >> 8), static_cast<uint8_t>(c.length & 0xFF)};
    for (int i = 0; i < c.length; ++i) packet.push_back(static_cast<uint8_t>(i));
    packet.push_back(c.checksum);
    rig.Peer().SendNow(*rig.line, packet);
    rig.Peer().Expect(kAck, {});
    Block buffer{};
    EXPECT_EQ(rig.comm.ReceiveSizedPacket(buffer), c.length);
    for (int i = 0; i < c.length; ++i) ASSERT_EQ(buffer[size_t(i)], uint8_t(i)) << i;
  }
}

TEST(ReceiveSizedPacket, RetriesABadChecksumAndGivesUpOnTheThird) {
  PacketRig rig;
  const Bytes bad = {0x00, 0x02, 0x11, 0x22, 0x00};  // the right checksum is 0xCA
  rig.Peer().SendNow(*rig.line, bad);
  rig.Peer().Expect({'q'}, bad);
  rig.Peer().Expect({'q'}, bad);
  rig.Peer().Expect({'r'}, {});
  Block buffer{};
  EXPECT_EQ(rig.comm.ReceiveSizedPacket(buffer), -1);
}

TEST(ReceiveSizedPacket, AnOversizedPacketIsTakenInAndGivenUpWithoutOverrunningTheBuffer) {
  // 600 data bytes announced (0x0258) and sent: more than the 512-byte buffer holds.
  PacketRig rig;
  Bytes packet = {0x02, 0x58};
  packet.insert(packet.end(), 600, 0xEE);
  packet.push_back(0x00);
  rig.Peer().SendNow(*rig.line, packet);
  rig.Peer().Expect({'r'}, {});
  struct Guarded {
    Block buffer{};
    std::array<uint8_t, 64> after{};
  } guarded;
  EXPECT_EQ(rig.comm.ReceiveSizedPacket(guarded.buffer), -1);
  for (const uint8_t byte : guarded.after) ASSERT_EQ(byte, 0);
  EXPECT_EQ(rig.line->PendingOutput(), 0u) << "everything announced was taken in";
}

TEST(PacketCommand, StatusPIsSuccess) {
  PacketRig rig;
  rig.Peer().Expect(kWritePacket, kDone);
  EXPECT_EQ(Command(rig.comm, kWrite), 0);
}

TEST(PacketCommand, FetchesTheErrorNumberWhenTheStatusIsNotP) {
  struct Case {
    const char* name;
    Bytes fetch;    // the far end's answer to BinGetError (handshake, status, packet)
    Bytes pcAfter;  // what the PC then sends (its handshake for the error packet)
    int result;
  } cases[] = {
      {"error 2", Concat({kDone, kError2}), kAck, 2},
      {"error 255", Concat({kDone, kError255}), kAck, 255},
      // The unit did not confirm the command: 0 must not pass for success.
      {"error number 0", Concat({kDone, kError0}), kAck, -1},
      {"fetch refused", {'r'}, {}, -1},
      {"fetch status not p", kFailed, {}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PacketRig rig;
    rig.Peer().Expect(kWritePacket, kFailed);
    rig.Peer().Expect(kGetErrorPacket, c.fetch);
    if (!c.pcAfter.empty()) rig.Peer().Expect(c.pcAfter, {});
    EXPECT_EQ(Command(rig.comm, kWrite), c.result);
  }
}

TEST(PacketCommand, ANoStatusAtAllIsAFailureIndication) {
  PacketRig rig;
  rig.Peer().Expect(kWritePacket, kAck);  // accepted, then silence
  rig.Peer().Expect(kGetErrorPacket, {});
  EXPECT_EQ(Command(rig.comm, kWrite), -1);
}

TEST(PacketCommand, AnUndeliveredPacketIsMinusOne) {
  PacketRig rig;
  rig.Peer().Expect(kWritePacket, {'r'});
  EXPECT_EQ(Command(rig.comm, kWrite), -1);
}

class PacketRemount : public ::testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(Transport, PacketRemount, ::testing::Bool(), zel::testing::TransportName);

TEST_P(PacketRemount, OnError9RemountsOnceAndRepeatsOnce) {
  using Step = std::pair<Bytes, Bytes>;  // what the PC sends, what the far end answers
  const Step command9 = {kWritePacket, kFailed};
  const Step fetch9 = {kGetErrorPacket, Concat({kDone, kError9})};
  const Step handshake = {kAck, {}};
  struct Case {
    const char* name;
    std::vector<Step> script;
    int result;
    int frames;   // RTS frames in clocked mode: one per packet the PC starts
    bool rtsLow;  // at the end, in clocked mode
  } cases[] = {
      // Four packets out (the command, BinGetError, BinMount, the command again), one in.
      {"remount and repeat pass", {command9, fetch9, handshake, {kMountPacket, kDone}, {kWritePacket, kDone}}, 0, 4,
       true},
      {"the mount fails: 9, no repeat",
       {command9, fetch9, handshake, {kMountPacket, kFailed}, {kGetErrorPacket, Concat({kDone, kError2})}, handshake},
       9, 4, true},
      // A packet that is not delivered ends the command at once, RTS still high.
      {"the repeat is not delivered: 9", {command9, fetch9, handshake, {kMountPacket, kDone}, {kWritePacket, {'r'}}},
       9, 4, false},
      {"the repeat fails with 2: 2",
       {command9, fetch9, handshake, {kMountPacket, kDone}, {kWritePacket, kFailed},
        {kGetErrorPacket, Concat({kDone, kError2})}, handshake},
       2, 5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PacketRig rig(GetParam());
    rig.line->recordEvents = true;
    for (const Step& step : c.script) rig.Peer().Expect(step.first, step.second);
    EXPECT_EQ(Command(rig.comm, kWrite), c.result);
    if (GetParam()) {
      EXPECT_EQ(RtsFrames(*rig.line), c.frames);
      EXPECT_EQ(rig.line->Rts(), !c.rtsLow);
    }
  }
}

TEST(PacketCommand, InClockedModeReleaseDecidesRtsAfterTheStatus) {
  for (const bool release : {true, false}) {
    SCOPED_TRACE(release);
    PacketRig rig(true);
    rig.Peer().Expect(kWritePacket, kDone);
    EXPECT_EQ(Command(rig.comm, kWrite, release), 0);
    EXPECT_EQ(rig.line->Rts(), !release);
  }
}

TEST(PacketCommand, InClockedModeTheErrorFetchIsItsOwnRtsFrameAndEndsWithRtsLow) {
  // Without release the command leaves RTS to its caller, so only the fetch
  // itself can lower it after a failed command.
  for (const bool release : {true, false}) {
    SCOPED_TRACE(release);
    PacketRig rig(true);
    rig.line->recordEvents = true;
    rig.Peer().Expect(kWritePacket, kFailed);
    rig.Peer().Expect(kGetErrorPacket, Concat({kDone, kError2}));
    rig.Peer().Expect(kAck, {});
    EXPECT_EQ(Command(rig.comm, kWrite, release), 2);
    EXPECT_EQ(RtsFrames(*rig.line), 2);
    EXPECT_FALSE(rig.line->Rts());
  }
}

TEST(EnterBinaryMode, PortModeSendsABreakOfATenthOfASecondThenBin) {
  PacketRig rig;
  rig.line->recordEvents = true;
  rig.Peer().Expect({'B', 'I', 'N', '\r'}, {});
  rig.comm.EnterBinaryMode();
  ASSERT_EQ(rig.line->events.size(), 2u);
  EXPECT_EQ(rig.line->events[0].kind, sim::LineEvent::Kind::BreakOn);
  EXPECT_EQ(rig.line->events[1].kind, sim::LineEvent::Kind::BreakOff);
  EXPECT_GE(rig.line->events[1].micros - rig.line->events[0].micros, 100000u);
}

TEST(EnterBinaryMode, ClockedModeSendsBinInsideOneRtsFrame) {
  PacketRig rig(true);
  rig.line->recordEvents = true;
  rig.Peer().Expect({'B', 'I', 'N', '\r'}, {});
  rig.comm.EnterBinaryMode();
  EXPECT_EQ(RtsFrames(*rig.line), 1);
  EXPECT_FALSE(rig.line->Rts());
  EXPECT_EQ(rig.clock.SleptMilliseconds(), 0u);
}
