// The binary file round trip against the simulated unit in binary mode where
// it differs from the text one: the packets on the wire, each failure with
// its cleanup, the re-mount, the checksum retries and the mended faults.
// What both round trips do alike is in file_steps_test.cpp.
#include <gtest/gtest.h>

#include "comm/protocol.h"
#include "support/scripted_peer.h"
#include "support/transport_name.h"
#include "support/unit_rig.h"

using namespace zel;
using namespace zel::comm;
using namespace zel::model;
using zel::testing::OpenDescriptorCount;
using zel::testing::RtsFrames;
using zel::testing::Pattern;
using zel::testing::UnitRig;
using Bytes = std::vector<uint8_t>;
using sim::BinaryFault;

namespace {

constexpr const char* kWriteError = "バイナリ書き込みテスト中にエラーが発生しました(";
constexpr const char* kReadError = "バイナリ読み込みテスト中にエラーが発生しました(";

// A unit with its card mounted, switched to binary mode.
struct BinaryRig : UnitRig {
  explicit BinaryRig(sim::SimUnitConfig config = Ready(), bool clocked = false) : UnitRig(std::move(config), clocked) {
    EXPECT_TRUE(OpenAndMount());
    rig.comm.EnterBinaryMode();
    EXPECT_TRUE(unit->BinaryMode());
    wireStart = rig.line->receivedFromHost.size();
    packetsBefore = unit->Packets().size();
  }
  // The command codes of the packets the unit received since the switch.
  Bytes Codes() const {
    Bytes codes;
    const auto& packets = unit->Packets();
    for (size_t i = packetsBefore; i < packets.size(); ++i) codes.push_back(packets[i].payload.at(0));
    return codes;
  }
  Bytes Wire() const {
    const auto& all = rig.line->receivedFromHost;
    return Bytes(all.begin() + static_cast<long>(wireStart), all.end());
  }
  void SkipHistory() {
    wireStart = rig.line->receivedFromHost.size();
    packetsBefore = unit->Packets().size();
  }
  size_t wireStart = 0;
  size_t packetsBefore = 0;
};

BinaryFault Fault(BinaryFault::Kind kind, uint8_t code, int errorNumber = 0, int times = sim::kAlways) {
  BinaryFault fault;
  fault.kind = kind;
  fault.code = code;
  fault.errorNumber = errorNumber;
  fault.times = times;
  return fault;
}


using packet::kBinClose;
using packet::kBinGetError;
using packet::kBinMount;
using packet::kBinOpen;
using packet::kBinRead;
using packet::kBinWrite;

class BinaryFiles : public ::testing::TestWithParam<bool> {};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Transport, BinaryFiles, ::testing::Bool(), zel::testing::TransportName);

TEST(BinaryFileSteps, OpenPacketsCarryModeNameLengthNameAndTheirChecksum) {
  BinaryRig rig;
  rig.dir.Write("TEST.BIN", Pattern(10));
  ASSERT_TRUE(rig.rig.comm.BinaryWriteTest());
  // Mode 2, name length 8, "TEST.BIN"; the bytes add up to 0x2D5 and 0xFF - 0xD5 = 0x2A.
  const Bytes openForWriting = {0x84, 0x02, 0x08, 'T', 'E', 'S', 'T', '.', 'B', 'I', 'N', 0x2A};
  Bytes wire = rig.Wire();
  ASSERT_GE(wire.size(), openForWriting.size());
  EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 12), openForWriting);
  // The write packet carries the file number, the length big-endian and the data.
  const auto& write = rig.unit->Packets()[rig.packetsBefore + 1].payload;
  EXPECT_EQ(Bytes(write.begin(), write.begin() + 4), (Bytes{kBinWrite, 1, 0x00, 0x0A}));

  rig.SkipHistory();
  ASSERT_TRUE(rig.rig.comm.BinaryReadTest());
  // Mode 1: one less in the sum, one more in the checksum.
  const Bytes openForReading = {0x84, 0x01, 0x08, 'T', 'E', 'S', 'T', '.', 'B', 'I', 'N', 0x2B};
  wire = rig.Wire();
  EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 12), openForReading);
  EXPECT_EQ(rig.unit->Packets()[rig.packetsBefore + 1].payload, (Bytes{kBinRead, 1, 0x02, 0x00}));
}

