// Binary packets: checksums, the handshake in both directions, the status
// and error-number fetch, and the re-mount on error 9.
#include <gtest/gtest.h>

#include "comm/packet_codes.h"
#include "support/comm_rig.h"
#include "support/scripted_peer.h"

using namespace zel;
using zel::testing::CommRig;
using zel::testing::ScriptedBytesPeer;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes WithChecksum(Bytes payload) {
  payload.push_back(PacketChecksum(payload.data(), static_cast<int>(payload.size())));
  return payload;
}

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

const Bytes kWrite = {0x87, 0x01, 0x00, 0x02, 0xAA, 0x55};
const Bytes kGetError = {0x8F, 0x70};
const Bytes kMount = {0x82, 0x7D};
const Bytes kAck = {'p'};

}  // namespace

TEST(PacketChecksum, IsTheComplementOfTheEightBitSum) {
  // Worked values from the protocol's description of its checksum.
  struct Case {
    Bytes payload;
    uint8_t checksum;
  } cases[] = {{{0x8F}, 0x70}, {{0x85, 0x01}, 0x79}, {{0x82}, 0x7D}, {{0x80, 0x80}, 0xFF}, {{}, 0xFF},
               {{0x84, 0x02, 0x08, 'T', 'E', 'S', 'T', '.', 'B', 'I', 'N'}, 0x2A},
               {{0x84, 0x01, 0x08, 'T', 'E', 'S', 'T', '.', 'B', 'I', 'N'}, 0x2B}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.payload));
    EXPECT_EQ(PacketChecksum(c.payload.data(), static_cast<int>(c.payload.size())), c.checksum);
  }
}

TEST(SendPacket, TriesThreeTimesOnQAndOnceOnR) {
  struct Case {
    Bytes answers;
    bool result;
    int transmissions;
  } cases[] = {{{'q', 'q', 'q'}, false, 3}, {{'r'}, false, 1}, {{'q', 'p'}, true, 2},
               {{'q', 'x', 'p'}, true, 3}, {{'p'}, true, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.answers));
    PacketRig rig;
    for (const uint8_t answer : c.answers) rig.Peer().Expect(kWrite.size() + 1, {answer});
    EXPECT_EQ(rig.comm.SendPacket(kWrite.data(), static_cast<int>(kWrite.size())), c.result);
    Bytes expected;
    for (int i = 0; i < c.transmissions; ++i) expected = Concat({expected, WithChecksum(kWrite)});
    EXPECT_EQ(rig.Peer().bytes, expected);
  }
}

TEST(SendPacket, FailsAtOnceWhenNoHandshakeComes) {
  PacketRig rig;
  const uint32_t start = rig.clock.TickCount();
  EXPECT_FALSE(rig.comm.SendPacket(kWrite.data(), static_cast<int>(kWrite.size())));
  EXPECT_EQ(rig.Peer().bytes, WithChecksum(kWrite));
  EXPECT_GE(rig.ElapsedMs(start), 5000u);
  EXPECT_LE(rig.ElapsedMs(start), 6100u);
}

TEST(ReceivePacket, AnswersQForBadTriesPForAGoodOneAndRForTheThirdBadOne) {
  const Bytes good = WithChecksum({0x07});
  const Bytes bad = {0x07, 0x00};
  struct Case {
    std::vector<Bytes> packets;
    bool result;
    Bytes handshakes;
  } cases[] = {{{good}, true, {'p'}},
               {{bad, good}, true, {'q', 'p'}},
               {{bad, bad, good}, true, {'q', 'q', 'p'}},
               {{bad, bad, bad}, false, {'q', 'q', 'r'}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.packets.size());
    PacketRig rig;
    rig.Peer().SendNow(*rig.line, c.packets[0]);
    for (size_t i = 1; i < c.packets.size(); ++i) rig.Peer().Expect(1, c.packets[i]);
    uint8_t value = 0;
    EXPECT_EQ(rig.comm.ReceivePacket(&value, 1), c.result);
    if (c.result) {
      EXPECT_EQ(value, 0x07);
    }
    EXPECT_EQ(rig.Peer().bytes, c.handshakes);
  }
}

TEST(ReceiveSizedPacket, ReturnsTheLengthOfAGoodPacket) {
  for (const int length : {0, 1, 511, 512}) {
    SCOPED_TRACE(length);
    PacketRig rig;
    Bytes packet = {static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length & 0xFF)};
    for (int i = 0; i < length; ++i) packet.push_back(static_cast<uint8_t>(i * 31));
    rig.Peer().SendNow(*rig.line, WithChecksum(packet));
    Block buffer{};
    EXPECT_EQ(rig.comm.ReceiveSizedPacket(buffer), length);
    for (int i = 0; i < length; ++i) ASSERT_EQ(buffer[size_t(i)], uint8_t(i * 31));
    EXPECT_EQ(rig.Peer().bytes, Bytes{'p'});
  }
}

