// What the text and the binary file round trip do alike, each test run for
// both flavours against the simulated unit: every size of source through the
// card and back, the local files that are missing, odd or unwritable, and
// the aborts with their cleanup. What only one flavour does is in
// text_files_test.cpp and binary_files_test.cpp.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <tuple>

#include "support/time_bound.h"
#include "support/transport_name.h"
#include "support/unit_rig.h"

using namespace zel;
using namespace zel::comm;
using namespace zel::model;
using zel::testing::OddFile;
using zel::testing::OddFileHolder;
using zel::testing::OddFileName;
using zel::testing::kOddFileBound;
using zel::testing::kOddFiles;
using zel::testing::TimeBound;
using zel::testing::OpenDescriptorCount;
using zel::testing::Pattern;
using zel::testing::RtsFrames;
using zel::testing::UnitRig;
using Bytes = std::vector<uint8_t>;
using Sent = std::vector<std::string>;

namespace {

// Printable text in CR LF lines, without the ETX that would cut a block.
Bytes Text(size_t size) {
  const std::string line = "The quick brown fox jumps over the lazy dog 0123456789.\r\n";
  Bytes bytes;
  while (bytes.size() < size) bytes.push_back(static_cast<uint8_t>(line[bytes.size() % line.size()]));
  return bytes;
}

struct Flavour {
  const char* name;
  bool binary;
  bool (TComm::*write)();
  bool (TComm::*read)();
  bool (TComm::*compare)();
  const char* source;
  const char* copy;
  const char* cardFile;
  const char* writeError;  // up to and including "("
  const char* readError;
  Bytes (*contents)(size_t size);
  // How the unit names, to its onCommand hook, the commands that open the
  // file for writing, write a block, open it for reading and read a block.
  const char* openForWritingCommand;
  const char* writeCommand;
  const char* openForReadingCommand;
  const char* readCommand;
};

const Flavour kText{"Text",
                    false,
                    &TComm::TextWriteTest,
                    &TComm::TextReadTest,
                    &TComm::TextCompareTest,
                    "TEST.TXT",
                    "TEST.TXT.$$$",
                    "TEXT.TXT",
                    "テキスト書き込みテスト中にエラーが発生しました(",
                    "テキスト読み込みテスト中にエラーが発生しました(",
                    Text,
                    "OPEN TEXT.TXT 2",
                    "WRITE 1",
                    "OPEN TEXT.TXT 1",
                    "READ 1 512"};
const Flavour kBinary{"Binary",
                      true,
                      &TComm::BinaryWriteTest,
                      &TComm::BinaryReadTest,
                      &TComm::BinaryCompareTest,
                      "TEST.BIN",
                      "TEST.BIN.$$$",
                      "TEST.BIN",
                      "バイナリ書き込みテスト中にエラーが発生しました(",
                      "バイナリ読み込みテスト中にエラーが発生しました(",
                      [](size_t size) { return Pattern(size); },
                      "BIN:0x84",
                      "BIN:0x87",
                      "BIN:0x84",
                      "BIN:0x86"};

void PrintTo(const Flavour& flavour, std::ostream* out) { *out << flavour.name; }

// The text lines the unit received, and the binary packets, in one
// vocabulary: each command of the round trip exactly as the step must send
// it, by name; anything else as it came.
std::string NameOfLine(const std::string& line) {
  if (line == "OPEN TEXT.TXT 2") return "open for writing";
  if (line == "WRITE 1") return "write";
  if (line == "CLOSE 1") return "close";
  if (line == "OPEN TEXT.TXT 1") return "open for reading";
  if (line == "READ 1 512") return "read";
  if (line == "GETERR") return "error fetch";
  return line;
}

std::string NameOfPacket(const Bytes& payload) {
  const Bytes name{'T', 'E', 'S', 'T', '.', 'B', 'I', 'N'};
  const auto opens = [&](uint8_t mode) {
    Bytes open{0x84, mode, 8};
    open.insert(open.end(), name.begin(), name.end());
    return payload == open;
  };
  if (opens(2)) return "open for writing";
  if (payload.size() >= 4 && payload[0] == 0x87 && payload[1] == 1) return "write";
  if (payload == Bytes{0x85, 1}) return "close";
  if (opens(1)) return "open for reading";
  if (payload == Bytes{0x86, 1, 0x02, 0x00}) return "read";
  if (payload == Bytes{0x8F}) return "error fetch";
  std::string hex;
  for (const uint8_t byte : payload) {
    char two[4];
    std::snprintf(two, sizeof two, "%02X ", byte);
    hex += two;
  }
  return hex;
}

// A unit with its card mounted, switched to binary mode for the binary
// flavour, with local files in a scratch directory.
struct FileRig : UnitRig {
  FileRig(const Flavour& f, bool clocked = false) : UnitRig(Ready(), clocked), flavour(f) {
    EXPECT_TRUE(OpenAndMount());
    if (flavour.binary) {
      rig.comm.EnterBinaryMode();
      EXPECT_TRUE(unit->BinaryMode());
    }
    SkipHistory();
  }
  void SkipHistory() {
    commandsBefore = unit->CommandLines().size();
    packetsBefore = unit->Packets().size();
    wireStart = rig.line->receivedFromHost.size();
  }
  bool Write() { return (rig.comm.*flavour.write)(); }
  bool Read() { return (rig.comm.*flavour.read)(); }
  bool Compare() { return (rig.comm.*flavour.compare)(); }
  // What the unit was asked since the last SkipHistory.
  Sent Asked() const {
    Sent names;
    if (flavour.binary) {
      const auto& packets = unit->Packets();
      for (size_t i = packetsBefore; i < packets.size(); ++i) names.push_back(NameOfPacket(packets[i].payload));
    } else {
      const auto& lines = unit->CommandLines();
      for (size_t i = commandsBefore; i < lines.size(); ++i) names.push_back(NameOfLine(lines[i]));
    }
    return names;
  }
  // Every byte the PC sent since the last SkipHistory.
  Bytes Wire() const {
    const auto& all = rig.line->receivedFromHost;
    return Bytes(all.begin() + static_cast<long>(wireStart), all.end());
  }

