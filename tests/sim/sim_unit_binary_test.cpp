// The simulated unit's binary packets in port mode: checksum handshake,
// status bytes, its own packets and their resending, and binary faults.
#include <gtest/gtest.h>

#include "sim/port_rig.h"
#include "sim/sim_packet_decoder.h"

using zel::testing::Bytes;
using zel::testing::PortRig;
using zel::testing::SimConfig;
using zel::testing::WithChecksum;
using Packet = std::vector<uint8_t>;

namespace {

const Packet kAck{'p'};
// The unit's two bytes after a packet with a right checksum: the first 'p' accepts the checksum,
// the second byte is the command's status, 'p' for done or 'e' for failed. After an 'e' the number
// is fetched with a 0x8F packet.
const Packet kAckDone{'p', 'p'};
const Packet kAckFailed{'p', 'e'};

// Only the payload, without its checksum: command, mode (2 writes, 1 reads), the name's length,
// then the eight characters of the name. Whoever sends it wraps it in WithChecksum.
Packet OpenPayload(uint8_t mode) { return {0x84, mode, 8, 'T', 'E', 'S', 'T', '.', 'B', 'I', 'N'}; }

// Takes `a` by value, so appending leaves the caller's packet, such as kAckDone, unchanged.
Packet Concat(Packet a, const Packet& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Mounts the card and switches to binary mode.
void EnterBinaryMode(PortRig& bench) {
  // The mount comes first because it is a text command. A failed ASSERT leaves only this helper:
  // the calling test is marked as failed but runs on.
  ASSERT_EQ(bench.Command("MOUNT"), "OK\r");
  // BIN has no reply line to wait for, so it is sent without Command and the switch is checked on
  // the unit itself.
  bench.Send("BIN\r");
  ASSERT_TRUE(bench.unit->BinaryMode());
}

}  // namespace

// 0xFF minus the 8-bit sum: 0xFF - 0x8F = 0x70, 0xFF - 0x86 = 0x79,
// 0xFF - 0x82 = 0x7D, 0x80 + 0x80 = 0x100 -> 0xFF, and the open packet's
// bytes add up to 0x2D5 -> 0xFF - 0xD5 = 0x2A.
TEST(SimPacketChecksum, IsTheComplementOfTheByteSum) {
  struct Case {
    Packet payload;
    uint8_t checksum;
  } cases[] = {{{0x8F}, 0x70}, {{0x85, 0x01}, 0x79}, {{0x82}, 0x7D}, {{0x80, 0x80}, 0xFF}, {OpenPayload(2), 0x2A}};
  for (const Case& c : cases) EXPECT_EQ(zel::sim::PacketChecksum(c.payload), c.checksum);
}

namespace {

using Result = zel::sim::PacketDecoder::Result;

// What the decoder made of each byte, as one letter a byte: '.' need more,
// 'F' a frame, 'C' a bad checksum, 'G' garbage.
std::string Decode(zel::sim::PacketDecoder& decoder, const Packet& bytes) {
  std::string results;
  for (const uint8_t byte : bytes) {
    // The decoder keeps its state from byte to byte, so a letter's position in the string shows at
    // which byte a packet ended.
    switch (decoder.Feed(byte)) {
      case Result::NeedMore: results += '.'; break;
      case Result::Frame: results += 'F'; break;
      case Result::BadChecksum: results += 'C'; break;
      case Result::Garbage: results += 'G'; break;
    }
  }
  return results;
}

}  // namespace

TEST(SimPacketDecoder, SaysOfEveryByteWhetherItEndedAFrameABadChecksumOrWasGarbage) {
  struct Case {
    const char* name;
    Packet bytes;
    std::string results;
    // The last packet's bytes without the checksum; they stay readable after a bad checksum too.
    Packet lastPayload;
    // Counts garbage only: the bytes of a packet with a wrong checksum add nothing.
    uint64_t strayBytes;
  } cases[] = {
      {"a mount", WithChecksum({0x82}), ".F", {0x82}, 0},
      {"a close with a wrong checksum", {0x85, 0x01, 0x00}, "..C", {0x85, 0x01}, 0},
      // The name's length, then the name; no checksum byte is taken early.
      {"an open", WithChecksum(OpenPayload(1)), "...........F", OpenPayload(1), 0},
      {"a write of two bytes", WithChecksum({0x87, 1, 0x00, 0x02, 'h', 'i'}), "......F",
       {0x87, 1, 0x00, 0x02, 'h', 'i'}, 0},
      // Bytes no packet starts with, then the decoder is in step again.
      {"garbage before a packet", Concat({'x', 0x00, 'p', 0xFF}, WithChecksum({0x8F})), "GGGG.F", {0x8F}, 4},
      {"garbage between two packets", Concat(Concat(WithChecksum({0x82}), {0x13}), WithChecksum({0x86, 1, 2, 0})),
       ".FG....F", {0x86, 1, 2, 0}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zel::sim::PacketDecoder decoder;
    EXPECT_EQ(Decode(decoder, c.bytes), c.results);
    EXPECT_EQ(decoder.Payload(), c.lastPayload);
    EXPECT_FALSE(decoder.Oversized());
    EXPECT_EQ(decoder.StrayBytes(), c.strayBytes);
  }
}

TEST(SimPacketDecoder, KeepsOnlyTheHeadOfAWriteLongerThanABlockAndStillChecksItWhole) {
  // The length field announces 0xFFFF bytes: the decoder must not hold them.
  for (const bool rightChecksum : {true, false}) {
    SCOPED_TRACE(rightChecksum);
    // Four header bytes, 65535 data bytes and the checksum make 65540 bytes, so 65539 of them must
    // answer "need more".
    Packet write = WithChecksum(Concat({0x87, 1, 0xFF, 0xFF}, Packet(0xFFFF, 0x5A)));
    if (!rightChecksum) ++write.back();
    zel::sim::PacketDecoder decoder;
    const std::string results = Decode(decoder, write);
    // The dropped data still counts towards the length and the sum; otherwise the last byte could
    // not tell the right checksum from the wrong one.
    EXPECT_EQ(results, std::string(write.size() - 1, '.') + (rightChecksum ? 'F' : 'C'));
    EXPECT_EQ(decoder.Payload(), (Packet{0x87, 1, 0xFF, 0xFF}));
    EXPECT_TRUE(decoder.Oversized());
    // Capacity rather than size, since a vector that had held the data and was then shortened
    // would keep its memory.
    EXPECT_LT(decoder.Payload().capacity(), 1024u);
  }
  // A whole block is kept whole.
  zel::sim::PacketDecoder decoder;
  // 0x02 0x00 is 512, high byte first: the largest block that is kept.
  const Packet block = Concat({0x87, 1, 0x02, 0x00}, Packet(512, 0xA5));
  EXPECT_EQ(Decode(decoder, WithChecksum(block)).back(), 'F');
  EXPECT_EQ(decoder.Payload(), block);
  EXPECT_FALSE(decoder.Oversized());
}

TEST(SimUnitBinary, CountsTheBytesOfThePcThatBelongToNoPacketAndNoHandshake) {
  PortRig bench(SimConfig("card=in"));
  EnterBinaryMode(bench);
  // The unit's own packet (the file number) awaits the PC's handshake.
  bench.Send(WithChecksum(OpenPayload(2)));
  // Four bytes are due: 'p', 'p', 0x01, 0xFE. Asking for eight makes a surplus byte show up in the
  // comparison.
  EXPECT_EQ(bench.ReadBytes(8), Concat(kAckDone, WithChecksum({1})));
  // This 'p' settles the waiting file number, so it is not a stray. The next one finds no packet
  // waiting and is.
  bench.Send(Bytes("p"));
  EXPECT_EQ(bench.unit->StrayBytes(), 0u);
  // A second handshake, and a byte no packet starts with.
  bench.Send(Bytes("p"));
  bench.Send(Packet{0x00});
  EXPECT_EQ(bench.unit->StrayBytes(), 2u);
  // The strays must not put the unit out of step: the next packet is still understood.
  bench.Send(WithChecksum({0x85, 1}));
  EXPECT_EQ(bench.ReadBytes(8), kAckDone);
}

TEST(SimUnitBinary, AnswersQTwiceThenRToBadChecksumsAndPToAGoodOne) {
  PortRig bench(SimConfig("card=in"));
  EnterBinaryMode(bench);
  const Packet bad{0x82, 0x00};
  const Packet good = WithChecksum({0x82});
  bench.Send(bad);
  EXPECT_EQ(bench.ReadBytes(4), Packet{'q'});
  bench.Send(good);  // the resend after a 'q'
  EXPECT_EQ(bench.ReadBytes(4), kAckDone);
  // The good packet before this loop starts the count of bad ones afresh. If the earlier 'q' still
  // counted, 'r' would already come at the second round.
  for (const char expected : {'q', 'q', 'r'}) {
    bench.Send(bad);
    EXPECT_EQ(bench.ReadBytes(4), Packet{static_cast<uint8_t>(expected)});
  }
  bench.Send(good);
  EXPECT_EQ(bench.ReadBytes(4), kAckDone);

  const auto& packets = bench.unit->Packets();
  ASSERT_EQ(packets.size(), 6u);
  for (size_t i = 0; i < packets.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(packets[i].payload, Packet{0x82});
    // Bad packets are recorded as well, in order of arrival: bad, good, three bad, good, hence
    // right ones at 1 and 5.
    EXPECT_EQ(packets[i].checksumRight, i == 1 || i == 5);
  }
}

TEST(SimUnitBinary, WritesAndReadsAFileWithItsOwnPacketsResentOnQ) {
  PortRig bench(SimConfig("card=in"));
  EnterBinaryMode(bench);
  bench.Send(WithChecksum(OpenPayload(2)));
  const Packet fileNumber = WithChecksum({1});
  EXPECT_EQ(bench.ReadBytes(8), Concat(kAckDone, fileNumber));
  // A 'q' brings back the packet alone, without the two status bytes, until a 'p' settles it.
  bench.Send(Bytes("q"));
  EXPECT_EQ(bench.ReadBytes(8), fileNumber);
  bench.Send(Bytes("p"));

  Packet data(600);
  // 13 is odd, so the data runs through all 256 byte values, among them 'p', 'q' and ETX, which
  // must pass as plain data here.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13);
  // 513 data bytes are more than a block: refused with error 3.
  bench.Send(WithChecksum(Concat({0x87, 1, 0x02, 0x01}, Packet(data.begin(), data.begin() + 513))));
  EXPECT_EQ(bench.ReadBytes(8), kAckFailed);
  bench.Send(WithChecksum({0x8F}));
  EXPECT_EQ(bench.ReadBytes(8), Concat(kAckDone, WithChecksum({3})));
  bench.Send(Bytes("p"));

  bench.Send(WithChecksum(Concat({0x87, 1, 0x02, 0x00}, Packet(data.begin(), data.begin() + 512))));
  EXPECT_EQ(bench.ReadBytes(8), kAckDone);
  bench.Send(WithChecksum(Concat({0x87, 1, 0x00, 88}, Packet(data.begin() + 512, data.end()))));
  EXPECT_EQ(bench.ReadBytes(8), kAckDone);
  bench.Send(WithChecksum({0x85, 1}));
  EXPECT_EQ(bench.ReadBytes(8), kAckDone);
  // 512 + 88 = 600 bytes: the refused block of 513 has left nothing in the file.
  EXPECT_EQ(bench.unit->Files().at("TEST.BIN"), data);

  bench.Send(WithChecksum(OpenPayload(1)));
  EXPECT_EQ(bench.ReadBytes(8), Concat(kAckDone, fileNumber));
  bench.Send(Bytes("p"));
  struct Block {
    uint8_t high, low;
    size_t from, count;
  } blocks[] = {{2, 0, 0, 512}, {0, 88, 512, 88}};
  for (const Block& block : blocks) {
    // Both requests ask for 512 bytes; the second answer announces the 88 that are left (0 * 256 +
    // 88).
    bench.Send(WithChecksum({0x86, 1, 0x02, 0x00}));
    const Packet sized = WithChecksum(Concat({block.high, block.low}, Packet(data.begin() + block.from,
                                                                              data.begin() + block.from + block.count)));
    EXPECT_EQ(bench.ReadBytes(1024), Concat(kAckDone, sized));
    bench.Send(Bytes("p"));
  }
}

TEST(SimUnitBinary, ItsOwnPacketsCarryTheBadChecksumOrOversizeAskedForAlsoWhenResent) {
  struct Case {
    const char* options;
    Packet firstAnswer;  // to a BinRead of a 10-byte file, after 'p' 'p'
    Packet afterQ;       // the answer to the PC's 'q'
  };
  const Packet ten{10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
  const Packet good = WithChecksum(Concat({0, 10}, ten));
  Packet badChecksum = good;
  ++badChecksum.back();
  Packet oversize = Concat({0x02, 0x58}, ten);  // 600 announced
  // The file has only ten bytes; the rest of the announced 600 is expected as zeros, under a
  // checksum that is right for the whole packet.
  oversize.resize(2 + 600, 0);
  oversize = WithChecksum(oversize);
  // The bad checksums are counted by sending: with 1 the resend is already good, with 2 it is bad
  // again. The oversize is counted by packet, so a resend of the first one is still 600 long.
  const Case cases[] = {{"bin-bad-checksum=1", badChecksum, good},
                        {"bin-bad-checksum=2", badChecksum, badChecksum},
                        {"bin-oversize=600:1", oversize, oversize},
                        {"", good, good}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    PortRig bench(SimConfig(std::string("card=in,") + c.options));
    ASSERT_EQ(bench.Command("MOUNT"), "OK\r");
    // The file is made and opened with text commands, so the BinRead's answer is the first packet
    // of its own that the unit sends in binary mode.
    ASSERT_EQ(bench.Command("OPEN TEST.BIN 2"), "1\r");
    // The ten bytes include 13, a CR, which is data inside a block, but not 0x03, which would end
    // it early.
    bench.Send(Concat(Bytes("WRITE 1\r"), ten));
    bench.Send(Packet{0x03});
    ASSERT_EQ(bench.ReadLine(), "OK\r");
    ASSERT_EQ(bench.Command("CLOSE 1"), "OK\r");
    ASSERT_EQ(bench.Command("OPEN TEST.BIN 1"), "1\r");
    bench.Send("BIN\r");
    bench.Send(WithChecksum({0x86, 1, 0x02, 0x00}));
    EXPECT_EQ(bench.ReadBytes(2 + c.firstAnswer.size()), Concat(kAckDone, c.firstAnswer));
    bench.Send(Bytes("q"));
    EXPECT_EQ(bench.ReadBytes(1024), c.afterQ);
  }
}

TEST(SimUnitBinary, ThePcsPacketsMeetTheHandshakesStatusesAndSilenceAskedFor) {
  struct Case {
    const char* options;
    Packet answers[3];  // to three BinMount packets with right checksums
  } cases[] = {
      {"bin-q=2", {{'q'}, {'q'}, kAckDone}},
      {"bin-r=1", {{'r'}, kAckDone, kAckDone}},
      {"bin-r=always", {{'r'}, {'r'}, {'r'}}},
      {"bin-error=mount:9:1", {kAckFailed, kAckDone, kAckDone}},
      {"bin-error=0x82:5", {kAckFailed, kAckFailed, kAckFailed}},
      {"bin-silent=mount:2", {{}, {}, kAckDone}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    PortRig bench(SimConfig(std::string("card=in,") + c.options));
    // The faults asked for here leave the text MOUNT alone, so this helper gets its "OK" even
    // where the binary mount is to fail.
    EnterBinaryMode(bench);
    for (const Packet& answer : c.answers) {
      bench.Send(WithChecksum({0x82}));
      // A last number in the options limits how often the fault comes: "mount:9:1" fails once,
      // "0x82:5" has no limit and fails all three. Silence reads as an empty packet.
      EXPECT_EQ(bench.ReadBytes(4), answer);
    }
  }
}

TEST(SimUnitBinary, AnErrorStatusLeavesItsNumberForBinGetError) {
  PortRig bench(SimConfig("card=in,bin-error=write:9:1"));
  EnterBinaryMode(bench);
  bench.Send(WithChecksum(OpenPayload(2)));
  EXPECT_EQ(bench.ReadBytes(8), Concat(kAckDone, WithChecksum({1})));
  bench.Send(Bytes("p"));
  const Packet write = WithChecksum({0x87, 1, 0x00, 0x02, 'h', 'i'});
  bench.Send(write);
  EXPECT_EQ(bench.ReadBytes(8), kAckFailed);
  bench.Send(WithChecksum({0x8F}));
  EXPECT_EQ(bench.ReadBytes(8), Concat(kAckDone, WithChecksum({9})));
  bench.Send(Bytes("p"));
  // The same bytes again, now that the single fault is used up.
  bench.Send(write);
  EXPECT_EQ(bench.ReadBytes(8), kAckDone);
  // "hi" and not "hihi": the write answered with an error stored nothing. The file is still open,
  // so data shows up before any close.
  EXPECT_EQ(bench.unit->Files().at("TEST.BIN"), Bytes("hi"));
}
