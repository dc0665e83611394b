// The wire trace around a port: bytes each way as hex and text, line events,
// clocked bytes whole unless every line operation is asked for, all timed
// on the virtual clock the run waits on.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <algorithm>
#include <fstream>
#include <iterator>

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
  // The line is shared with the rig, not owned here, so a test can still act on it, as by setting
  // `pulled`, while a port opened on it is in use.
  TracingOpener(std::shared_ptr<sim::SimLine> line, ports::TraceOptions options)
      : line_(std::move(line)), options_(std::move(options)) {}
  // The trace begins before the device is opened, and the device is then wrapped in it. Each call
  // replaces `trace`, so a test that opened two ports could reach the notes of the second one
  // only.
  std::unique_ptr<platform::SerialDevice> Open(const std::string& name, std::string& reason) override {
    trace = ports::PortTrace::Begin(name, "the test's line", options_);
    return ports::TraceDevice(sim::OpenSimDevice(line_, reason), trace);
  }
  // Holding it here as well lets a test call Note after the port has closed.
  std::shared_ptr<ports::PortTrace> trace;  // of the port opened last

 private:
  std::shared_ptr<sim::SimLine> line_;
  ports::TraceOptions options_;
};

// A TComm whose opener puts the trace between it and a simulated line, with a scripted peer at the
// far end and the trace in a temporary file. The order of the members matters: `peer` must exist
// before `rig` is built from it, and `comm`, declared last, is destroyed first, while the opener
// and the rig it was given still live.
struct TraceRig {
  explicit TraceRig(bool clocked, bool lines = false, std::string label = "") : rig(peer, clocked) {
    std::string reason;
    auto sink = ports::TraceSink::ToFile(dir.File("trace"), false, reason);
    EXPECT_NE(sink, nullptr) << reason;
    // The trace gets the rig's own virtual clock, so its times can be compared exactly with what a
    // test reads from `rig.clock`.
    opener = std::make_unique<TracingOpener>(rig.line, ports::TraceOptions{sink, lines, std::move(label), &rig.clock});
    comm = std::make_unique<comm::TComm>(
        comm::CommServices{*opener, rig.clock, rig.beeper, rig.uiThread, rig.window}, comm::RunChoice{});
    // The mode is given twice, to the rig above and to TComm here; the two must agree.
    comm->ClockedMode = clocked;
  }
  // The trace's lines, with their times (the first 11 characters) or without.
  std::vector<std::string> Lines(bool withTimes = false) {
    std::ifstream in(dir.File("trace"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      // The time takes ten columns and a space, so "     0.000 open" becomes "open". Header lines
      // carry no time and stay whole, and a line under 11 characters is kept because substr would
      // throw past its end. A label moves the columns, so this does not suit a labelled trace.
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

// Compares whole lines, padding included, and says nothing of where in the trace the line stands.
bool Has(const std::vector<std::string>& lines, const std::string& wanted) {
  return std::find(lines.begin(), lines.end(), wanted) != lines.end();
}

// A line counts when `start` is at its very beginning: rfind from position 0 can match nowhere
// else.
int CountStarting(const std::vector<std::string>& lines, const std::string& start) {
  int count = 0;
  for (const std::string& line : lines) count += line.rfind(start, 0) == 0 ? 1 : 0;
  return count;
}

}  // namespace

TEST(WireTrace, ShowsEveryByteEachWayAndEveryLineEventInPortMode) {
  TraceRig trace(false);
  // The reply is scripted without its carriage return, yet the trace below ends it with 0D: the
  // trace shows the bytes on the line, not the text the caller sees.
  trace.peer->replies = {"ZEL 1.0"};
  ASSERT_TRUE(trace.comm->OpenPort("COM1"));
  std::string reply;
  ASSERT_EQ(trace.comm->TextCommand("VERSION", reply, true), 0);
  trace.comm->SetBreak();
  trace.comm->ClearBreak();
  trace.comm->ClosePort();

  const std::vector<std::string> lines = trace.Lines();
  ASSERT_FALSE(lines.empty());
  // The comparison stops after the first two digits of the year, since the rest of the time
  // differs from run to run.
  EXPECT_EQ(lines[0].rfind("# trace of COM1 (the test's line), opened 20", 0), 0u) << lines[0];
  // These are checked for presence, not for order. The hex column is as wide as sixteen bytes
  // need, so the text of a shorter line begins at the same place.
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
    // With their carriage returns, MOUNT is six bytes out and OK three bytes in, which makes the
    // nine bytes counted below.
    ASSERT_EQ(trace.comm->TextCommand("MOUNT", reply, true), 0);
    ASSERT_EQ(reply, "OK");
    const std::vector<std::string> lines = trace.Lines();
    if (everyLine) {
      // Each byte on a line of its own, between its line operations.
      EXPECT_EQ(CountStarting(lines, "> 4D "), 1);
      // 4B is the second byte of the reply, so a line can begin with it only if the bytes were not
      // gathered. Gathered, the line would begin with 4F, as in the other branch.
      EXPECT_EQ(CountStarting(lines, "< 4B "), 1);
    } else {
      EXPECT_TRUE(Has(lines, "> 4D 4F 55 4E 54 0D                                |MOUNT.| (clocked)"));
      EXPECT_TRUE(Has(lines, "< 4F 4B 0D                                         |OK.| (clocked)"));
    }
    // RTS and DSR frame the exchange, so their lines are expected in both modes; what the mode
    // decides is whether the pulses between them show.
    EXPECT_TRUE(Has(lines, "RTS on"));
    EXPECT_TRUE(Has(lines, "DSR on"));
    // Nine bytes of eight bits: 72 clock pulses, each a break on and off.
    EXPECT_EQ(CountStarting(lines, "break on"), everyLine ? 72 : 0);
    EXPECT_EQ(CountStarting(lines, "break off"), everyLine ? 72 : 0);
    // Compares two truths: more than two DTR lines exactly when every line is asked for. Up to two
    // are allowed otherwise, so the few changes outside the bytes do not fail the test.
    EXPECT_EQ(CountStarting(lines, "DTR ") > 2, everyLine);
  }
}

TEST(WireTrace, PutsTheLabelOnEveryLineAndShowsAFailedPort) {
  TraceRig trace(false, false, "COM2 ");
  ASSERT_TRUE(trace.comm->OpenPort("COM2"));
  // Pulled after the opening has succeeded, so that the first thing to fail is the command's
  // write.
  trace.rig.line->pulled = true;
  std::string reply;
  EXPECT_EQ(trace.comm->TextCommand("VERSION", reply, true), comm::kNoErrorNumber);
  // Read directly, because Lines() cuts at a fixed column and the label shifts it. The label's own
  // trailing space separates it from what follows, and the header must carry it too.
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
  // The trace's zero lies somewhere within OpenPort, which may itself take virtual time. The two
  // readings around it bracket that moment and give the bounds for the first stamp below.
  const uint64_t beforeOpen = clock.NowMicros();
  ASSERT_TRUE(trace.comm->OpenPort("COM1"));
  const uint64_t afterOpen = clock.NowMicros();
  clock.Advance(1234567);
  const uint8_t bytes[] = {'A', 'B', 'C', 'D'};
  ASSERT_TRUE(trace.comm->SendBlock(bytes, 2));
  const uint64_t firstSent = clock.NowMicros();
  // 19 ms after A and B is still within the limit, so C joins their line.
  clock.Advance(19000);
  ASSERT_TRUE(trace.comm->SendBlock(bytes + 2, 1));
  // 21 ms after C is past the limit, so D starts the second line. One millisecond to either side
  // of 20 pins the limit closely.
  clock.Advance(21000);
  ASSERT_TRUE(trace.comm->SendBlock(bytes + 3, 1));
  const uint64_t lastSent = clock.NowMicros();
  trace.comm->ClosePort();

  // A value no trace line gives, so a missing "open" line fails the check for 0.0 below.
  double openAt = -1;
  std::vector<std::string> dataLines;
  for (const std::string& line : trace.Lines(true)) {
    // With the times kept, the direction mark has a space on both sides, which picks out the lines
    // of bytes sent.
    if (line.find(" > ") != std::string::npos) dataLines.push_back(line);
    if (line.size() > 11 && line.substr(11) == "open") openAt = std::stod(line.substr(0, 10));
  }
  // Must stop the test if it fails: the lines below index both entries.
  ASSERT_EQ(dataLines.size(), 2u);
  EXPECT_NE(dataLines[0].find("|ABC|"), std::string::npos) << dataLines[0];
  EXPECT_NE(dataLines[1].find("|D|"), std::string::npos) << dataLines[1];
  const double firstAt = std::stod(dataLines[0].substr(0, 10));
  const double lastAt = std::stod(dataLines[1].substr(0, 10));
  EXPECT_EQ(openAt, 0.0);
  // The clock counts microseconds and the trace writes milliseconds, hence the division by 1000.
  // The slack of 0.001 is one microsecond, the last digit a stamp shows.
  EXPECT_GE(firstAt, static_cast<double>(firstSent - afterOpen) / 1000 - 0.001);
  EXPECT_LE(firstAt, static_cast<double>(firstSent - beforeOpen) / 1000 + 0.001);
  // The distance between the stamps does not depend on the trace's zero, so it can be checked more
  // tightly than either stamp alone. The two advances make up 40 ms of it.
  EXPECT_NEAR(lastAt - firstAt, static_cast<double>(lastSent - firstSent) / 1000, 0.0015);
}

TEST(WireTrace, PutsSixteenBytesOnALineAndTheRestOnTheNext) {
  TraceRig trace(false);
  // 22 characters and the carriage return are 23 bytes: sixteen fill the first line and seven are
  // left for the second.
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
  // Read on both sides of the opening, so that a minute that turns in between still matches one of
  // the two.
  const std::string before = minute();
  ASSERT_TRUE(trace.comm->OpenPort("COM1"));
  const std::string after = minute();
  trace.comm->ClosePort();
  const std::string header = trace.Lines().at(0);
  // The 9 is the length of ", opened ", which leaves the time at the start of `opened`. The check
  // below compares it as far as the minute and ignores what follows.
  const std::string opened = header.substr(header.find(", opened ") + 9);
  EXPECT_TRUE(opened.rfind(before, 0) == 0 || opened.rfind(after, 0) == 0) << header << " at " << before;
}

TEST(TraceSink, APathThatCannotTakeATraceIsRefusedAtOnceWithItsReason) {
  const zel::testing::TimeBound bound(zel::testing::kOddFileBound);
  zel::testing::TempDir dir;
  struct Case {
    const char* name;
    std::string path;
    // The first two are the system's own texts for the failed open; the third is the sink's
    // wording, for a case that needs its own check.
    const char* why;
  } cases[] = {
      {"a directory", dir.Path(), "Is a directory"},
      {"a missing directory", dir.File("no/such/dir/trace"), "No such file or directory"},
      {"a FIFO that nothing reads", dir.File("fifo"), "a FIFO that nothing reads"},
  };
  // The table holds just the path; the FIFO has to exist before the loop reaches it. A plain
  // blocking open for writing would wait there until a reader came, and none does.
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
  // Must come before the sink is opened: a FIFO without a reader is refused, as the test above
  // shows.
  const zel::testing::OddFileHolder reader(zel::testing::OddFile::FifoWithAReader, path);  // never reads
  std::string reason;
  const auto sink = ports::TraceSink::ToFile(path, false, reason);
  ASSERT_NE(sink, nullptr) << reason;
  const auto start = std::chrono::steady_clock::now();
  // Far more than a pipe holds.
  for (int i = 0; i < 5000; ++i) sink->WriteLine(std::string(99, 'x'));
  const auto took = std::chrono::steady_clock::now() - start;
  // The 5000 lines of 100 bytes with their newlines are 500000 bytes, so the pipe fills early and
  // most lines come after the stall. The lower bound shows that the sink waited for its reader,
  // the upper one that the lines after the stall did not each wait again.
  EXPECT_GE(took, std::chrono::milliseconds(ports::TraceSink::kStallLimitMs)) << "a slow reader gets its time";
  EXPECT_LT(took, std::chrono::seconds(3)) << "but only once";
  // The failure is kept in the sink for the caller to ask for; WriteLine itself is called on
  // without a check.
  EXPECT_EQ(sink->Failure(), "the trace to " + path + " ended early: its reader does not keep up");
}

TEST(WireTrace, ANoteFromBeneathTheSerialCallsTakesItsPlaceAmongTheBytes) {
  TraceRig trace(false);
  trace.peer->replies = {"ZEL 1.0"};
  ASSERT_TRUE(trace.comm->OpenPort("COM1"));
  std::string reply;
  ASSERT_EQ(trace.comm->TextCommand("VERSION", reply, true), 0);
  // Goes to the same PortTrace that the open device writes through, which is what puts the note in
  // order with the bytes.
  trace.opener->trace->Note("telnet < FLOWCONTROL-SUSPEND");
  trace.comm->ClosePort();
  const std::vector<std::string> lines = trace.Lines();
  // The index of a line, or the number of lines when it is missing. A missing line therefore
  // compares as later than all others, and the last check of the chain, that "close" is below the
  // size, proves that each line before it was found too.
  const auto at = [&](const std::string& text) { return std::find(lines.begin(), lines.end(), text) - lines.begin(); };
  EXPECT_LT(at("< 5A 45 4C 20 31 2E 30 0D                          |ZEL 1.0.|"), at("telnet < FLOWCONTROL-SUSPEND"));
  EXPECT_LT(at("telnet < FLOWCONTROL-SUSPEND"), at("close"));
  EXPECT_LT(at("close"), static_cast<long>(lines.size()));

  // A port that has closed has nowhere to note it.
  trace.opener->trace->Note("telnet < FLOWCONTROL-RESUME");
  EXPECT_FALSE(Has(trace.Lines(), "telnet < FLOWCONTROL-RESUME"));
}

TEST(WireTrace, WhatAPortToldWhileItOpenedFollowsItsOpenLineAndIsLeftOutWhenItDidNotOpen) {
  zel::testing::TempDir dir;
  std::string reason;
  auto sink = ports::TraceSink::ToFile(dir.File("trace"), false, reason);
  ASSERT_NE(sink, nullptr) << reason;
  sim::VirtualClock clock;
  const ports::TraceOptions options{sink, false, "", &clock};
  // Callers must expect a null trace: without a sink there is nothing to write to.
  EXPECT_EQ(ports::PortTrace::Begin("COM1", "x", ports::TraceOptions{}), nullptr) << "no sink, no trace";

  const auto failing = ports::PortTrace::Begin("COM2", "/dev/ttyS1", options);
  ASSERT_NE(failing, nullptr);
  // This note must not appear in the expected lines: notes are held back until the port opens, and
  // this one fails.
  failing->Note("telnet > WILL COM-PORT-OPTION");
  // The duration comes from the caller, in milliseconds, and is shown as the failure's time; the
  // virtual clock has not moved here.
  failing->OpenFailed("no answer", 3.0);

  const auto opening = ports::PortTrace::Begin("COM1", "rfc2217://127.0.0.1:1", options);
  ASSERT_NE(opening, nullptr);
  opening->Note("telnet > WILL COM-PORT-OPTION");
  // The attempt takes 10 ms in all, yet the notes are expected at 0.000. Times count from the
  // moment the device is open, and what was told earlier is stamped with that moment rather than a
  // negative time.
  clock.Advance(5000);
  opening->Note("telnet < DO COM-PORT-OPTION");
  clock.Advance(5000);
  {
    // The device lives in this block alone, so its "close" line is written before the file is
    // read.
    auto peer = std::make_shared<zel::testing::SilentPeer>();
    auto device = ports::TraceDevice(sim::OpenSimDevice(std::make_shared<sim::SimLine>(clock, peer), reason), opening);
    ASSERT_NE(device, nullptr) << reason;
  }
  std::ifstream in(dir.File("trace"));
  std::vector<std::string> lines;
  // Forty characters reach just to the end of "not opened" for COM2 and to the comma after the
  // bracket for COM1, which drops the date. A longer name or path in either call would need
  // another length.
  for (std::string line; std::getline(in, line);) lines.push_back(line.rfind("#", 0) == 0 ? line.substr(0, 40) : line);
  const std::vector<std::string> expected = {
      "# trace of COM2 (/dev/ttyS1), not opened",
      "     3.000 open failed: no answer",
      "# trace of COM1 (rfc2217://127.0.0.1:1),",
      "     0.000 open",
      "     0.000 telnet > WILL COM-PORT-OPTION",
      "     0.000 telnet < DO COM-PORT-OPTION",
      "     0.000 close",
  };
  EXPECT_EQ(lines, expected);
}

namespace {

// A device whose every answer the test sets, for the trace's own lines.
struct DeviceScript {
  bool settingsOk = true;
  bool purgeOk = true;
  bool writeOk = true;
  uint32_t writeTakes = UINT32_MAX;  // the most one write takes
  std::string readBrings;            // what reads bring, then nothing
  bool modemOk = true;
  uint32_t modemStatus = 0;
  bool failed = false;
  bool remote = false;
  std::string failureReason;
};

// Shares the script with the test, which can thus change the answers after the device has been
// handed over to the trace.
class ScriptedDevice final : public platform::SerialDevice {
 public:
  explicit ScriptedDevice(std::shared_ptr<DeviceScript> script) : script_(std::move(script)) {}
  bool GetSettings(platform::PortSettings& settings) override {
    settings = platform::PortSettings{};
    return true;
  }
  bool SetSettings(const platform::PortSettings&) override { return script_->settingsOk; }
  bool GetTimeouts(platform::PortTimeouts&) override { return true; }
  bool SetTimeouts(const platform::PortTimeouts&) override { return true; }
  bool Purge() override { return script_->purgeOk; }
  bool Read(uint8_t* buffer, uint32_t count, uint32_t& got) override {
    // Takes from the front of `readBrings` and erases what it gave. When nothing is left, the read
    // still succeeds with `got` at 0, as a read that timed out does.
    got = static_cast<uint32_t>(std::min<size_t>(count, script_->readBrings.size()));
    std::copy_n(script_->readBrings.begin(), got, buffer);
    script_->readBrings.erase(0, got);
    return true;
  }
  bool Write(const uint8_t*, uint32_t count, uint32_t& written) override {
    // Set whether or not the write then succeeds, so a script can have a write refused although
    // bytes were taken.
    written = std::min(count, script_->writeTakes);
    return script_->writeOk;
  }
  bool SetBreak() override { return true; }
  bool ClearBreak() override { return true; }
  bool GetModemStatus(uint32_t& status) override {
    // Filled in even when the call reports failure, so the caller has to go by the return value.
    status = script_->modemStatus;
    return script_->modemOk;
  }
  bool Failed() const override { return script_->failed; }
  bool IsRemote() const override { return script_->remote; }
  std::string FailureReason() const override { return script_->failureReason; }

 private:
  std::shared_ptr<DeviceScript> script_;
};

// A scripted device behind the trace, on a virtual clock, the trace's lines
// read back with their times or without.
struct ScriptedTrace {
  explicit ScriptedTrace(bool everyLine = false) {
    // A trace that showed the clock's own reading would begin at 5000.000 instead of 0.000.
    clock.Advance(5000000);  // times count from the opening, not from the clock's start
    std::string reason;
    sink = ports::TraceSink::ToFile(dir.File("trace"), false, reason);
    EXPECT_NE(sink, nullptr) << reason;
    // This form of TraceDevice takes the name and the path itself, so no PortTrace is needed here.
    // The trace keeps a pointer to `clock`, which is declared before `device` and so outlives it.
    device = ports::TraceDevice(std::make_unique<ScriptedDevice>(script), "COM3", "/dev/ttyS2",
                                ports::TraceOptions{sink, everyLine, "", &clock});
  }
  std::vector<std::string> Lines(bool withTimes = false) const {
    std::ifstream in(dir.File("trace"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      // Headers are left out here, unlike in TraceRig, so the first line of a fresh trace is
      // "open".
      if (line.rfind("#", 0) == 0) continue;
      lines.push_back(withTimes || line.size() < 11 ? line : line.substr(11));
    }
    return lines;
  }
  // The lines after the first `skip`.
  std::vector<std::string> LinesAfter(size_t skip) const {
    const std::vector<std::string> all = Lines();
    // The min keeps the start within the vector when the trace has fewer lines than `skip`; the
    // result is then empty.
    return std::vector<std::string>(all.begin() + static_cast<long>(std::min(skip, all.size())), all.end());
  }
  // Dereferenced without a check: the traced device must offer an observer, also around a device
  // that overrides none itself.
  platform::ClockedTrafficObserver& Observer() { return *device->TrafficObserver(); }

  zel::testing::TempDir dir;
  sim::VirtualClock clock;
  std::shared_ptr<DeviceScript> script = std::make_shared<DeviceScript>();
  std::shared_ptr<ports::TraceSink> sink;
  std::unique_ptr<platform::SerialDevice> device;
};

// A line of bytes as the trace shows it: the direction, the hex of up to
// sixteen bytes in a column of their own, and the text.
std::string DataLine(char direction, const std::string& hex, const std::string& text) {
  // Sixteen bytes take 47 characters with the spaces between them, and 48 with the leading one.
  // Shorter hex is padded to that, so "5A" gets 45 spaces; hex of more than sixteen bytes would be
  // cut off.
  std::string column = " " + hex;
  column.resize(48, ' ');
  return std::string(1, direction) + column + "  |" + text + "|";
}

platform::PortSettings Settings(uint32_t baud, uint8_t dataBits, platform::Parity parity, platform::StopBits stopBits,
                                uint32_t flags) {
  return platform::PortSettings{baud, dataBits, parity, stopBits, flags};
}

}  // namespace

TEST(WireTrace, WritesEachChangeOfTheSettingsOnceWithItsRateFrameAndFlags) {
  using platform::Parity;
  using platform::StopBits;
  namespace flag = platform::PortFlag;
  // One trace serves all the steps, and each is compared with the settings left by the one before,
  // so their order matters. RTS and DTR are flags too, but they get lines of their own and do not
  // repeat the settings line.
  ScriptedTrace trace;
  struct Step {
    const char* what;
    platform::PortSettings settings;
    std::vector<std::string> shown;
  } steps[] = {
      {"the first settings", Settings(19200, 8, Parity::None, StopBits::One, flag::Binary),
       {"settings 19200 8N1, flags 0x0001", "RTS off", "DTR off"}},
      {"the same again", Settings(19200, 8, Parity::None, StopBits::One, flag::Binary), {}},
      {"DTR raised", Settings(19200, 8, Parity::None, StopBits::One, flag::Binary | flag::DtrControlEnable),
       {"DTR on"}},
      {"RTS raised", Settings(19200, 8, Parity::None, StopBits::One,
                              flag::Binary | flag::DtrControlEnable | flag::RtsControlEnable),
       {"RTS on"}},
      {"both lowered", Settings(19200, 8, Parity::None, StopBits::One, flag::Binary), {"RTS off", "DTR off"}},
      {"another rate", Settings(9600, 8, Parity::None, StopBits::One, flag::Binary), {"settings 9600 8N1, flags 0x0001"}},
      {"seven bits", Settings(9600, 7, Parity::None, StopBits::One, flag::Binary), {"settings 9600 7N1, flags 0x0001"}},
      {"odd parity", Settings(9600, 7, Parity::Odd, StopBits::One, flag::Binary), {"settings 9600 7O1, flags 0x0001"}},
      {"even parity", Settings(9600, 7, Parity::Even, StopBits::One, flag::Binary), {"settings 9600 7E1, flags 0x0001"}},
      {"mark parity", Settings(9600, 7, Parity::Mark, StopBits::One, flag::Binary), {"settings 9600 7M1, flags 0x0001"}},
      {"space parity", Settings(9600, 7, Parity::Space, StopBits::One, flag::Binary),
       {"settings 9600 7S1, flags 0x0001"}},
      {"two stop bits", Settings(9600, 7, Parity::Space, StopBits::Two, flag::Binary), {"settings 9600 7S2, flags 0x0001"}},
      {"a flag", Settings(9600, 7, Parity::Space, StopBits::Two, flag::Binary | flag::ParityCheck),
       {"settings 9600 7S2, flags 0x0003"}},
  };
  // Skips what the opening wrote, so each step sees its own lines alone.
  size_t seen = trace.Lines().size();
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    ASSERT_TRUE(trace.device->SetSettings(step.settings));
    EXPECT_EQ(trace.LinesAfter(seen), step.shown);
    seen = trace.Lines().size();
  }
  // Settings the device refused were not set: nothing to show.
  trace.script->settingsOk = false;
  // These differ from the last accepted settings in rate, data bits, parity and stop bits, so a
  // line would appear if refused settings were shown.
  EXPECT_FALSE(trace.device->SetSettings(Settings(1200, 5, Parity::Odd, StopBits::One, flag::Binary)));
  EXPECT_EQ(trace.LinesAfter(seen), std::vector<std::string>{});
}

TEST(WireTrace, ShowsTheModemLinesAtTheFirstReadingAndThenOnlyTheirChanges) {
  using platform::ModemStatus::CtsOn;
  using platform::ModemStatus::DsrOn;
  // The readings build on one another, in one trace. An unreadable status is reported once for a
  // run of them, and a device that has failed gives the port's failure line in its place.
  ScriptedTrace trace;
  struct Reading {
    const char* what;
    bool readable;
    uint32_t status;
    std::vector<std::string> shown;
    bool deviceFailed = false;
  } readings[] = {
      {"the first, both off", true, 0, {"CTS off", "DSR off"}},
      {"the same again", true, 0, {}},
      {"DSR rises", true, DsrOn, {"DSR on"}},
      {"CTS rises", true, DsrOn | CtsOn, {"CTS on"}},
      {"an unreadable status", false, 0, {"modem status cannot be read"}},
      {"another unreadable status", false, 0, {}},
      {"both fall", true, 0, {"CTS off", "DSR off"}},
      {"unreadable as the device fails", false, 0, {"port failed (modem status)"}, true},
  };
  size_t seen = trace.Lines().size();
  for (const Reading& reading : readings) {
    SCOPED_TRACE(reading.what);
    trace.script->modemOk = reading.readable;
    // Set before the call, because the trace asks the device whether it has failed when a call is
    // refused.
    trace.script->failed = reading.deviceFailed;
    trace.script->modemStatus = reading.status;
    uint32_t status = 0;
    EXPECT_EQ(trace.device->GetModemStatus(status), reading.readable);
    EXPECT_EQ(trace.LinesAfter(seen), reading.shown);
    seen = trace.Lines().size();
  }
}

TEST(WireTrace, LeavesTheLineOperationsOfAnExchangeOutOnlyWhileItLasts) {
  using platform::ModemStatus::CtsOn;
  for (const bool everyLine : {false, true}) {
    SCOPED_TRACE(everyLine ? "every line" : "whole bytes");
    ScriptedTrace trace(everyLine);
    uint32_t status = 0;
    // Uses up the first reading, which shows both lines whatever their state; from here on only
    // changes appear.
    ASSERT_TRUE(trace.device->GetModemStatus(status));
    size_t seen = trace.Lines().size();
    const auto lineOperations = [&] {
      // Flips CTS, so that each call has a change to show: on, then off, then on again.
      trace.script->modemStatus ^= CtsOn;
      uint32_t unused = 0;
      trace.device->GetModemStatus(unused);
      trace.device->SetBreak();
      trace.device->ClearBreak();
      std::vector<std::string> shown = trace.LinesAfter(seen);
      seen = trace.Lines().size();
      return shown;
    };
    EXPECT_EQ(lineOperations(), std::vector<std::string>({"CTS on", "break on", "break off"}));
    trace.Observer().ExchangeBegins();
    EXPECT_EQ(lineOperations(), everyLine ? std::vector<std::string>({"CTS off", "break on", "break off"})
                                          : std::vector<std::string>{});
    trace.Observer().ExchangeEnds();
    // CTS went off unseen during the exchange when whole bytes are shown. That "CTS on" appears
    // here means the trace kept following the lines while it left them out; otherwise it would
    // compare on with on and show nothing.
    EXPECT_EQ(lineOperations(), std::vector<std::string>({"CTS on", "break on", "break off"}));
  }
}

TEST(WireTrace, StampsEachLineWithTheMicrosecondsSinceTheOpeningAsMilliseconds) {
  ScriptedTrace trace;
  trace.clock.Advance(1234567);
  ASSERT_TRUE(trace.device->Purge());
  trace.clock.Advance(1);
  uint32_t written = 0;
  const uint8_t byte = 'Z';
  ASSERT_TRUE(trace.device->Write(&byte, 1, written));
  // Closing writes out the byte still waiting for others to join its line, and then the "close"
  // line.
  trace.device.reset();
  const std::vector<std::string> lines = trace.Lines(true);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "     0.000 open");
  EXPECT_EQ(lines[1], "  1234.567 purge");
  // 1234567 microseconds and one more are 1234.568 ms. The byte keeps the time it was written at,
  // even though its line is written out at the close.
  EXPECT_EQ(lines[2], "  1234.568 " + DataLine('>', "5A", "Z"));
  EXPECT_EQ(lines[3], "  1234.568 close");
}

TEST(WireTrace, ShowsWhatTheDeviceRefusedOrCutShort) {
  ScriptedTrace trace;
  // The lines expected below are the bytes and refusals in the order of the calls. The second read
  // brings nothing and leaves no line.
  size_t seen = trace.Lines().size();
  const uint8_t bytes[] = {'a', 'b', 'c'};
  uint32_t written = 0;

  trace.script->purgeOk = false;
  EXPECT_FALSE(trace.device->Purge());
  // A read shows what it brought, not what it asked for.
  trace.script->readBrings = "ok";
  uint8_t buffer[8] = {};
  uint32_t got = 0;
  EXPECT_TRUE(trace.device->Read(buffer, sizeof buffer, got));
  EXPECT_TRUE(trace.device->Read(buffer, sizeof buffer, got));
  // A write that succeeds but takes less than asked is shown as a timeout: first the one byte
  // taken, then "1 of 3". With none taken there is no line of bytes.
  trace.script->writeTakes = 1;
  EXPECT_TRUE(trace.device->Write(bytes, 3, written));
  trace.script->writeTakes = 0;
  EXPECT_TRUE(trace.device->Write(bytes, 3, written));
  trace.script->writeTakes = 3;
  EXPECT_TRUE(trace.device->Write(bytes, 3, written));
  // 30 ms is past the limit for gathering, so the next three bytes start a new line and the "abc"
  // before them is written out.
  trace.clock.Advance(30000);
  // A refused write of a device that still works is no failure of the port.
  trace.script->writeOk = false;
  // Refused, yet it reports three bytes taken. They are still being gathered at the first
  // comparison, and so turn up as the first line of the second one.
  EXPECT_FALSE(trace.device->Write(bytes, 3, written));
  EXPECT_EQ(trace.LinesAfter(seen),
            std::vector<std::string>({"purge refused", DataLine('<', "6F 6B", "ok"), DataLine('>', "61", "a"), "write timed out after 1 of 3",
                                      "write timed out after 0 of 3", DataLine('>', "61 62 63", "abc")}));
  seen = trace.Lines().size();
  // Once the device has failed, a refused call shows it, the first time.
  trace.script->failed = true;
  trace.script->writeTakes = 0;
  EXPECT_FALSE(trace.device->Write(bytes, 3, written));
  EXPECT_FALSE(trace.device->Write(bytes, 3, written));
  EXPECT_EQ(trace.LinesAfter(seen), std::vector<std::string>({DataLine('>', "61 62 63", "abc"), "port failed (write)"}));
}

TEST(WireTrace, ShowsOnlyPrintableAsciiAsItselfBesideTheHex) {
  ScriptedTrace trace;
  // The values sit on both sides of the printable range: 1F and 7F become dots, while 20 and 7E,
  // its first and last, stand as they are.
  const uint8_t bytes[] = {0x00, 0x1F, 0x20, 0x41, 0x7E, 0x7F, 0x80, 0xFF};
  uint32_t written = 0;
  ASSERT_TRUE(trace.device->Write(bytes, sizeof bytes, written));
  // Nothing follows the one write, so the close is what brings its bytes into the file.
  trace.device.reset();
  EXPECT_TRUE(Has(trace.Lines(), DataLine('>', "00 1F 20 41 7E 7F 80 FF", ".. A~...")));
}

TEST(WireTrace, TheTracedDeviceAnswersForTheDeviceItWraps) {
  for (const bool remote : {false, true}) {
    SCOPED_TRACE(remote ? "remote" : "local");
    ScriptedTrace trace;
    trace.script->remote = remote;
    // Failed and remote are set alike, so both answers are tried each way in two rounds.
    trace.script->failed = remote;
    trace.script->failureReason = remote ? "the server hung up" : "";
    EXPECT_EQ(trace.device->IsRemote(), remote);
    EXPECT_EQ(trace.device->Failed(), remote);
    EXPECT_EQ(trace.device->FailureReason(), trace.script->failureReason);
  }
}

TEST(WireTrace, APortThatDidNotOpenShowsItsHeaderAndHowLongTheAttemptTook) {
  zel::testing::TempDir dir;
  std::string reason;
  auto sink = ports::TraceSink::ToFile(dir.File("trace"), false, reason);
  ASSERT_NE(sink, nullptr) << reason;
  // No clock is given: the time shown is the duration passed in, 12.5 ms.
  ports::TraceOpenFailure("COM9", "/dev/ttyS8", "no such\nport", 12.5, ports::TraceOptions{sink, false, "COM9 ", nullptr});
  std::ifstream in(dir.File("trace"));
  std::string header;
  std::string failure;
  std::getline(in, header);
  std::getline(in, failure);
  EXPECT_EQ(header.rfind("COM9 # trace of COM9 (/dev/ttyS8), not opened 20", 0), 0u) << header;
  // The label comes before the ten columns of the time: one space is the label's own and four pad
  // "12.500".
  EXPECT_EQ(failure.rfind("COM9     12.500 open failed: no such", 0), 0u) << failure;
  EXPECT_EQ(failure.find('\n'), std::string::npos);
}

TEST(TraceSink, AppendsToWhatTheFileHoldsOnlyWhenAskedTo) {
  for (const bool append : {false, true}) {
    SCOPED_TRACE(append ? "append" : "start empty");
    zel::testing::TempDir dir;
    const std::string path = dir.File("trace");
    {
      // The block closes the stream, so the earlier text is in the file before the sink opens it.
      std::ofstream before(path);
      before << "an earlier trace\n";
    }
    std::string reason;
    auto sink = ports::TraceSink::ToFile(path, append, reason);
    ASSERT_NE(sink, nullptr) << reason;
    sink->WriteLine("this one");
    // Lets go of the sink before the file is read. WriteLine adds the newline itself.
    sink.reset();
    std::ifstream in(path);
    const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(whole, append ? "an earlier trace\nthis one\n" : "this one\n");
  }
}

TEST(WireTrace, ShowsTheLineOperationsAgainOnceTheClockedLinkEndsItsExchange) {
  TraceRig trace(true);
  trace.peer->replies = {"OK"};
  ASSERT_TRUE(trace.comm->OpenPort("COM1"));
  std::string reply;
  ASSERT_EQ(trace.comm->TextCommand("MOUNT", reply, true), 0);
  // The baseline: the clock pulses of the exchange were left out, so the one "break on" counted
  // below can come only from the call that follows.
  ASSERT_EQ(CountStarting(trace.Lines(), "break on"), 0);
  // Here the link itself has to report the end of its exchange, where the test of the observer
  // makes that call by hand. Without that report these two breaks would stay hidden.
  trace.comm->SetBreak();
  trace.comm->ClearBreak();
  trace.comm->ClosePort();
  const std::vector<std::string> lines = trace.Lines();
  EXPECT_EQ(CountStarting(lines, "break on"), 1);
  EXPECT_EQ(CountStarting(lines, "break off"), 1);
  EXPECT_EQ(CountStarting(lines, "RTS off"), 2) << "at the opening and after the exchange";
}
