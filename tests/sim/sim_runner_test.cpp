// Whole test runs of TComm against the simulated unit on the virtual clock,
// in both transports, with the unit's faults; and the clocked line framing.
#include <gtest/gtest.h>

#include <algorithm>

#include "comm/abort_flag.h"
#include "comm/status_texts.h"
#include "sim/port_rig.h"
#include "support/temp_dir.h"
#include "support/comm_rig.h"

using zel::sim::SimUnit;
using namespace zel::comm;
using namespace zel::model;
using zel::sim::SimUnitConfig;
using zel::testing::CommRig;
using zel::testing::SimConfig;
using zel::testing::TempDir;

namespace {

// Text without ETX over three blocks; binary with every byte value.
std::vector<uint8_t> SampleText() {
  std::vector<uint8_t> bytes;
  const std::string line = "ZEL round trip line\r\n";
  while (bytes.size() < 1100) bytes.insert(bytes.end(), line.begin(), line.end());
  bytes.resize(1100);
  return bytes;
}

std::vector<uint8_t> SampleBinary() {
  std::vector<uint8_t> bytes(1300);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 31 + 7);
  return bytes;
}

// A run of TComm against a simulated unit with the given options.
struct SimRun {
  SimRun(SimUnitConfig config, bool clocked)
      : unit(std::make_shared<SimUnit>(WithDsr(config))), rig(unit, clocked, Choice(dir)) {
    rig.line->dsrNever = dsrNever;
    dir.Write("TEST.TXT", SampleText());
    dir.Write("TEST.BIN", SampleBinary());
  }

  void Run() { rig.comm.RunTests(); }
  std::vector<std::string> CommandWords() const {
    std::vector<std::string> words;
    for (const std::string& line : unit->CommandLines()) words.push_back(line.substr(0, line.find(' ')));
    return words;
  }
  std::vector<uint8_t> PacketCodes() const {
    std::vector<uint8_t> codes;
    for (const auto& packet : unit->Packets()) codes.push_back(packet.payload.front());
    return codes;
  }

  TempDir dir;
  bool dsrNever = false;
  std::shared_ptr<SimUnit> unit;
  CommRig rig;

 private:
  SimUnitConfig WithDsr(const SimUnitConfig& config) {
    dsrNever = config.dsrNever;
    return config;
  }
  static RunChoice Choice(const TempDir& dir) {
    RunChoice choice;
    choice.directory = dir.Path();
    return choice;
  }
};

template <typename T>
bool ContainsRun(const std::vector<T>& all, const std::vector<T>& part) {
  return std::search(all.begin(), all.end(), part.begin(), part.end()) != all.end();
}

}  // namespace

TEST(SimUnitWithRunner, AFullRunPassesInBothTransportsAndLeavesTheFilesOnTheCard) {
  for (const bool clocked : {false, true}) {
    SCOPED_TRACE(clocked ? "clocked" : "port");
    SimRun run(SimConfig("sim"), clocked);
    run.Run();
    EXPECT_EQ(run.rig.window.LastStatus(), text::kCompleted);
    EXPECT_EQ(run.rig.window.versions.back(), "ZEL SIM 1.0");
    EXPECT_EQ(run.unit->Files().at("TEXT.TXT"), SampleText());
    EXPECT_EQ(run.unit->Files().at("TEST.BIN"), SampleBinary());

    // Five refused mounts, each followed by the error fetch, then the card is in.
    std::vector<std::string> words{"VERSION"};
    for (int i = 0; i < 5; ++i) words.insert(words.end(), {"MOUNT", "GETERR"});
    words.insert(words.end(), {"MOUNT", "SETTIME", "GETTIME", "GETTIME", "FORMAT", "MOUNT", "OPEN", "WRITE",
                               "WRITE", "WRITE", "CLOSE", "OPEN", "READ", "READ", "READ", "CLOSE", "BIN"});
    EXPECT_EQ(run.CommandWords(), words);
    const std::vector<uint8_t> codes{0x84, 0x87, 0x87, 0x87, 0x85, 0x84, 0x86, 0x86, 0x86, 0x85};
    EXPECT_EQ(run.PacketCodes(), codes);
    for (const auto& packet : run.unit->Packets()) EXPECT_TRUE(packet.checksumRight);
    EXPECT_EQ(run.unit->StrayBytes(), 0u) << "every byte of the PC's was part of a packet or an awaited handshake";
    // The operator was asked to insert the card.
    EXPECT_NE(run.rig.beeper.CountOf(zel::platform::kBeepQuestion), 0);
  }
}

