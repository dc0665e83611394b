// The text file round trip against the simulated unit where it differs from
// the binary one: the dots, the ETX that ends a block, the count of a read
// reply, and each failure message with its cleanup. What both round trips
// do alike is in file_steps_test.cpp.
#include <gtest/gtest.h>

#include "support/scripted_peer.h"
#include "support/transport_name.h"
#include "support/unit_rig.h"

using namespace zel;
using namespace zel::comm;
using namespace zel::model;
using zel::testing::OpenDescriptorCount;
using zel::testing::RtsFrames;
using zel::testing::UnitRig;
using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;
using sim::TextFault;

namespace {

constexpr const char* kWriteError = "テキスト書き込みテスト中にエラーが発生しました(";
constexpr const char* kReadError = "テキスト読み込みテスト中にエラーが発生しました(";
constexpr const char* kReadCommError = "テキスト読み込みテスト中に通信エラーが発生しました";

// Printable text without ETX, in CR LF lines.
Bytes Text(size_t size) {
  const std::string line = "The quick brown fox jumps over the lazy dog 0123456789.\r\n";
  Bytes bytes;
  while (bytes.size() < size) bytes.push_back(static_cast<uint8_t>(line[bytes.size() % line.size()]));
  return bytes;
}

TextFault Fault(TextFault::Kind kind, const std::string& command, int times = sim::kAlways) {
  TextFault fault;
  fault.kind = kind;
  fault.command = command;
  fault.times = times;
  return fault;
}

sim::SimUnitConfig WithFaults(std::vector<TextFault> faults) {
  sim::SimUnitConfig config = UnitRig::Ready();
  config.textFaults = std::move(faults);
  return config;
}


class TextFiles : public ::testing::TestWithParam<bool> {};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Transport, TextFiles, ::testing::Bool(), zel::testing::TransportName);

// ---- Main paths and the edge cases of the block loops ----

TEST(TextWriteTest, ShowsADotPerBlockAfterItsTitle) {
  UnitRig rig;
  ASSERT_TRUE(rig.OpenAndMount());
  rig.dir.Write("TEST.TXT", Text(1024));
  ASSERT_TRUE(rig.rig.comm.TextWriteTest());
  const std::string title = "テキスト書き込みテスト中です...";
  EXPECT_EQ(rig.rig.window.statuses, (Lines{title, title + ".", title + "..", title + "..."}));
}

TEST(TextWriteTest, EndsEachBlockWithOneEtxAndCutsABlockAtItsFirstEtx) {
  UnitRig rig;
  ASSERT_TRUE(rig.OpenAndMount());
  Bytes source = Text(1100);
  source[100] = 0x03;
  source[700] = 0x03;
  rig.dir.Write("TEST.TXT", source);
  ASSERT_TRUE(rig.rig.comm.TextWriteTest());
  // Each block is cut at its first ETX; the next block is still sent.
  const auto& blocks = rig.unit->WriteBlocks();
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0], Bytes(source.begin(), source.begin() + 100));
  EXPECT_EQ(blocks[1], Bytes(source.begin() + 512, source.begin() + 700));
  EXPECT_EQ(blocks[2], Bytes(source.begin() + 1024, source.end()));
}