TEST_P(BinaryFiles, AFailedPacketCommandFailsTheStepWithItsErrorAndClosesTheUnitsFileAfterABlock) {
  struct Case {
    const char* name;
    bool read;  // the read step (after a clean write) instead of the write step
    BinaryFault fault;
    std::string message;
    Bytes codes;
    bool rtsHigh = false;  // clocked: the step ended on a packet never delivered
  } cases[] = {
      {"write: open error 6", false, Fault(BinaryFault::Kind::Status, kBinOpen, 6), std::string(kWriteError) + "6)",
       {kBinOpen, kBinGetError}},
      {"write: block error 7", false, Fault(BinaryFault::Kind::Status, kBinWrite, 7),
       std::string(kWriteError) + "7)", {kBinOpen, kBinWrite, kBinGetError, kBinClose}},
      {"write: close error 5", false, Fault(BinaryFault::Kind::Status, kBinClose, 5),
       std::string(kWriteError) + "5)", {kBinOpen, kBinWrite, kBinClose, kBinGetError}},
      {"write: no answer to the open", false, Fault(BinaryFault::Kind::Silent, kBinOpen),
       std::string(kWriteError) + "-1)", {kBinOpen}, true},
      {"read: open error 4", true, Fault(BinaryFault::Kind::Status, kBinOpen, 4), std::string(kReadError) + "4)",
       {kBinOpen, kBinGetError}},
      {"read: block error 5", true, Fault(BinaryFault::Kind::Status, kBinRead, 5), std::string(kReadError) + "5)",
       {kBinOpen, kBinRead, kBinGetError, kBinClose}},
      {"read: close error 5", true, Fault(BinaryFault::Kind::Status, kBinClose, 5), std::string(kReadError) + "5)",
       {kBinOpen, kBinRead, kBinClose, kBinGetError}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BinaryRig rig(UnitRig::Ready(), GetParam());
    rig.dir.Write("TEST.BIN", Pattern(100));
    if (c.read) {
      ASSERT_TRUE(rig.rig.comm.BinaryWriteTest());
      rig.SkipHistory();
    }
    rig.unit->Config().binaryFaults.push_back(c.fault);
    rig.rig.line->recordEvents = true;
    const int descriptors = OpenDescriptorCount();
    EXPECT_FALSE(c.read ? rig.rig.comm.BinaryReadTest() : rig.rig.comm.BinaryWriteTest());
    EXPECT_EQ(rig.LastStatus(), c.message);
    EXPECT_EQ(rig.Codes(), c.codes);
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
    if (GetParam()) {
      // The error fetch is a frame of its own and leaves RTS low.
      EXPECT_EQ(RtsFrames(*rig.rig.line), static_cast<int>(c.codes.size()));
      EXPECT_EQ(rig.rig.line->Rts(), c.rtsHigh);
    }
  }
}

TEST_P(BinaryFiles, AnError9OnABlockRemountsAndRepeatsIt) {
  BinaryRig rig(UnitRig::Ready(), GetParam());
  rig.dir.Write("TEST.BIN", Pattern(100));
  rig.unit->Config().binaryFaults.push_back(Fault(BinaryFault::Kind::Status, kBinWrite, 9, 1));
  ASSERT_TRUE(rig.rig.comm.BinaryWriteTest()) << rig.LastStatus();
  EXPECT_EQ(rig.Codes(), (Bytes{kBinOpen, kBinWrite, kBinGetError, kBinMount, kBinWrite, kBinClose}));
  EXPECT_EQ(rig.CardFile("TEST.BIN"), Pattern(100));
}

TEST(BinaryReadTest, AnOversizedBlockIsGivenUpAndTheCompareFindsTheCopyShort) {
  BinaryRig rig;
  rig.dir.Write("TEST.BIN", Pattern(700));
  ASSERT_TRUE(rig.rig.comm.BinaryWriteTest());
  auto oversize = Fault(BinaryFault::Kind::Oversize, kBinRead);
  oversize.announcedBytes = 600;
  rig.unit->Config().binaryFaults.push_back(oversize);
  ASSERT_TRUE(rig.rig.comm.BinaryReadTest()) << rig.LastStatus();
  EXPECT_TRUE(rig.dir.Read("TEST.BIN.$$$").empty()) << "nothing of the given-up packet is kept";
  EXPECT_FALSE(rig.rig.comm.BinaryCompareTest());
  EXPECT_EQ(rig.LastStatus(), "バイナリファイルの長さが異なります");
}

TEST(BinaryFileSteps, ChecksumRetriesInBothDirectionsAreRidden) {
  sim::SimUnitConfig config = UnitRig::Ready();
  config.badOwnChecksums = 2;  // the unit's packets need a third try
  config.answerRetry = 2;      // the PC's packets too
  BinaryRig rig(config);
  rig.dir.Write("TEST.BIN", Pattern(600));
  ASSERT_TRUE(rig.rig.comm.BinaryWriteTest()) << rig.LastStatus();
  ASSERT_TRUE(rig.rig.comm.BinaryReadTest()) << rig.LastStatus();
  EXPECT_EQ(rig.dir.Read("TEST.BIN.$$$"), Pattern(600));
}

TEST(BinaryWriteTest, AFileNumberThatNeverArrivesIsZeroNotWhateverWasInMemory) {
  // The unit confirms the open but never sends the file number packet.
  zel::testing::TempDir dir;
  dir.Write("TEST.BIN", {0x01, 0x02, 0x03});
  auto peer = std::make_shared<zel::testing::ScriptedBytesPeer>();
  RunChoice choice;
  choice.directory = dir.Path();
  zel::testing::CommRig rig(peer, false, choice);
  ASSERT_TRUE(rig.Open());
  // BinOpen for writing (checksum 0xFF - 0xD5): accepted, done, and no number.
  peer->Expect({0x84, 0x02, 0x08, 'T', 'E', 'S', 'T', '.', 'B', 'I', 'N', 0x2A}, {'p', 'p'});
  // The PC's answers to the packet that never comes: two retries, then given up.
  peer->Expect({'q'}, {});
  peer->Expect({'q'}, {});
  peer->Expect({'r'}, {});
  // BinWrite of 3 bytes to file 0: 0x87 + 0x03 + 0x01 + 0x02 + 0x03 = 0x90, 0xFF - 0x90 = 0x6F.
  peer->Expect({0x87, 0x00, 0x00, 0x03, 0x01, 0x02, 0x03, 0x6F}, {'p', 'p'});
  // BinClose of file 0: 0xFF - 0x85 = 0x7A.
  peer->Expect({0x85, 0x00, 0x7A}, {'p', 'p'});
  EXPECT_TRUE(rig.comm.BinaryWriteTest()) << rig.window.LastStatus();
}

TEST(BinaryWriteTest, APacketTheUnitGivesUpIsMinusOne) {
  sim::SimUnitConfig config = UnitRig::Ready();
  config.answerGiveUp = sim::kAlways;
  BinaryRig rig(config);
  rig.dir.Write("TEST.BIN", Pattern(10));
  EXPECT_FALSE(rig.rig.comm.BinaryWriteTest());
  EXPECT_EQ(rig.LastStatus(), std::string(kWriteError) + "-1)");
}