TEST(SimUnitWithRunner, FaultsShowAsThePcReportsThem) {
  const std::string textWrite = text::kTextWriteError;
  const std::string binaryWrite = text::kBinaryWriteError;
  struct Case {
    const char* options;
    bool clocked;
    std::string status;
    std::vector<std::string> commandRun;  // these command words in a row, if any
    std::vector<uint8_t> packetRun;       // these packet codes in a row, if any
  } cases[] = {
      {"card=in", false, text::kCardAlreadyIn, {"VERSION", "MOUNT"}, {}},
      {"clock=stopped", false, text::kClockStopped, {}, {}},
      {"error=OPEN:9:1", true, text::kCompleted, {"OPEN", "GETERR", "MOUNT", "OPEN", "WRITE"}, {}},
      {"error=WRITE:7", false, textWrite + "7)", {"WRITE", "WRITE", "WRITE", "GETERR"}, {}},
      {"silent=WRITE:1", true, text::kCompleted, {"OPEN", "WRITE", "WRITE", "WRITE", "WRITE", "CLOSE"}, {}},
      {"delay=FORMAT:10000", false, text::kCompleted, {}, {}},
      {"delay=FORMAT:25000", false, text::kFormatCommError, {}, {}},
      {"reply=READ:600:1", false, text::kTextReadCommError, {}, {}},
      {"read-short=10:1", true, text::kTextReadCommError, {}, {}},
      {"reply=OPEN:x1:1", false, textWrite + "-1)", {}, {}},
      {"error=VERSION:5:1,reply=GETERR:abc", false, std::string(text::kVersionError) + "-1)", {}, {}},
      {"bin-error=write:9:1", true, text::kCompleted, {}, {0x87, 0x8F, 0x82, 0x87}},
      {"bin-q=1", true, text::kCompleted, {}, {0x84, 0x84, 0x87}},
      {"bin-bad-checksum=1", true, text::kCompleted, {}, {}},
      {"bin-r=1", false, binaryWrite + "-1)", {}, {}},
      {"bin-silent=open:1", false, binaryWrite + "-1)", {}, {}},
      {"bin-oversize=600:1", false, text::kBinaryLengthsDiffer, {}, {0x84, 0x86, 0x85}},
      {"dsr=never", true, text::kCommunicationError, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.options) + (c.clocked ? " clocked" : " port"));
    SimRun run(SimConfig(std::string("format-delay=500,") + c.options), c.clocked);
    run.Run();
    EXPECT_EQ(run.rig.window.LastStatus(), c.status);
    if (!c.commandRun.empty()) {
      EXPECT_TRUE(ContainsRun(run.CommandWords(), c.commandRun));
    }
    if (!c.packetRun.empty()) {
      EXPECT_TRUE(ContainsRun(run.PacketCodes(), c.packetRun));
    }
  }
}

TEST(SimUnitWithRunner, AReplyCutShortInClockedModeShowsWhatCameAndNothingElse) {
  SimRun run(SimConfig("cut=VERSION:3:1,card=in"), true);
  run.Run();
  EXPECT_EQ(run.rig.window.versions.back(), "ZEL");
  // No garbage reached the unit while the PC waited for the rest.
  const std::vector<std::string> lines{"VERSION", "MOUNT"};
  EXPECT_EQ(run.unit->CommandLines(), lines);
  EXPECT_EQ(run.rig.window.LastStatus(), text::kCardAlreadyIn);
}

