// The wire trace around a port: bytes each way as hex and text, line events,
// clocked bytes whole unless every line operation is asked for, all timed
// on the virtual clock the run waits on.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <fstream>

#include "ports/wire_trace.h"
#include "support/comm_rig.h"
#include "support/scripted_peer.h"
#include "support/temp_dir.h"
#include "support/time_bound.h"

using namespace zel;
using zel::testing::ScriptedPeer;

namespace {

// Opens the rig's line with the trace around it.
class TracingOpener final : public platform::SerialPortOpener {
 public:
  TracingOpener(std::shared_ptr<sim::SimLine> line, ports::TraceOptions options)
      : line_(std::move(line)), options_(std::move(options)) {}
  std::unique_ptr<platform::SerialDevice> Open(const std::string& name, std::string& reason) override {
    return ports::TraceDevice(sim::OpenSimDevice(line_, reason), name, "the test's line", options_);
  }

 private:
  std::shared_ptr<sim::SimLine> line_;
  ports::TraceOptions options_;
};

struct TraceRig {
  explicit TraceRig(bool clocked, bool lines = false, std::string label = "") : rig(peer, clocked) {
    std::string reason;
    auto sink = ports::TraceSink::ToFile(dir.File("trace"), false, reason);
    EXPECT_NE(sink, nullptr) << reason;
    opener = std::make_unique<TracingOpener>(rig.line, ports::TraceOptions{sink, lines, std::move(label), &rig.clock});
    comm = std::make_unique<comm::TComm>(
        comm::CommServices{*opener, rig.clock, rig.beeper, rig.uiThread, rig.window}, comm::RunChoice{});
    comm->ClockedMode = clocked;
  }
  // The trace's lines, with their times (the first 11 characters) or without.
  std::vector<std::string> Lines(bool withTimes = false) {
    std::ifstream in(dir.File("trace"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      lines.push_back(withTimes || line.rfind("#", 0) == 0 || line.size() < 11 ? line : line.substr(11));
    }
    return lines;
  }

  zel::testing::TempDir dir;
  std::shared_ptr<ScriptedPeer> peer = std::make_shared<ScriptedPeer>();
  zel::testing::CommRig rig;
  std::unique_ptr<TracingOpener> opener;
  std::unique_ptr<comm::TComm> comm;
};

bool Has(const std::vector<std::string>& lines, const std::string& wanted) {
  return std::find(lines.begin(), lines.end(), wanted) != lines.end();
}

int CountStarting(const std::vector<std::string>& lines, const std::string& start) {
  int count = 0;
  for (const std::string& line : lines) count += line.rfind(start, 0) == 0 ? 1 : 0;
  return count;
}

}  // namespace

TEST(WireTrace, ShowsEveryByteEachWayAndEveryLineEventInPortMode) {
  TraceRig trace(false);
  trace.peer->replies = {"ZEL 1.0"};
  ASSERT_TRUE(trace.comm->OpenPort("COM1"));
  std::string reply;
  ASSERT_EQ(trace.comm->TextCommand("VERSION", reply, true), 0);
  trace.comm->SetBreak();
  trace.comm->ClearBreak();
  trace.comm->ClosePort();

  const std::vector<std::string> lines = trace.Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].rfind("# trace of COM1 (the test's line), opened 20", 0), 0u) << lines[0];
  for (const char* expected : {
           "open", "settings 19200 8N1, flags 0x0001", "RTS off", "DTR off", "purge",
           "> 56 45 52 53 49 4F 4E 0D                          |VERSION.|",
           "< 5A 45 4C 20 31 2E 30 0D                          |ZEL 1.0.|", "break on", "break off", "close"}) {
    EXPECT_TRUE(Has(lines, expected)) << expected;
  }
}