  const Flavour& flavour;
  size_t packetsBefore = 0;
  size_t wireStart = 0;
};

Sent Join(std::initializer_list<Sent> parts) {
  Sent all;
  for (const Sent& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

class FileSteps : public ::testing::TestWithParam<Flavour> {};
class FileStepsInBothTransports : public ::testing::TestWithParam<std::tuple<Flavour, bool>> {};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Flavours, FileSteps, ::testing::Values(kText, kBinary),
                         [](const ::testing::TestParamInfo<Flavour>& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(Flavours, FileStepsInBothTransports,
                         ::testing::Combine(::testing::Values(kText, kBinary), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<Flavour, bool>>& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "Clocked" : "Port");
                         });

// ---- Main paths and the edge cases of the block loops ----

TEST_P(FileStepsInBothTransports, RoundTripSourcesOfEverySizeThroughTheCardInBlocksOf512) {
  const auto& [f, clocked] = GetParam();
  struct Case {
    size_t size;
    size_t writes;  // blocks written
    size_t reads;   // blocks asked for, the last one shorter than 512
  } cases[] = {{1300, 3, 3}, {1024, 2, 3}, {512, 1, 2}, {37, 1, 1}, {1, 1, 1}, {0, 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    FileRig rig(f, clocked);
    rig.dir.Write(f.source, f.contents(c.size));
    rig.rig.line->recordEvents = true;
    const int descriptors = OpenDescriptorCount();

    ASSERT_TRUE(rig.Write()) << rig.LastStatus();
    EXPECT_EQ(rig.CardFile(f.cardFile), f.contents(c.size));
    ASSERT_TRUE(rig.Read()) << rig.LastStatus();
    EXPECT_EQ(rig.dir.Read(f.copy), f.contents(c.size));
    ASSERT_TRUE(rig.Compare()) << rig.LastStatus();

    EXPECT_EQ(rig.Asked(), Join({{"open for writing"}, Sent(c.writes, "write"), {"close"}, {"open for reading"},
                                 Sent(c.reads, "read"), {"close"}}));
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
    if (clocked) {
      // Every exchange, with the data or the packet that follows its reply,
      // is one RTS frame.
      EXPECT_EQ(RtsFrames(*rig.rig.line), static_cast<int>(rig.Asked().size()));
      EXPECT_FALSE(rig.rig.line->Rts());
    }
  }
}

// ---- Local files ----

TEST_P(FileSteps, AMissingSourceFailsTheWriteStepBeforeAnythingIsSent) {
  const Flavour& f = GetParam();
  FileRig rig(f);
  EXPECT_FALSE(rig.Write());
  EXPECT_EQ(rig.LastStatus(), std::string(f.writeError) + "FILE NOT EXIST)");
  EXPECT_TRUE(rig.Wire().empty());
}

TEST_P(FileSteps, ASourceThatIsNoRegularFileCountsAsMissing) {
  const Flavour& f = GetParam();
  const TimeBound bound(kOddFileBound);  // an open that waits on a FIFO never returns
  for (const OddFile kind : kOddFiles) {
    SCOPED_TRACE(OddFileName(kind));
    FileRig rig(f);
    const OddFileHolder odd(kind, rig.dir.File(f.source));
    const int descriptors = OpenDescriptorCount();
    EXPECT_FALSE(rig.Write());
    EXPECT_EQ(rig.LastStatus(), std::string(f.writeError) + "FILE NOT EXIST)");
    EXPECT_TRUE(rig.Wire().empty());
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
  }
}

TEST_P(FileSteps, ACopyThatCannotBeCreatedFailsTheReadStepBeforeTheOpen) {
  // A stale copy from an earlier run must not be compared as if it were
  // new; and a FIFO, read or not, must not hold the run.
  const Flavour& f = GetParam();
  const TimeBound bound(kOddFileBound);  // an open that waits on a FIFO never returns
  for (const OddFile kind : kOddFiles) {
    SCOPED_TRACE(OddFileName(kind));
    FileRig rig(f);
    const OddFileHolder odd(kind, rig.dir.File(f.copy));
    EXPECT_FALSE(rig.Read());
    EXPECT_EQ(rig.LastStatus(), std::string(f.readError) + "FILE CREATE ERROR)");
    EXPECT_TRUE(rig.Wire().empty());
  }
}

TEST_P(FileSteps, ACopyThatCannotBeWrittenFailsTheReadStepAndClosesTheUnitsFile) {
  const Flavour& f = GetParam();
  FileRig rig(f);
  rig.dir.Write(f.source, f.contents(100));
  ASSERT_TRUE(rig.Write());
  rig.SkipHistory();
  // A regular file that opens for writing, where every write fails: nothing
  // is mapped at address 0 of this process.
  std::filesystem::create_symlink("/proc/self/mem", rig.dir.File(f.copy));
  const int descriptors = OpenDescriptorCount();
  EXPECT_FALSE(rig.Read());
  EXPECT_EQ(rig.LastStatus(), std::string(f.readError) + "FILE WRITE ERROR)");
  EXPECT_EQ(rig.Asked(), (Sent{"open for reading", "read", "close"}));
  EXPECT_EQ(OpenDescriptorCount(), descriptors);
}

// ---- Abort checks ----

TEST_P(FileSteps, AnAbortBeforeTheStepTouchesNothing) {
  const Flavour& f = GetParam();
  for (const bool read : {false, true}) {
    SCOPED_TRACE(read ? "read" : "write");
    FileRig rig(f);
    rig.dir.Write(f.source, f.contents(10));
    AbortRequested.store(true);
    EXPECT_FALSE(read ? rig.Read() : rig.Write());
    EXPECT_EQ(rig.LastStatus(), "中断されました");
    EXPECT_TRUE(rig.Wire().empty());
    EXPECT_FALSE(rig.dir.Exists(f.copy));
  }
}

TEST_P(FileStepsInBothTransports, AnAbortInATransferClosesTheLocalFileAndTheUnitsFile) {
  const auto& [f, clocked] = GetParam();
  struct Case {
    const char* name;
    bool read;
    const char* trigger;  // the command after which the operator aborts
    Sent asked;
  } cases[] = {
      {"write, before the first block", false, f.openForWritingCommand, {"open for writing", "close"}},
      {"write, after a block", false, f.writeCommand, {"open for writing", "write", "close"}},
      {"read, before the first block", true, f.openForReadingCommand, {"open for reading", "close"}},
      {"read, after a block", true, f.readCommand, {"open for reading", "read", "close"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileRig rig(f, clocked);
    rig.dir.Write(f.source, f.contents(1300));
    if (c.read) {
      ASSERT_TRUE(rig.Write());
      rig.SkipHistory();
    }
    const std::string trigger = c.trigger;
    rig.unit->Config().onCommand = [trigger](const std::string& command) {
      if (command == trigger) AbortRequested.store(true);
    };
    const int descriptors = OpenDescriptorCount();
    EXPECT_FALSE(c.read ? rig.Read() : rig.Write());
    EXPECT_EQ(rig.LastStatus(), "中断されました");
    EXPECT_EQ(rig.Asked(), c.asked);
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
    EXPECT_NE(rig.rig.comm.PortHandle, nullptr);
  }
}