TEST(SimUnitWithRunner, AnAbortAtAChosenCommandEndsTheRunThere) {
  SimUnitConfig config = SimConfig("card=in");
  int writes = 0;
  config.onCommand = [&writes](const std::string& command) {
    if (command == "BIN:0x87" && ++writes == 2) AbortRequested.store(true);
  };
  config.cardInsertedAfterMounts = 3;
  SimRun run(config, false);
  AbortRequested.store(false);
  run.Run();
  AbortRequested.store(false);
  EXPECT_EQ(run.rig.window.LastStatus(), text::kAborted);
  // The block in flight was finished, then the file was closed.
  const std::vector<uint8_t> tail{0x87, 0x87, 0x85};
  ASSERT_GE(run.PacketCodes().size(), tail.size());
  EXPECT_TRUE(std::equal(tail.rbegin(), tail.rend(), run.PacketCodes().rbegin()));
}

TEST(SimUnitClocked, RtsFallingDropsTheRestOfAReplyAndAPartialLine) {
  auto unit = std::make_shared<SimUnit>(SimConfig("sim"));
  CommRig rig(unit, true);
  ASSERT_TRUE(rig.Open());
  TComm& pc = rig.comm;

  pc.RtsOn();
  pc.SendText("VERSION\r");
  std::string firstBytes;
  for (int i = 0; i < 3; ++i) {
    uint8_t byte = 0;
    ASSERT_TRUE(pc.ClockInByte(byte));
    firstBytes.push_back(static_cast<char>(byte));
  }
  EXPECT_EQ(firstBytes, "ZEL");
  pc.RtsOff();

  pc.RtsOn();
  pc.SendText("VERS");
  pc.RtsOff();

  std::string reply;
  pc.RtsOn();
  pc.SendText("GETERR\r");
  EXPECT_TRUE(pc.ReceiveLine(reply));
  pc.RtsOff();
  EXPECT_EQ(reply, "0");
  const std::vector<std::string> lines{"VERSION", "GETERR"};
  EXPECT_EQ(unit->CommandLines(), lines);
}

TEST(SimUnitClocked, AUnitThatGivesNoReplyKeepsDsrLowUntilRtsFalls) {
  auto unit = std::make_shared<SimUnit>(SimConfig("silent=VERSION:1"));
  CommRig rig(unit, true);
  ASSERT_TRUE(rig.Open());
  TComm& pc = rig.comm;
  pc.RtsOn();
  EXPECT_FALSE(pc.DsrIsOff());  // listening
  pc.SendText("VERSION\r");
  rig.clock.Advance(10000000);
  EXPECT_TRUE(pc.DsrIsOff());
  uint8_t byte = 0;
  EXPECT_FALSE(pc.ClockInByte(byte));
  pc.RtsOff();
  pc.RtsOn();
  EXPECT_FALSE(pc.DsrIsOff());
  std::string reply;
  pc.SendText("VERSION\r");
  EXPECT_TRUE(pc.ReceiveLine(reply));
  EXPECT_EQ(reply, "ZEL SIM 1.0");
}

