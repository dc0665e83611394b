// Files on the simulated unit's card through the text commands: WRITE
// blocks ended by ETX, READ replies of a count line and raw bytes.
#include <gtest/gtest.h>

#include <tuple>

#include "sim/port_rig.h"

using zel::testing::Bytes;
using zel::testing::PortRig;
using zel::testing::SimConfig;

namespace {

constexpr uint8_t kEtx = 0x03;

// Every byte value but ETX, CR and LF included, over `size` bytes.
std::vector<uint8_t> Content(size_t size) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; bytes.size() < size; ++i) {
    const auto byte = static_cast<uint8_t>(i * 7 + 1);
    if (byte != kEtx) bytes.push_back(byte);
  }
  return bytes;
}

std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, size_t from, size_t count) {
  return std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                              bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
}

void WriteBlock(PortRig& bench, const std::vector<uint8_t>& block) {
  bench.Send("WRITE 1\r");
  std::vector<uint8_t> data = block;
  data.push_back(kEtx);
  bench.Send(data);
  EXPECT_EQ(bench.ReadLine(), "OK\r");
}

}  // namespace

TEST(SimUnitFiles, AFileWrittenInBlocksReadsBackInCountedBlocks) {
  struct Case {
    size_t size;
    std::vector<size_t> readCounts;  // what each READ 1 512 announces
  } cases[] = {{700, {512, 188}}, {512, {512, 0}}, {0, {0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    PortRig bench(SimConfig("card=in"));
    ASSERT_EQ(bench.Command("MOUNT"), "OK\r");
    const std::vector<uint8_t> content = Content(c.size);
    ASSERT_EQ(bench.Command("OPEN TEXT.TXT 2"), "1\r");
    for (size_t at = 0; at < content.size(); at += 512) {
      WriteBlock(bench, Slice(content, at, std::min<size_t>(512, content.size() - at)));
    }
    ASSERT_EQ(bench.Command("CLOSE 1"), "OK\r");
    EXPECT_EQ(bench.unit->Files().at("TEXT.TXT"), content);

    ASSERT_EQ(bench.Command("OPEN TEXT.TXT 1"), "1\r");
    size_t at = 0;
    for (const size_t count : c.readCounts) {
      EXPECT_EQ(bench.Command("READ 1 512"), std::to_string(count) + "\r");
      EXPECT_EQ(bench.ReadBytes(count), Slice(content, at, count));
      at += count;
    }
    EXPECT_EQ(bench.Command("CLOSE 1"), "OK\r");
  }
}

TEST(SimUnitFiles, WriteDataIsRecordedApartFromItsLineAndEndsAtEtx) {
  PortRig bench(SimConfig("card=in"));
  ASSERT_EQ(bench.Command("MOUNT"), "OK\r");
  ASSERT_EQ(bench.Command("OPEN TEXT.TXT 2"), "1\r");
  // CR and LF inside the data are data; the ETX ends it and is not stored.
  bench.Send("WRITE 1\rAB\r\nC\x03");
  EXPECT_EQ(bench.ReadLine(), "OK\r");
  // A block for a file number that is not open is taken up to its ETX all
  // the same, and refused.
  bench.Send("WRITE 7\rXYZ\x03");
  EXPECT_EQ(bench.ReadLine(), "ERROR\r");
  EXPECT_EQ(bench.Command("GETERR"), "5\r");

  EXPECT_EQ(bench.unit->Files().at("TEXT.TXT"), Bytes("AB\r\nC"));
  const std::vector<std::vector<uint8_t>> blocks{Bytes("AB\r\nC"), Bytes("XYZ")};
  EXPECT_EQ(bench.unit->WriteBlocks(), blocks);
  const std::vector<std::string> lines{"MOUNT", "OPEN TEXT.TXT 2", "WRITE 1", "WRITE 7", "GETERR"};
  EXPECT_EQ(bench.unit->CommandLines(), lines);
}

TEST(SimUnitFiles, ReadFaultsAnnounceCountsTheDataDoNotMatch) {
  struct Case {
    const char* options;
    const char* countLine;
    size_t bytesSent;
  } cases[] = {{"reply=READ:600", "600\r", 100},
               {"reply=READ:abc", "abc\r", 100},
               {"reply=READ:-1", "-1\r", 100},
               {"read-short=40", "100\r", 60}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    PortRig bench(SimConfig(std::string("card=in,") + c.options));
    ASSERT_EQ(bench.Command("MOUNT"), "OK\r");
    ASSERT_EQ(bench.Command("OPEN T 2"), "1\r");
    WriteBlock(bench, Content(100));
    ASSERT_EQ(bench.Command("CLOSE 1"), "OK\r");
    ASSERT_EQ(bench.Command("OPEN T 1"), "1\r");
    EXPECT_EQ(bench.Command("READ 1 512"), c.countLine);
    EXPECT_EQ(bench.ReadBytes(512).size(), c.bytesSent);
  }
}

TEST(SimUnitFiles, TheCardHoldsItsSizeOverAllFilesAndAnswersCardFullBeyond) {
  struct Case {
    const char* options;
    size_t capacity;
  } cases[] = {{"card=in", 1024 * 1024}, {"card=in,card-size=1500", 1500}, {"card=in,card-size=0", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    PortRig bench(SimConfig(c.options));
    ASSERT_EQ(bench.Command("MOUNT"), "OK\r");
    // A third of the card in one file, the rest up to the last byte in another.
    const std::vector<uint8_t> content = Content(c.capacity);
    const size_t first = c.capacity / 3;
    for (const auto& [name, from, to] : {std::tuple{"A", size_t{0}, first}, std::tuple{"B", first, c.capacity}}) {
      ASSERT_EQ(bench.Command(std::string("OPEN ") + name + " 2"), "1\r");
      for (size_t at = from; at < to; at += 512) WriteBlock(bench, Slice(content, at, std::min<size_t>(512, to - at)));
      if (std::string(name) == "A") {
        ASSERT_EQ(bench.Command("CLOSE 1"), "OK\r");
      }
    }
    EXPECT_EQ(bench.unit->Files().at("A").size() + bench.unit->Files().at("B").size(), c.capacity);
    bench.Send("WRITE 1\rX\x03");
    EXPECT_EQ(bench.ReadLine(), "ERROR\r");
    EXPECT_EQ(bench.Command("GETERR"), "7\r");
  }
}