TEST(WireTrace, ShowsClockedBytesWholeFramedByRtsAndDsrUnlessEveryLineIsAsked) {
  for (const bool everyLine : {false, true}) {
    SCOPED_TRACE(everyLine ? "every line" : "whole bytes");
    TraceRig trace(true, everyLine);
    trace.peer->replies = {"OK"};
    ASSERT_TRUE(trace.comm->OpenPort("COM1"));
    std::string reply;
    ASSERT_EQ(trace.comm->TextCommand("MOUNT", reply, true), 0);
    ASSERT_EQ(reply, "OK");
    const std::vector<std::string> lines = trace.Lines();
    if (everyLine) {
      // Each byte on a line of its own, between its line operations.
      EXPECT_EQ(CountStarting(lines, "> 4D "), 1);
      EXPECT_EQ(CountStarting(lines, "< 4B "), 1);
    } else {
      EXPECT_TRUE(Has(lines, "> 4D 4F 55 4E 54 0D                                |MOUNT.| (clocked)"));
      EXPECT_TRUE(Has(lines, "< 4F 4B 0D                                         |OK.| (clocked)"));
    }
    EXPECT_TRUE(Has(lines, "RTS on"));
    EXPECT_TRUE(Has(lines, "DSR on"));
    // Nine bytes of eight bits: 72 clock pulses, each a break on and off.
    EXPECT_EQ(CountStarting(lines, "break on"), everyLine ? 72 : 0);
    EXPECT_EQ(CountStarting(lines, "break off"), everyLine ? 72 : 0);
    EXPECT_EQ(CountStarting(lines, "DTR ") > 2, everyLine);
  }
}

TEST(WireTrace, PutsTheLabelOnEveryLineAndShowsAFailedPort) {
  TraceRig trace(false, false, "COM2 ");
  ASSERT_TRUE(trace.comm->OpenPort("COM2"));
  trace.rig.line->pulled = true;
  std::string reply;
  EXPECT_EQ(trace.comm->TextCommand("VERSION", reply, true), comm::kNoErrorNumber);
  std::ifstream in(trace.dir.File("trace"));
  bool failureShown = false;
  for (std::string line; std::getline(in, line);) {
    EXPECT_EQ(line.rfind("COM2 ", 0), 0u) << line;
    failureShown = failureShown || line.find("port failed (write)") != std::string::npos;
  }
  EXPECT_TRUE(failureShown);
}

TEST(WireTrace, TimesEveryLineOnTheClockTheRunWaitsOnAndGathersBytesByIt) {
  // Bytes up to 20 ms apart share a line, stamped with the first one's time;
  // a byte later than that starts a line of its own. No real time passes.
  TraceRig trace(false);
  sim::VirtualClock& clock = trace.rig.clock;
  const uint64_t beforeOpen = clock.NowMicros();
  ASSERT_TRUE(trace.comm->OpenPort("COM1"));
  const uint64_t afterOpen = clock.NowMicros();
  clock.Advance(1234567);
  const uint8_t bytes[] = {'A', 'B', 'C', 'D'};
  ASSERT_TRUE(trace.comm->SendBlock(bytes, 2));
  const uint64_t firstSent = clock.NowMicros();
  clock.Advance(19000);
  ASSERT_TRUE(trace.comm->SendBlock(bytes + 2, 1));
  clock.Advance(21000);
  ASSERT_TRUE(trace.comm->SendBlock(bytes + 3, 1));
  const uint64_t lastSent = clock.NowMicros();
  trace.comm->ClosePort();

  double openAt = -1;
  std::vector<std::string> dataLines;
  for (const std::string& line : trace.Lines(true)) {
    if (line.find(" > ") != std::string::npos) dataLines.push_back(line);
    if (line.size() > 11 && line.substr(11) == "open") openAt = std::stod(line.substr(0, 10));
  }
  ASSERT_EQ(dataLines.size(), 2u);
  EXPECT_NE(dataLines[0].find("|ABC|"), std::string::npos) << dataLines[0];
  EXPECT_NE(dataLines[1].find("|D|"), std::string::npos) << dataLines[1];
  const double firstAt = std::stod(dataLines[0].substr(0, 10));
  const double lastAt = std::stod(dataLines[1].substr(0, 10));
  EXPECT_EQ(openAt, 0.0);
  EXPECT_GE(firstAt, static_cast<double>(firstSent - afterOpen) / 1000 - 0.001);
  EXPECT_LE(firstAt, static_cast<double>(firstSent - beforeOpen) / 1000 + 0.001);
  EXPECT_NEAR(lastAt - firstAt, static_cast<double>(lastSent - firstSent) / 1000, 0.0015);
}

TEST(WireTrace, PutsSixteenBytesOnALineAndTheRestOnTheNext) {
  TraceRig trace(false);
  trace.peer->replies = {"ZEL SIMULATED UNIT 1.0"};
  ASSERT_TRUE(trace.comm->OpenPort("COM1"));
  std::string reply;
  ASSERT_EQ(trace.comm->TextCommand("VERSION", reply, true), 0);
  trace.comm->ClosePort();
  const std::vector<std::string> lines = trace.Lines();
  EXPECT_TRUE(Has(lines, "< 5A 45 4C 20 53 49 4D 55 4C 41 54 45 44 20 55 4E  |ZEL SIMULATED UN|"));
  EXPECT_TRUE(Has(lines, "< 49 54 20 31 2E 30 0D                             |IT 1.0.|"));
}