TEST(SimUnitWithRunner, AUnitLostInAnyStepEndsTheRunAtThatStepWithItsMessage) {
  // The cable is pulled as the unit receives the given command (its n-th
  // time): the step that sent it ends with its own message, soon, and the
  // run closes the port and hands the window back once.
  struct Case {
    const char* command;
    int nth;
    StepId step;
    std::string status;
  } cases[] = {
      {"VERSION", 1, StepId::CheckVersion, std::string(text::kVersionError) + "-1)"},
      {"MOUNT", 1, StepId::CheckCardInsertion, text::kCommunicationError},
      // While the operator is asked for the card: not a wait without end.
      {"MOUNT", 6, StepId::CheckCardInsertion, text::kCommunicationError},
      {"SETTIME", 1, StepId::CheckClock, std::string(text::kClockError) + "-1)"},
      {"GETTIME", 2, StepId::CheckClock, std::string(text::kClockCommErrorNumbered) + "-1)"},
      {"FORMAT", 1, StepId::FormatCard, std::string(text::kFormatError) + "-1)"},
      {"OPEN TEXT.TXT 2", 1, StepId::TextWriteTest, std::string(text::kTextWriteError) + "-1)"},
      {"WRITE", 2, StepId::TextWriteTest, std::string(text::kTextWriteError) + ")"},
      {"READ", 1, StepId::TextReadTest, std::string(text::kTextReadError) + "-1)"},
      {"BIN:0x84", 1, StepId::BinaryWriteTest, std::string(text::kBinaryWriteError) + "-1)"},
      {"BIN:0x87", 2, StepId::BinaryWriteTest, std::string(text::kBinaryWriteError) + "-1)"},
      {"BIN:0x86", 1, StepId::BinaryReadTest, std::string(text::kBinaryReadError) + "-1)"},
  };
  for (const bool clocked : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.command) + " #" + std::to_string(c.nth) + (clocked ? " clocked" : " port"));
      SimUnitConfig config = SimConfig(c.nth > 5 ? "card=never,format-delay=500" : "card=after:3,format-delay=500");
      // Weak: the unit holds this hook, and the line holds the unit.
      auto line = std::make_shared<std::weak_ptr<zel::sim::SimLine>>();
      auto seen = std::make_shared<int>(0);
      uint64_t pulledAtMicros = 0;
      const std::string command = c.command;
      const int nth = c.nth;
      config.onCommand = [=, &pulledAtMicros](const std::string& received) {
        const auto pulledLine = line->lock();
        if (pulledLine && received.rfind(command, 0) == 0 && ++*seen == nth) {
          pulledLine->pulled = true;
          pulledAtMicros = pulledLine->NowMicros();
        }
      };
      SimRun run(config, clocked);
      *line = run.rig.line;
      run.Run();
      ASSERT_TRUE(run.rig.line->pulled) << "the command never came";
      EXPECT_EQ(run.rig.window.LastStatus(), c.status);
      ASSERT_EQ(run.rig.window.reports.size(), 1u);
      const RunReport& report = run.rig.window.reports[0];
      EXPECT_EQ(report.outcome, Outcome::StepFailed);
      EXPECT_EQ(report.failedStep, c.step);
      EXPECT_EQ(run.rig.comm.PortHandle, nullptr);
      EXPECT_FALSE(run.rig.line->IsOpen());
      // Within the step's own limits: a reply time-out at most, no
      // waiting for a unit that is gone.
      EXPECT_LT(run.rig.line->NowMicros() - pulledAtMicros, 4000000u);
    }
  }
}

TEST(SimUnitWithRunner, AnAbortWhileAStepWaitsForTheUnitMakesTheRunAborted) {
  // The operator aborts while FORMAT waits for its late reply: the step
  // ends with its own message, and the run counts as aborted.
  SimUnitConfig config = SimConfig("card=after:3,delay=FORMAT:25000");
  config.onCommand = [](const std::string& command) {
    if (command == "FORMAT") AbortRequested.store(true);
  };
  SimRun run(config, false);
  AbortRequested.store(false);
  run.Run();
  AbortRequested.store(false);
  EXPECT_EQ(run.rig.window.LastStatus(), text::kFormatCommError);
  ASSERT_EQ(run.rig.window.reports.size(), 1u);
  EXPECT_EQ(run.rig.window.reports[0].outcome, Outcome::Aborted);
  EXPECT_EQ(run.rig.window.reports[0].failedStep, StepId::FormatCard);
}

