#include "fuzz/seed_recorder.h"

#include <memory>

#include "comm/abort_flag.h"
#include "comm/status_texts.h"
#include "fuzz/run_rig.h"
#include "fuzz/whole_run.h"

namespace zel::fuzz {
namespace {

constexpr uint8_t kCarriageReturn = 0x0D;
constexpr uint8_t kEtx = 0x03;

}  // namespace

RecordingPeer::RecordingPeer(sim::SimUnitConfig config) : unit_(std::move(config)) {}

void RecordingPeer::Listen(sim::SimLine& line) {
  // The callback holds this, so the recorder must outlive the line's use of it.
  line.onSend = [this](const uint8_t* data, size_t count, uint64_t delayMicros) { NoteSend(data, count, delayMicros); };
}

void RecordingPeer::Fail(const std::string& problem) {
  // Keeps the first problem; the run goes on, and RecordSeed refuses it afterwards.
  if (problem_.empty()) problem_ = problem;
}

void RecordingPeer::NoteSend(const uint8_t* data, size_t count, uint64_t delayMicros) {
  if (!noting_) return Fail("the unit sent outside a reply to the PC's bytes");
  if (sent_.empty()) {
    // An answer has room for one delay, before its first byte, so later sends of the same reply
    // must add none.
    sentDelayMicros_ = delayMicros;
  } else if (delayMicros != 0) {
    return Fail("a second send of one reply came with its own delay");
  }
  sent_.insert(sent_.end(), data, data + count);
}

void RecordingPeer::OnByte(uint8_t byte, sim::SimLine& line) {
  ++bytesSinceAnswer_;
  // An at-byte answer fires at the next byte of that value. If CR already came as byte 3 and the
  // reply follows a CR at byte 9, it would fire too early, so the count 9 is written instead.
  const bool firstOfItsValue = !seenSinceAnswer_[byte];
  seenSinceAnswer_[byte] = true;
  const bool textMode = !unit_.BinaryMode();
  // Mode and listening state are taken before the unit sees the byte, since handling it can change
  // them.
  const bool wasListening = line.Listening();

  sent_.clear();
  noting_ = true;
  unit_.OnByte(byte, line);
  noting_ = false;
  const bool fellQuiet = wasListening && !line.Listening();
  // With no answer the count runs on: silence for 131 bytes and a reply at the next gives 132.
  if (sent_.empty() && !fellQuiet) return;

  Answer answer;
  // A command ended by CR or ETX is answered when that byte comes, however
  // long the command grew; packets have their lengths.
  answer.atByte = textMode && firstOfItsValue && (byte == kCarriageReturn || byte == kEtx);
  answer.byte = byte;
  // The cast may cut a large count, which matters only when the answer goes by count; the next
  // line catches that.
  answer.count = static_cast<uint16_t>(bytesSinceAnswer_);
  if (!answer.atByte && bytesSinceAnswer_ >= 0x8000) Fail("a packet too long to count");
  answer.flags = fellQuiet ? AnswerFlag::Quiet : 0;
  answer.delayMs = static_cast<uint32_t>(sentDelayMicros_ / 1000);
  if (sentDelayMicros_ % 1000 != 0) Fail("a reply delay of part of a millisecond");
  // Only a view of sent_, which AppendAnswer copies before the next byte clears it.
  answer.bytes = sent_;
  if (!AppendAnswer(answers_, answer)) Fail("a reply that an answer cannot hold");
  bytesSinceAnswer_ = 0;
  seenSinceAnswer_.fill(false);
}

void RecordingPeer::OnRts(bool high, sim::SimLine& line) {
  // Bytes noted here never reach an answer, because OnByte clears sent_ first.
  noting_ = true;  // the unit only drops its output here
  unit_.OnRts(high, line);
  noting_ = false;
}

void RecordingPeer::OnPortClosed(sim::SimLine& line) {
  noting_ = true;
  unit_.OnPortClosed(line);
  noting_ = false;
}

bool RecordSeed(const RunSetup& setup, const sim::SimUnitConfig& unitConfig, LocalFiles& files,
                std::vector<uint8_t>& input, std::string& reason) {
  const std::string folder = files.PrepareFolder(setup.textFile, setup.binaryFile, reason);
  if (folder.empty()) return false;
  AbortRequested.store(false);
  const auto unit = std::make_shared<RecordingPeer>(unitConfig);
  std::string status;
  {
    // Patience without end: the recorded run must pass on its own.
    OperatorClock clock(FirstTick(setup.wrapAfterQuarterSeconds), kOperatorGivesUpMicros);
    RunRig bench(clock, unit, setup.clocked, folder);
    unit->Listen(*bench.line);
    bench.comm.RunTests();
    status = bench.window.status;
  }
  if (!unit->Problem().empty()) {
    reason = "the conversation cannot be recorded: " + unit->Problem();
    return false;
  }
  if (status != comm::text::kCompleted) {
    reason = "the recorded run ended with \"" + status + "\"";
    return false;
  }
  input.clear();
  AppendSetup(input, setup);
  input.insert(input.end(), unit->Answers().begin(), unit->Answers().end());

  RunSummary replay;
  if (!RunWholeRun(input, files, replay, reason)) {
    reason = "the recorded conversation replays badly: " + reason;
    return false;
  }
  if (replay.report.outcome != model::Outcome::Passed) {
    reason = "the recorded conversation replays to \"" + replay.report.finalStatus + "\"";
    return false;
  }
  return true;
}

}  // namespace zel::fuzz