TEST(WireTrace, TheHeaderGivesTheLocalTimeTheTraceBegan) {
  // To the minute, as the C library tells the local time before and after:
  // a date or an hour off shows.
  const auto minute = [] {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M", &parts);
    return std::string(text);
  };
  TraceRig trace(false);
  const std::string before = minute();
  ASSERT_TRUE(trace.comm->OpenPort("COM1"));
  const std::string after = minute();
  trace.comm->ClosePort();
  const std::string header = trace.Lines().at(0);
  const std::string opened = header.substr(header.find(", opened ") + 9);
  EXPECT_TRUE(opened.rfind(before, 0) == 0 || opened.rfind(after, 0) == 0) << header << " at " << before;
}

TEST(TraceSink, APathThatCannotTakeATraceIsRefusedAtOnceWithItsReason) {
  const zel::testing::TimeBound bound(zel::testing::kOddFileBound);
  zel::testing::TempDir dir;
  struct Case {
    const char* name;
    std::string path;
    const char* why;
  } cases[] = {
      {"a directory", dir.Path(), "Is a directory"},
      {"a missing directory", dir.File("no/such/dir/trace"), "No such file or directory"},
      {"a FIFO that nothing reads", dir.File("fifo"), "a FIFO that nothing reads"},
  };
  ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string reason;
    EXPECT_EQ(ports::TraceSink::ToFile(c.path, false, reason), nullptr);
    EXPECT_EQ(reason, "cannot open the trace file " + c.path + ": " + c.why);
  }
}

TEST(TraceSink, AReaderThatStopsReadingEndsTheTraceInsteadOfHoldingTheRun) {
  const zel::testing::TimeBound bound(zel::testing::kOddFileBound);
  zel::testing::TempDir dir;
  const std::string path = dir.File("fifo");
  const zel::testing::OddFileHolder reader(zel::testing::OddFile::FifoWithAReader, path);  // never reads
  std::string reason;
  const auto sink = ports::TraceSink::ToFile(path, false, reason);
  ASSERT_NE(sink, nullptr) << reason;
  const auto start = std::chrono::steady_clock::now();
  // Far more than a pipe holds.
  for (int i = 0; i < 5000; ++i) sink->WriteLine(std::string(99, 'x'));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(ports::TraceSink::kStallLimitMs)) << "a slow reader gets its time";
  EXPECT_LT(took, std::chrono::seconds(3)) << "but only once";
  EXPECT_EQ(sink->Failure(), "the trace to " + path + " ended early: its reader does not keep up");
}

TEST(WireTrace, ANoteFromBeneathTheSerialCallsTakesItsPlaceAmongTheBytes) {
  TraceRig trace(false);
  trace.peer->replies = {"ZEL 1.0"};
  ASSERT_TRUE(trace.comm->OpenPort("COM1"));
  std::string reply;
  ASSERT_EQ(trace.comm->TextCommand("VERSION", reply, true), 0);
  ports::TraceNote(*trace.comm->PortHandle, "telnet < FLOWCONTROL-SUSPEND");
  trace.comm->ClosePort();
  const std::vector<std::string> lines = trace.Lines();
  const auto at = [&](const std::string& text) { return std::find(lines.begin(), lines.end(), text) - lines.begin(); };
  EXPECT_LT(at("< 5A 45 4C 20 31 2E 30 0D                          |ZEL 1.0.|"), at("telnet < FLOWCONTROL-SUSPEND"));
  EXPECT_LT(at("telnet < FLOWCONTROL-SUSPEND"), at("close"));
  EXPECT_LT(at("close"), static_cast<long>(lines.size()));

  // A device without a trace has nowhere to note it.
  std::string why;
  auto untraced = sim::OpenSimDevice(std::make_shared<sim::SimLine>(trace.rig.clock, trace.peer), why);
  ASSERT_NE(untraced, nullptr) << why;
  ports::TraceNote(*untraced, "telnet < FLOWCONTROL-RESUME");
  EXPECT_FALSE(Has(trace.Lines(), "telnet < FLOWCONTROL-RESUME"));
}
