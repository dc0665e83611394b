// SimUnit in binary mode: the PC's packets framed by PacketDecoder and
// acknowledged with 'p', 'q' or 'r', a status byte per command, the unit's
// own packets resent on 'q', and the binary faults.

#include "sim/sim_unit.h"

namespace zel::sim {

using namespace unit_error;

namespace {

constexpr uint8_t kAccepted = 'p';
constexpr uint8_t kRetry = 'q';
constexpr uint8_t kGivenUp = 'r';
constexpr uint8_t kFailed = 'e';
constexpr int kTries = 3;

// "BIN:0x1F", made by hand: a printf's frame is the deepest a run's thread
// goes, and every run's stack page beyond it counts in a rack.
std::string CommandName(uint8_t code) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  return std::string("BIN:0x") + kHex[code >> 4] + kHex[code & 0x0F];
}

size_t Length(uint8_t high, uint8_t low) { return size_t{high} << 8 | low; }

// Uses up one of N; kAlways never runs out.
bool UseOne(int& count) {
  if (count == 0) return false;
  if (count > 0) --count;
  return true;
}

}  // namespace

void SimUnit::TakeBinaryByte(uint8_t byte, SimLine& line) {
  if (awaitingHandshake_) {
    awaitingHandshake_ = false;
    if (byte == kRetry && ownTransmissions_ < kTries) {
      SendOwnPacket(line);
      return;
    }
    // 'p', 'r' and a late 'q' end the packet, and are no command codes.
    if (byte == kAccepted || byte == kRetry || byte == kGivenUp) return;
  }
  switch (decoder_.Feed(byte)) {
    case PacketDecoder::Result::Frame: TakePacket(true, line); break;
    case PacketDecoder::Result::BadChecksum: TakePacket(false, line); break;
    case PacketDecoder::Result::NeedMore:
    case PacketDecoder::Result::Garbage: break;
  }
}

void SimUnit::TakePacket(bool checksumRight, SimLine& line) {
  const std::vector<uint8_t> payload = decoder_.Payload();
  if (keepHistory_) packets_.push_back({payload, checksumRight});

  uint8_t handshake = kAccepted;
  if (UseOne(config_.answerGiveUp)) {
    handshake = kGivenUp;
  } else if (UseOne(config_.answerRetry)) {
    handshake = kRetry;
  } else if (checksumRight) {
    badPacketsInARow_ = 0;
  } else if (++badPacketsInARow_ >= kTries) {
    badPacketsInARow_ = 0;
    handshake = kGivenUp;
  } else {
    handshake = kRetry;
  }
  if (handshake != kAccepted) {
    line.Send(&handshake, 1);
    return;
  }
  RunBinaryCommand(payload, line);
}

void SimUnit::RunBinaryCommand(const std::vector<uint8_t>& payload, SimLine& line) {
  const uint8_t code = payload.front();
  Notify(CommandName(code));
  using Kind = BinaryFault::Kind;
  const BinaryFault* fault = nullptr;
  if (TakeFault(Kind::Silent, code, fault)) {
    GoQuiet(line);
    return;
  }
  if (TakeFault(Kind::Garbage, code, fault)) {
    // The handshake, then bytes that are no status, no packet, nothing.
    static constexpr uint8_t kGarbage[] = {kAccepted, 0xE5, 0x00, 0xFF, 'q', 0x8F, 0x13, 0x03, 0x0D, 0x0A};
    line.Send(kGarbage, sizeof kGarbage);
    return;
  }
  BinaryAnswer answer;
  if (TakeFault(Kind::Status, code, fault)) {
    answer.failed = true;
    answer.error = fault->errorNumber;
  } else {
    answer = ExecuteBinary(payload);
  }
  if (answer.failed) lastError_ = answer.error;
  const uint8_t reply[] = {kAccepted, answer.failed ? kFailed : kAccepted};
  line.Send(reply, sizeof reply);
  if (answer.failed || answer.packet.empty()) return;
  ownPacket_ = std::move(answer.packet);
  ownTransmissions_ = 0;
  SendOwnPacket(line);
}

void SimUnit::SendOwnPacket(SimLine& line) {
  std::vector<uint8_t> bytes = ownPacket_;
  uint8_t checksum = PacketChecksum(ownPacket_);
  if (config_.badOwnChecksums > 0) {
    --config_.badOwnChecksums;
    checksum = static_cast<uint8_t>(checksum + 1);
  }
  bytes.push_back(checksum);
  line.Send(bytes.data(), bytes.size());
  ++ownTransmissions_;
  awaitingHandshake_ = true;
}

SimUnit::BinaryAnswer SimUnit::ExecuteBinary(const std::vector<uint8_t>& payload) {
  BinaryAnswer answer;
  const auto result = [&answer](int error) {
    answer.failed = error != kNone;
    answer.error = error;
    return answer;
  };
  switch (payload.front()) {
    case bin_code::kMount:
      return result(MountRequest());

    case bin_code::kOpen: {  // code, mode, name length, name
      const std::string name(payload.begin() + 3, payload.end());
      int fileNumber = 0;
      const int error = card_.Open(name, payload[1], fileNumber);
      if (error == kNone) answer.packet = {static_cast<uint8_t>(fileNumber)};
      return result(error);
    }

    case bin_code::kClose:  // code, file number
      return result(card_.Close(payload[1]));

    case bin_code::kRead: {  // code, file number, wanted length high, low
      const size_t wanted = Length(payload[2], payload[3]);
      if (wanted > kMaxBlockBytes) return result(kBadArgument);
      std::vector<uint8_t> data;
      if (const int error = card_.Read(payload[1], wanted, data); error != kNone) return result(error);
      const BinaryFault* oversize = nullptr;
      if (TakeFault(BinaryFault::Kind::Oversize, bin_code::kRead, oversize)) {
        // As much of the file as was announced, padded past its end.
        const size_t announced = static_cast<size_t>(oversize->announcedBytes);
        std::vector<uint8_t> more;
        if (announced > data.size()) card_.Read(payload[1], announced - data.size(), more);
        data.insert(data.end(), more.begin(), more.end());
        data.resize(announced, 0);
      }
      answer.packet = {static_cast<uint8_t>(data.size() >> 8), static_cast<uint8_t>(data.size() & 0xFF)};
      answer.packet.insert(answer.packet.end(), data.begin(), data.end());
      return result(kNone);
    }

    case bin_code::kWrite: {  // code, file number, length high, low, data
      if (Length(payload[2], payload[3]) > kMaxBlockBytes) return result(kBadArgument);
      return result(card_.Write(payload[1], std::vector<uint8_t>(payload.begin() + 4, payload.end())));
    }

    case bin_code::kGetError:
      answer.packet = {static_cast<uint8_t>(lastError_)};
      return result(kNone);

    default:  // the decoder passes on no other code
      return result(kUnknownCommand);
  }
}

}  // namespace zel::sim