TEST(ReceiveSizedPacket, RetriesABadChecksumAndGivesUpOnTheThird) {
  PacketRig rig;
  const Bytes bad = {0x00, 0x02, 0x11, 0x22, 0x00};
  rig.Peer().SendNow(*rig.line, bad);
  rig.Peer().Expect(1, bad);
  rig.Peer().Expect(1, bad);
  Block buffer{};
  EXPECT_EQ(rig.comm.ReceiveSizedPacket(buffer), -1);
  EXPECT_EQ(rig.Peer().bytes, (Bytes{'q', 'q', 'r'}));
}

TEST(ReceiveSizedPacket, AnOversizedPacketIsTakenInAndGivenUpWithoutOverrunningTheBuffer) {
  // 600 data bytes announced and sent: more than the 512-byte buffer holds.
  PacketRig rig;
  Bytes packet = {0x02, 0x58};
  for (int i = 0; i < 600; ++i) packet.push_back(0xEE);
  rig.Peer().SendNow(*rig.line, WithChecksum(packet));
  struct Guarded {
    Block buffer{};
    std::array<uint8_t, 64> after{};
  } guarded;
  EXPECT_EQ(rig.comm.ReceiveSizedPacket(guarded.buffer), -1);
  for (const uint8_t byte : guarded.after) ASSERT_EQ(byte, 0);
  EXPECT_EQ(rig.Peer().bytes, Bytes{'r'});
  EXPECT_EQ(rig.line->PendingOutput(), 0u) << "everything announced was taken in";
}

TEST(PacketCommand, StatusPIsSuccess) {
  PacketRig rig;
  rig.Peer().Expect(kWrite.size() + 1, {'p', 'p'});
  EXPECT_EQ(rig.comm.PacketCommand(kWrite.data(), static_cast<int>(kWrite.size()), true), 0);
  EXPECT_EQ(rig.Peer().bytes, WithChecksum(kWrite));
}

