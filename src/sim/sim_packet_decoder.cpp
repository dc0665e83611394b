#include "sim/sim_packet_decoder.h"

namespace zel::sim {

uint8_t PacketChecksum(const uint8_t* bytes, size_t count) {
  uint8_t sum = 0;
  for (size_t i = 0; i < count; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
  return static_cast<uint8_t>(0xFF - sum);
}

size_t PacketDecoder::ExpectedPayloadSize() const {
  switch (payload_.front()) {
    case bin_code::kMount:
    case bin_code::kGetError:
      return 1;
    case bin_code::kClose:
      return 2;
    case bin_code::kRead:
      return 4;
    case bin_code::kOpen:  // code, mode, name length, name
      return payload_.size() >= 3 ? 3 + size_t{payload_[2]} : 0;
    case bin_code::kWrite:  // code, file number, length high, low, data
      return payload_.size() >= 4 ? 4 + (size_t{payload_[2]} << 8 | payload_[3]) : 0;
    default:
      return 0;
  }
}

PacketDecoder::Result PacketDecoder::Feed(uint8_t byte) {
  if (payload_.empty()) {
    switch (byte) {
      case bin_code::kMount:
      case bin_code::kOpen:
      case bin_code::kClose:
      case bin_code::kRead:
      case bin_code::kWrite:
      case bin_code::kGetError:
        break;
      default:
        return Result::Ignored;
    }
    payload_.push_back(byte);
    return Result::NeedMore;
  }
  const size_t expected = ExpectedPayloadSize();
  if (expected == 0 || payload_.size() < expected) {
    payload_.push_back(byte);
    return Result::NeedMore;
  }
  // This byte is the checksum.
  checksumRight_ = byte == PacketChecksum(payload_);
  packet_.swap(payload_);
  payload_.clear();
  return Result::Complete;
}

void PacketDecoder::Reset() { payload_.clear(); }

}  // namespace zel::sim
