// The trace kept raw in memory: made text, it reads line for line as the
// trace written as the run went, in both transports; a ring too small for
// the run keeps its head and its tail and says what it left out between.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ports/trace_ring.h"
#include "ports/wire_trace.h"
#include "sim/sim_unit.h"
#include "support/comm_rig.h"
#include "support/temp_dir.h"

using namespace zel;

namespace {

// The unit's line traced twice: into a file as it goes, and into a ring.
class TwiceTracedOpener final : public platform::SerialPortOpener {
 public:
  TwiceTracedOpener(std::shared_ptr<sim::SimLine> line, ports::TraceOptions written, ports::TraceOptions kept)
      : line_(std::move(line)), written_(std::move(written)), kept_(std::move(kept)) {}
  std::unique_ptr<platform::SerialDevice> Open(const std::string& name, std::string& reason) override {
    auto device = ports::TraceDevice(sim::OpenSimDevice(line_, reason), name, "the test's line", written_);
    return ports::TraceDevice(std::move(device), name, "the test's line", kept_);
  }

 private:
  std::shared_ptr<sim::SimLine> line_;
  ports::TraceOptions written_;
  ports::TraceOptions kept_;
};

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A whole run of the simulated unit (FORMAT at once) with files of
// `bytes`, traced both ways; the written trace's lines.
std::vector<std::string> TracedRun(bool clocked, size_t bytes, const std::shared_ptr<ports::TraceRing>& ring) {
  zel::testing::TempDir dir;
  std::vector<uint8_t> text(bytes);
  for (size_t i = 0; i < bytes; ++i) text[i] = static_cast<uint8_t>("line of text\r\n"[i % 14]);
  std::vector<uint8_t> binary(bytes);
  for (size_t i = 0; i < bytes; ++i) binary[i] = static_cast<uint8_t>(i * 7 + i / 256);
  dir.Write("TEST.TXT", text);
  dir.Write("TEST.BIN", binary);
  sim::SimUnitConfig config;
  config.cardInsertedAfterMounts = 3;  // as few as a passing run allows
  config.formatDelayMs = 0;
  sim::VirtualClock clock;
  auto unit = sim::ConnectSimUnit(clock, config);
  std::string reason;
  auto sink = ports::TraceSink::ToFile(dir.File("trace"), false, reason);
  EXPECT_NE(sink, nullptr) << reason;
  TwiceTracedOpener opener(unit.line, ports::TraceOptions{sink, false, "", &clock},
                           ports::TraceOptions{nullptr, false, "", &clock, ring});
  zel::testing::RecordingBeeper beeper;
  platform::InlineUiThread uiThread;
  zel::testing::RecordingWindow window;
  comm::RunChoice choice{"sim", clocked, dir.Path()};
  comm::TComm comm(comm::CommServices{opener, clock, beeper, uiThread, window}, choice);
  comm.RunTests();
  EXPECT_EQ(window.reports.size(), 1u);
  if (!window.reports.empty()) {
    EXPECT_EQ(window.reports[0].outcome, model::Outcome::Passed);
  }
  sink.reset();
  std::ifstream in(dir.File("trace"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// "# trace of sim (the test's line), opened 2026-...": the time it was
// opened differs by the moment between the two traces' openings.
std::string WithoutOpeningTime(const std::string& line) { return line.substr(0, line.find(", opened ")); }

// The bytes on the data lines among `lines`.
size_t WireBytes(const std::vector<std::string>& lines) {
  size_t bytes = 0;
  for (const std::string& line : lines) {
    if (line.size() > 12 && (line[11] == '>' || line[11] == '<')) bytes += line.substr(12, 48).find_last_not_of(' ') / 3 + 1;
  }
  return bytes;
}

}  // namespace

TEST(TraceRing, MadeTextItReadsLineForLineAsTheTraceWrittenAsTheRunWent) {
  for (const bool clocked : {false, true}) {
    SCOPED_TRACE(clocked ? "ZEL7T" : "port mode");
    const auto ring = std::make_shared<ports::TraceRing>(1 << 20, 1 << 20);
    const std::vector<std::string> written = TracedRun(clocked, 1300, ring);
    std::vector<std::string> kept = SplitLines(ring->Format());
    ASSERT_GT(written.size(), 100u);
    ASSERT_EQ(kept.size(), written.size());
    EXPECT_EQ(WithoutOpeningTime(kept[0]), WithoutOpeningTime(written[0]));
    for (size_t i = 1; i < kept.size(); ++i) ASSERT_EQ(kept[i], written[i]) << "line " << i;
    EXPECT_EQ(ring->DroppedLines(), 0u);
  }
}

TEST(TraceRing, ARingTooSmallForTheRunKeepsItsHeadAndItsTailAndCountsWhatItLeftOutBetween) {
  const auto ring = std::make_shared<ports::TraceRing>(600, 2000);
  const std::vector<std::string> written = TracedRun(false, 8000, ring);
  const std::vector<std::string> kept = SplitLines(ring->Format());
  size_t note = 0;
  while (note < kept.size() && kept[note].find(" left out here (") == std::string::npos) ++note;
  ASSERT_LT(note, kept.size());
  ASSERT_GT(note, 5u);
  const std::vector<std::string> head(kept.begin(), kept.begin() + static_cast<long>(note));
  const std::vector<std::string> tail(kept.begin() + static_cast<long>(note) + 1, kept.end());
  ASSERT_GT(tail.size(), 5u);
  // The head's lines are the trace's first; the last one may end early,
  // where the rest of its bytes were left out. The tail's are its last;
  // its first may begin late.
  EXPECT_EQ(WithoutOpeningTime(head[0]), WithoutOpeningTime(written[0]));
  for (size_t i = 1; i + 1 < head.size(); ++i) EXPECT_EQ(head[i], written[i]) << "head line " << i;
  for (size_t i = 1; i < tail.size(); ++i) {
    EXPECT_EQ(tail[tail.size() - i], written[written.size() - i]) << "tail line " << i << " from the end";
  }
  EXPECT_EQ(tail.back().substr(11), "close");
  // What it says it left out is what is missing.
  unsigned long long lines = 0, bytes = 0;
  ASSERT_EQ(std::sscanf(kept[note].c_str(), "# %llu lines left out here (%llu bytes on the wire)", &lines, &bytes), 2)
      << kept[note];
  EXPECT_EQ(bytes, WireBytes(written) - WireBytes(head) - WireBytes(tail));
  const size_t missing = written.size() - head.size() - tail.size();
  EXPECT_GE(lines + 1, missing);
  EXPECT_LE(lines, missing + 1);
  EXPECT_GT(bytes, 3 * 8000u);
}

TEST(TraceRing, EachKeptLineHasItsOwnTimeWhateverTheStepsBetweenTimesAndWhereverTheRingWraps) {
  // Times a microsecond apart, hours apart, and back (a clock set back);
  // texts without a time between them; the ring wrapping many times.
  ports::TraceRing ring(64, 1024);
  ring.Text("# trace of COM1");
  std::vector<std::string> expected{"# trace of COM1"};
  uint64_t micros = 0;
  const uint64_t steps[] = {1, 127, 128, 70000, uint64_t{5} << 32, 3};
  for (int n = 0; n < 400; ++n) {
    if (n % 7 == 3) {
      micros -= 40;
    } else {
      micros += steps[n % 6];
    }
    if (n % 5 == 0) {
      ring.Text("# note " + std::to_string(n));
      expected.push_back("# note " + std::to_string(n));
    }
    const std::string what = "event " + std::to_string(n) + std::string(static_cast<size_t>(n % 150), '.');
    ring.Event(micros, what);
    expected.push_back(ports::TraceStamp(static_cast<double>(micros) / 1000.0) + what);
  }
  const std::vector<std::string> kept = SplitLines(ring.Format());
  size_t note = 0;
  while (note < kept.size() && kept[note].find(" left out here (") == std::string::npos) ++note;
  ASSERT_LT(note, kept.size());
  ASSERT_GT(kept.size() - note, 5u);
  for (size_t i = 0; i < note; ++i) EXPECT_EQ(kept[i], expected[i]) << "head line " << i;
  for (size_t i = 1; i < kept.size() - note; ++i) {
    EXPECT_EQ(kept[kept.size() - i], expected[expected.size() - i]) << "tail line " << i << " from the end";
  }
  EXPECT_EQ(ring.DroppedLines(), expected.size() - (kept.size() - 1));
}
