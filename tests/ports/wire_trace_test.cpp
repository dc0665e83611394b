// The wire trace around a port: bytes each way as hex and text, line events,
// clocked bytes whole unless every line operation is asked for.
#include <gtest/gtest.h>

#include <fstream>

#include "ports/wire_trace.h"
#include "support/comm_rig.h"
#include "support/scripted_peer.h"
#include "support/temp_dir.h"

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
    opener = std::make_unique<TracingOpener>(rig.line, ports::TraceOptions{sink, lines, std::move(label)});
    comm = std::make_unique<comm::TComm>(
        comm::CommServices{*opener, rig.clock, rig.beeper, rig.uiThread, rig.window}, comm::RunChoice{});
    comm->ClockedMode = clocked;
  }
  // The trace's lines without their times (the first 11 characters).
  std::vector<std::string> Lines() {
    std::ifstream in(dir.File("trace"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      lines.push_back(line.rfind("#", 0) == 0 || line.size() < 11 ? line : line.substr(11));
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