TEST(TextRoundTrip, AnEtxInTheSourceShowsUpInTheCompare) {
  struct Case {
    size_t size;
    const char* verdict;
  } cases[] = {{600, "テキストファイルの長さが異なります"}, {1100, "テキストファイルの値が異なります"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    UnitRig rig;
    ASSERT_TRUE(rig.OpenAndMount());
    Bytes source = Text(c.size);
    source[100] = 0x03;
    rig.dir.Write("TEST.TXT", source);
    ASSERT_TRUE(rig.rig.comm.TextWriteTest());
    ASSERT_TRUE(rig.rig.comm.TextReadTest());
    EXPECT_FALSE(rig.rig.comm.TextCompareTest());
    EXPECT_EQ(rig.LastStatus(), c.verdict);
  }
}

TEST(TextWriteTest, InClockedModeAWholeBlockGoesOutHoweverLongItsLineCallsTake) {
  // Line calls of 300 us make a clocked byte take about 10 ms, a block with
  // its ETX over five seconds: more than a timed block may take, but the
  // block goes out as a text, with no time limit.
  UnitRig rig(UnitRig::Ready(), true, sim::LineCosts{300, 521});
  ASSERT_TRUE(rig.OpenAndMount());
  rig.dir.Write("TEST.TXT", Text(512));
  const uint32_t start = rig.rig.clock.TickCount();
  EXPECT_TRUE(rig.rig.comm.TextWriteTest()) << rig.LastStatus();
  EXPECT_GT(rig.rig.ElapsedMs(start), 5000u);
  EXPECT_EQ(rig.CardFile("TEXT.TXT"), Text(512));
  EXPECT_EQ(rig.Commands(), (Lines{"OPEN TEXT.TXT 2", "WRITE 1", "CLOSE 1"}));
}

TEST(TextReadTest, InClockedModeTheDataOfAReadMustComeWithinTheReplyTimeout) {
  // A full block takes about 1.7 s to clock in: within a reply time-out of
  // 3 s, but not of 1 s, although a timed block could take 5 s.
  struct Case {
    uint32_t replyTimeoutMs;
    bool passes;
  } cases[] = {{3000, true}, {1000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.replyTimeoutMs);
    UnitRig rig(UnitRig::Ready(), true);
    ASSERT_TRUE(rig.OpenAndMount());
    rig.dir.Write("TEST.TXT", Text(512));
    ASSERT_TRUE(rig.rig.comm.TextWriteTest());
    rig.rig.comm.ReplyTimeout = c.replyTimeoutMs;
    EXPECT_EQ(rig.rig.comm.TextReadTest(), c.passes) << rig.LastStatus();
    if (!c.passes) {
      EXPECT_EQ(rig.LastStatus(), kReadCommError);
    }
  }
}

TEST(TextReadTest, TakesTheCountFromTheFirstFieldOfTheReply) {
  TextFault reply = Fault(TextFault::Kind::Reply, "READ");
  reply.replyText = "  37 xyz";
  UnitRig rig(WithFaults({reply}));
  ASSERT_TRUE(rig.OpenAndMount());
  rig.dir.Write("TEST.TXT", Text(37));
  ASSERT_TRUE(rig.rig.comm.TextWriteTest());
  ASSERT_TRUE(rig.rig.comm.TextReadTest()) << rig.LastStatus();
  EXPECT_EQ(rig.dir.Read("TEST.TXT.$$$"), Text(37));
}

// ---- Failures of the write step ----

TEST_P(TextFiles, AFailedWriteStepShowsTheErrorClosesTheSourceAndSendsNothingMore) {
  TextFault openNoNumber = Fault(TextFault::Kind::Reply, "OPEN");
  openNoNumber.replyText = "x1";
  struct Case {
    const char* name;
    std::vector<TextFault> faults;
    std::string message;
    Lines sent;
  } cases[] = {
      {"OPEN error 6", {[] { auto f = Fault(TextFault::Kind::Error, "OPEN"); f.errorNumber = 6; return f; }()},
       std::string(kWriteError) + "6)", {"OPEN TEXT.TXT 2", "GETERR"}},
      // No number, so no command may go out with an invented one.
      {"OPEN answers no file number", {openNoNumber}, std::string(kWriteError) + "-1)", {"OPEN TEXT.TXT 2"}},
      {"block refused three times",
       {[] { auto f = Fault(TextFault::Kind::Error, "WRITE"); f.errorNumber = 7; return f; }()},
       std::string(kWriteError) + "7)", {"OPEN TEXT.TXT 2", "WRITE 1", "WRITE 1", "WRITE 1", "GETERR"}},
      {"CLOSE error 5", {[] { auto f = Fault(TextFault::Kind::Error, "CLOSE"); f.errorNumber = 5; return f; }()},
       std::string(kWriteError) + "5)", {"OPEN TEXT.TXT 2", "WRITE 1", "CLOSE 1", "GETERR"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UnitRig rig(WithFaults(c.faults), GetParam());
    ASSERT_TRUE(rig.OpenAndMount());
    rig.dir.Write("TEST.TXT", Text(100));
    rig.rig.line->recordEvents = true;
    const int descriptors = OpenDescriptorCount();
    EXPECT_FALSE(rig.rig.comm.TextWriteTest());
    EXPECT_EQ(rig.LastStatus(), c.message);
    EXPECT_EQ(rig.Commands(), c.sent);
    EXPECT_EQ(OpenDescriptorCount(), descriptors) << "the source is closed";
    if (GetParam()) {
      EXPECT_EQ(RtsFrames(*rig.rig.line), static_cast<int>(c.sent.size()));
      EXPECT_FALSE(rig.rig.line->Rts());
    }
  }
}

TEST(TextWriteTest, ABlockAcceptedOnItsThirdTryPasses) {
  auto refused = Fault(TextFault::Kind::Error, "WRITE", 2);
  refused.errorNumber = 7;
  UnitRig rig(WithFaults({refused}));
  ASSERT_TRUE(rig.OpenAndMount());
  rig.dir.Write("TEST.TXT", Text(100));
  EXPECT_TRUE(rig.rig.comm.TextWriteTest()) << rig.LastStatus();
  EXPECT_EQ(rig.Commands(), (Lines{"OPEN TEXT.TXT 2", "WRITE 1", "WRITE 1", "WRITE 1", "CLOSE 1"}));
  EXPECT_EQ(rig.CardFile("TEXT.TXT"), Text(100));
}

TEST(TextWriteTest, AWriteNeverAnsweredShowsTheUnitsErrorTextAsItCame) {
  auto silent = Fault(TextFault::Kind::Silent, "WRITE");
  auto reason = Fault(TextFault::Kind::Reply, "GETERR");
  reason.replyText = "CARD LOCKED";
  UnitRig rig(WithFaults({silent, reason}));
  ASSERT_TRUE(rig.OpenAndMount());
  rig.dir.Write("TEST.TXT", Text(100));
  const uint32_t start = rig.rig.clock.TickCount();
  EXPECT_FALSE(rig.rig.comm.TextWriteTest());
  EXPECT_EQ(rig.LastStatus(), std::string(kWriteError) + "CARD LOCKED)");
  EXPECT_GE(rig.rig.ElapsedMs(start), 3 * 3000u) << "three tries, each waiting for its reply";
}

// ---- Failures of the read step ----

TEST_P(TextFiles, AFailedReadStepShowsWhyAndClosesTheUnitsFileUnlessItsDataWereLost) {
  struct Case {
    const char* name;
    TextFault fault;
    std::string message;
    Lines sent;
    bool portOpen;
  };
  auto error = [](const char* command, int number) {
    auto f = Fault(TextFault::Kind::Error, command);
    f.errorNumber = number;
    return f;
  };
  auto reply = [](const char* command, const char* text) {
    auto f = Fault(TextFault::Kind::Reply, command);
    f.replyText = text;
    return f;
  };
  auto shortRead = Fault(TextFault::Kind::ReadShort, "READ");
  shortRead.withheldBytes = 10;
  const std::vector<Case> cases = {
      {"OPEN error 4", error("OPEN", 4), std::string(kReadError) + "4)", {"OPEN TEXT.TXT 1", "GETERR"}, true},
      {"OPEN answers no file number", reply("OPEN", "#"), std::string(kReadError) + "-1)", {"OPEN TEXT.TXT 1"}, true},
      {"READ error 5", error("READ", 5), std::string(kReadError) + "5)",
       {"OPEN TEXT.TXT 1", "READ 1 512", "GETERR", "CLOSE 1"}, true},
      {"CLOSE error 5", error("CLOSE", 5), std::string(kReadError) + "5)",
       {"OPEN TEXT.TXT 1", "READ 1 512", "CLOSE 1", "GETERR"}, true},
      {"data cut short", shortRead, kReadCommError, {"OPEN TEXT.TXT 1", "READ 1 512"}, false},
      // Counts the 512-byte block cannot take, or that are no count at all.
      {"count above the block", reply("READ", "600"), kReadCommError, {"OPEN TEXT.TXT 1", "READ 1 512"}, false},
      {"count one above the block", reply("READ", "513"), kReadCommError, {"OPEN TEXT.TXT 1", "READ 1 512"}, false},
      {"negative count", reply("READ", "-1"), kReadCommError, {"OPEN TEXT.TXT 1", "READ 1 512"}, false},
      {"count with letters", reply("READ", "1a0"), kReadCommError, {"OPEN TEXT.TXT 1", "READ 1 512"}, false},
      {"huge count", reply("READ", "99999999999999999999"), kReadCommError, {"OPEN TEXT.TXT 1", "READ 1 512"},
       false},
      {"empty count", reply("READ", ""), kReadCommError, {"OPEN TEXT.TXT 1", "READ 1 512"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The card file comes from a clean write; the fault hits the read step.
    UnitRig rig(UnitRig::Ready(), GetParam());
    ASSERT_TRUE(rig.OpenAndMount());
    rig.dir.Write("TEST.TXT", Text(100));
    ASSERT_TRUE(rig.rig.comm.TextWriteTest());
    rig.unit->Config().textFaults.push_back(c.fault);
    rig.commandsBefore = rig.unit->CommandLines().size();
    rig.rig.line->recordEvents = true;
    const int descriptors = OpenDescriptorCount();

    EXPECT_FALSE(rig.rig.comm.TextReadTest());
    EXPECT_EQ(rig.LastStatus(), c.message);
    EXPECT_EQ(rig.Commands(), c.sent);
    EXPECT_EQ(rig.rig.comm.PortHandle != nullptr, c.portOpen);
    EXPECT_EQ(OpenDescriptorCount(), descriptors) << "the copy is closed";
    if (GetParam()) {
      EXPECT_EQ(RtsFrames(*rig.rig.line), static_cast<int>(c.sent.size()));
      EXPECT_FALSE(rig.rig.line->Rts());
    }
  }
}

// ---- Abort checks ----

TEST(TextReadTest, AnOversizedCountIsNeverReceivedIntoTheBlock) {
  // The unit announces 600 bytes and sends them all: taking them in would
  // write past the 512-byte block.
  zel::testing::TempDir dir;
  auto peer = std::make_shared<zel::testing::ScriptedPeer>();
  peer->replies = {"1", "600\r" + std::string(600, 'x')};
  RunChoice choice;
  choice.directory = dir.Path();
  zel::testing::CommRig rig(peer, false, choice);
  ASSERT_TRUE(rig.Open());
  EXPECT_FALSE(rig.comm.TextReadTest());
  EXPECT_EQ(rig.window.LastStatus(), kReadCommError);
  EXPECT_EQ(peer->lines, (Lines{"OPEN TEXT.TXT 1", "READ 1 512"}));
  EXPECT_EQ(rig.comm.PortHandle, nullptr);
  EXPECT_TRUE(dir.Read("TEST.TXT.$$$").empty());
}