TEST(SimUnitWithRunner, AHostileUnitEndsTheRunWithinTheSequencesLimitsInBoundedMemory) {
  // A unit that floods the line without ending it, answers garbage, names
  // absurd counts or falls silent, from the text steps to the binary ones.
  // The run ends on its own (or, where the sequence waits for the operator,
  // at the operator's abort), with everything it keeps bounded.
  const std::string textWrite = text::kTextWriteError;
  const std::string binaryWrite = text::kBinaryWriteError;
  const std::string binaryRead = text::kBinaryReadError;
  struct Case {
    const char* options;
    std::string port;     // the final status in port mode
    std::string clocked;  // and in clocked mode
    bool silentAfterPrompt = false;  // the unit falls silent once the operator is asked for the card
  } cases[] = {
      // Port mode: the rest of a flood answers the next command too; clocked
      // mode drops what is left at the end of the exchange.
      {"flood=VERSION:1", text::kCommunicationError, text::kCompleted},
      {"flood=", text::kCommunicationError, text::kCommunicationError},
      {"flood=FORMAT:1", text::kFormatCommError, text::kFormatCommError},
      {"reply=:\x85\xFFgarbage\x1B", text::kCommunicationError, text::kCommunicationError},
      {"reply=READ:99999999999999999999", text::kTextReadCommError, text::kTextReadCommError},
      {"reply=OPEN:-5", textWrite + "3)", textWrite + "3)"},
      {"reply=GETERR:99999999999", std::string(text::kCardError) + "-1)", std::string(text::kCardError) + "-1)"},
      {"silent=", text::kCommunicationError, text::kCommunicationError},
      {"card=after:5", text::kAborted, text::kAborted, true},
      // Clocked, the end of the exchange drops the garbage and the error
      // fetch meets the unit itself, which still holds its last error, 2.
      {"bin-garbage=open", binaryWrite + "-1)", binaryWrite + "2)"},
      {"bin-garbage=read", binaryRead + "-1)", binaryRead + "2)"},
      {"bin-oversize=65535", text::kBinaryLengthsDiffer, text::kBinaryLengthsDiffer},
      {"bin-silent=write", binaryWrite + "-1)", binaryWrite + "-1)"},
  };
  for (const bool clocked : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.options) + (clocked ? " clocked" : " port"));
      SimUnitConfig config = SimConfig(std::string("format-delay=500,") + c.options);
      // Set once the run's unit and line exist; weak, as the unit holds
      // this hook and the line holds the unit.
      auto unit = std::make_shared<std::weak_ptr<zel::sim::SimUnit>>();
      auto line = std::make_shared<std::weak_ptr<zel::sim::SimLine>>();
      if (c.silentAfterPrompt) {
        auto mounts = std::make_shared<int>(0);
        config.onCommand = [unit, line, mounts](const std::string& command) {
          const auto self = unit->lock();
          const auto wire = line->lock();
          if (!self || !wire) return;
          if (command == "MOUNT" && ++*mounts == 4) {
            zel::sim::TextFault silent;
            silent.kind = zel::sim::TextFault::Kind::Silent;
            self->Config().textFaults.push_back(silent);
          }
          // The operator gives up after two minutes; the unit never would.
          if (wire->NowMicros() > 120ull * 1000 * 1000) AbortRequested.store(true);
        };
      }
      SimRun run(config, clocked);
      *unit = run.unit;
      *line = run.rig.line;
      AbortRequested.store(false);
      run.Run();
      AbortRequested.store(false);
      EXPECT_EQ(run.rig.window.LastStatus(), clocked ? c.clocked : c.port);
      EXPECT_EQ(run.rig.window.resets, 1);
      EXPECT_FALSE(run.rig.line->IsOpen());
      // Ten minutes of the line's time is far beyond any of the sequence's
      // own limits strung together.
      EXPECT_LT(run.rig.line->NowMicros(), 600ull * 1000 * 1000);
      for (const std::string& shown : run.rig.window.versions) EXPECT_LE(shown.size(), kMaxReplyLineBytes * 3);
      for (const std::string& shown : run.rig.window.statuses) EXPECT_LE(shown.size(), 2 * kMaxReplyLineBytes);
      EXPECT_LE(run.rig.line->PendingOutput(), zel::sim::kFloodBytes);
    }
  }
}
