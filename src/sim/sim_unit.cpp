// SimUnit: the line events (bytes, break, RTS, close), the card slot's
// insertion rule and the fault bookkeeping shared by both modes.
#include "sim/sim_unit.h"

namespace zel::sim {

// The card and the clock are built from config_, not from the moved-from parameter, so config_
// must stay declared before them.
SimUnit::SimUnit(SimUnitConfig config)
    : config_(std::move(config)), card_(config_.cardBytes), rtc_(config_.clockStopped) {
  if (config_.cardInsertedAfterMounts == 0) card_.Insert();
}

void SimUnit::OnByte(uint8_t byte, SimLine& line) {
  if (binaryMode_) {
    TakeBinaryByte(byte, line);
  } else {
    TakeTextByte(byte, line);
  }
}

void SimUnit::OnBreak(SimLine& /*line*/) {
  ResetInput();
  binaryMode_ = false;
}

void SimUnit::OnRts(bool /*high*/, SimLine& line) {
  line.DropOutput();
  line.SetListening(true);
  ResetInput();
}

void SimUnit::OnPortClosed(SimLine& line) {
  line.DropOutput();
  line.SetListening(true);
  ResetInput();
}

// With awaitingHandshake_ cleared, a 'q' that comes later goes to the decoder instead of causing
// ownPacket_ to be sent again.
void SimUnit::ResetInput() {
  partialLine_.clear();
  lineTooLong_ = false;
  inWriteData_ = false;
  writeLine_.clear();
  writeData_.clear();
  decoder_.Reset();
  awaitingHandshake_ = false;
}

void SimUnit::Notify(const std::string& command) {
  if (config_.onCommand) config_.onCommand(command);
}

void SimUnit::Flood(SimLine& line) {
  // The test comes before a whole block is added, so the queue can grow to just under twice
  // kFloodBytes.
  if (line.PendingOutput() >= kFloodBytes) return;
  // Printable, never a CR: a reply line without an end.
  std::string bytes(kFloodBytes, 'A');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('A' + i % 26);
  line.Send(bytes);
}

int SimUnit::MountRequest() {
  // The result is taken before the card goes in, so with a setting of 5 the fifth request still
  // meets an empty slot and the sixth is the first to find the card. kNeverInserted needs its own
  // test: as -1 it would otherwise be reached by the first request.
  const int result = card_.Mount();
  ++mountRequests_;
  if (!card_.Inserted() && config_.cardInsertedAfterMounts != kNeverInserted &&
      mountRequests_ >= config_.cardInsertedAfterMounts) {
    card_.Insert();
  }
  return result;
}

namespace {

// Uses up one hit of a fault; false when it has none left.
template <typename Fault>
bool UseHit(Fault& fault) {
  // A negative count such as kAlways passes both tests unchanged and so never runs out.
  if (fault.times == 0) return false;
  if (fault.times > 0) --fault.times;
  return true;
}

}  // namespace

bool SimUnit::TakeFault(TextFault::Kind kind, const std::string& commandLine, const TextFault*& found) {
  for (TextFault& fault : config_.textFaults) {
    // UseHit comes last, so only a fault that matches loses a hit. The first match in list order
    // wins, and one that is used up lets a later one take over. The pointer handed out leads into
    // config_, so it lasts only while the list is not changed.
    if (fault.kind == kind && commandLine.starts_with(fault.command) && UseHit(fault)) {
      found = &fault;
      return true;
    }
  }
  return false;
}

bool SimUnit::TakeFault(BinaryFault::Kind kind, uint8_t code, const BinaryFault*& found) {
  for (BinaryFault& fault : config_.binaryFaults) {
    if (fault.kind == kind && fault.code == code && UseHit(fault)) {
      found = &fault;
      return true;
    }
  }
  return false;
}

SimUnitOnLine ConnectSimUnit(SimTime& time, SimUnitConfig config, LineCosts costs) {
  // Copied first, because config is moved into the unit before the line exists.
  const bool dsrNever = config.dsrNever;
  SimUnitOnLine connected;
  connected.unit = std::make_shared<SimUnit>(std::move(config));
  connected.line = std::make_shared<SimLine>(time, connected.unit, costs);
  connected.line->dsrNever = dsrNever;
  return connected;
}

}  // namespace zel::sim