TEST(PacketCommand, FetchesTheErrorNumberWhenTheStatusIsNotP) {
  struct Case {
    const char* name;
    Bytes status;   // what follows the unit's acceptance of the command
    Bytes fetch;    // its answer to BinGetError (handshake, status, packet)
    int result;
  } cases[] = {
      {"error 2", {'e'}, Concat({kAck, kAck, WithChecksum({2})}), 2},
      {"error 255", {'e'}, Concat({kAck, kAck, WithChecksum({255})}), 255},
      // The unit did not confirm the command: 0 must not pass for success.
      {"error number 0", {'e'}, Concat({kAck, kAck, WithChecksum({0})}), -1},
      {"fetch refused", {'e'}, {'r'}, -1},
      {"fetch status not p", {'e'}, {'p', 'e'}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PacketRig rig;
    rig.Peer().Expect(kWrite.size() + 1, Concat({kAck, c.status}));
    rig.Peer().Expect(kGetError.size(), c.fetch);
    EXPECT_EQ(rig.comm.PacketCommand(kWrite.data(), static_cast<int>(kWrite.size()), true), c.result);
  }
}

TEST(PacketCommand, ANoStatusAtAllIsAFailureIndication) {
  PacketRig rig;
  rig.Peer().Expect(kWrite.size() + 1, kAck);  // accepted, then silence
  EXPECT_EQ(rig.comm.PacketCommand(kWrite.data(), static_cast<int>(kWrite.size()), true), -1);
  EXPECT_EQ(rig.Peer().bytes, Concat({WithChecksum(kWrite), kGetError}));
}

TEST(PacketCommand, OnError9RemountsAndRepeatsOnce) {
  PacketRig rig;
  rig.Peer().Expect(kWrite.size() + 1, {'p', 'e'});
  rig.Peer().Expect(kGetError.size(), Concat({kAck, kAck, WithChecksum({9})}));
  rig.Peer().Expect(1, {});                // the PC's 'p' for the error packet
  rig.Peer().Expect(kMount.size(), {'p', 'p'});
  rig.Peer().Expect(kWrite.size() + 1, {'p', 'p'});
  EXPECT_EQ(rig.comm.PacketCommand(kWrite.data(), static_cast<int>(kWrite.size()), true), 0);
  // Four packets out (the command, BinGetError, BinMount, the command again), one in.
  EXPECT_EQ(rig.Peer().bytes, Concat({WithChecksum(kWrite), kGetError, kAck, kMount, WithChecksum(kWrite)}));
  EXPECT_TRUE(rig.Peer().AllStepsDone());
}

TEST(PacketCommand, OnError9WithAFailingMountGives9WithoutRepeating) {
  PacketRig rig;
  rig.Peer().Expect(kWrite.size() + 1, {'p', 'e'});
  rig.Peer().Expect(kGetError.size(), Concat({kAck, kAck, WithChecksum({9})}));
  rig.Peer().Expect(1, {});
  rig.Peer().Expect(kMount.size(), {'p', 'e'});
  rig.Peer().Expect(kGetError.size(), Concat({kAck, kAck, WithChecksum({2})}));
  EXPECT_EQ(rig.comm.PacketCommand(kWrite.data(), static_cast<int>(kWrite.size()), true), 9);
  EXPECT_EQ(rig.Peer().bytes, Concat({WithChecksum(kWrite), kGetError, kAck, kMount, kGetError, kAck}));
}

TEST(PacketCommand, OnError9ARepeatThatFailsAgainGivesItsStatus) {
  PacketRig rig;
  rig.Peer().Expect(kWrite.size() + 1, {'p', 'e'});
  rig.Peer().Expect(kGetError.size(), Concat({kAck, kAck, WithChecksum({9})}));
  rig.Peer().Expect(1, {});
  rig.Peer().Expect(kMount.size(), {'p', 'p'});
  rig.Peer().Expect(kWrite.size() + 1, {'r'});  // the repeat is not delivered
  EXPECT_EQ(rig.comm.PacketCommand(kWrite.data(), static_cast<int>(kWrite.size()), true), 9);
}

TEST(PacketCommand, AnUndeliveredPacketIsMinusOne) {
  PacketRig rig;
  rig.Peer().Expect(kWrite.size() + 1, {'r'});
  EXPECT_EQ(rig.comm.PacketCommand(kWrite.data(), static_cast<int>(kWrite.size()), true), -1);
}

TEST(PacketCommand, InClockedModeReleaseDecidesRtsAfterTheStatus) {
  for (const bool release : {true, false}) {
    SCOPED_TRACE(release);
    PacketRig rig(true);
    rig.Peer().Expect(kWrite.size() + 1, {'p', 'p'});
    EXPECT_EQ(rig.comm.PacketCommand(kWrite.data(), static_cast<int>(kWrite.size()), release), 0);
    EXPECT_EQ(rig.line->Rts(), !release);
    EXPECT_EQ(rig.Peer().bytes, WithChecksum(kWrite));
  }
}

TEST(PacketCommand, InClockedModeTheError9PathWorksOverTheControlLines) {
  PacketRig rig(true);
  rig.Peer().Expect(kWrite.size() + 1, {'p', 'e'});
  rig.Peer().Expect(kGetError.size(), Concat({kAck, kAck, WithChecksum({9})}));
  rig.Peer().Expect(1, {});
  rig.Peer().Expect(kMount.size(), {'p', 'p'});
  rig.Peer().Expect(kWrite.size() + 1, {'p', 'p'});
  EXPECT_EQ(rig.comm.PacketCommand(kWrite.data(), static_cast<int>(kWrite.size()), true), 0);
  EXPECT_EQ(rig.Peer().bytes, Concat({WithChecksum(kWrite), kGetError, kAck, kMount, WithChecksum(kWrite)}));
  EXPECT_FALSE(rig.line->Rts());
}

TEST(EnterBinaryMode, PortModeSendsABreakOfATenthOfASecondThenBin) {
  PacketRig rig;
  rig.line->recordEvents = true;
  rig.comm.EnterBinaryMode();
  ASSERT_EQ(rig.line->events.size(), 2u);
  EXPECT_EQ(rig.line->events[0].kind, sim::LineEvent::Kind::BreakOn);
  EXPECT_EQ(rig.line->events[1].kind, sim::LineEvent::Kind::BreakOff);
  EXPECT_GE(rig.line->events[1].micros - rig.line->events[0].micros, 100000u);
  EXPECT_EQ(rig.Peer().bytes, (Bytes{'B', 'I', 'N', '\r'}));
}

TEST(EnterBinaryMode, ClockedModeSendsBinInsideOneRtsFrame) {
  PacketRig rig(true);
  rig.comm.EnterBinaryMode();
  EXPECT_EQ(rig.Peer().bytes, (Bytes{'B', 'I', 'N', '\r'}));
  EXPECT_FALSE(rig.line->Rts());
  EXPECT_EQ(rig.clock.SleptMilliseconds(), 0u);
}
