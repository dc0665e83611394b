#include "sim/sim_packet_decoder.h"

namespace zel::sim {
namespace {

// code, file number, length high, length low
constexpr size_t kWriteHeadBytes = 4;

bool StartsAPacket(uint8_t byte) {
  switch (byte) {
    case bin_code::kMount:
    case bin_code::kOpen:
    case bin_code::kClose:
    case bin_code::kRead:
    case bin_code::kWrite:
    case bin_code::kGetError:
      return true;
    default:
      return false;
  }
}

}  // namespace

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
      return payload_.size() >= kWriteHeadBytes ? kWriteHeadBytes + (size_t{payload_[2]} << 8 | payload_[3]) : 0;
    default:
      return 0;
  }
}

bool PacketDecoder::AnnouncesOversizedWrite() const {
  return payload_.size() >= kWriteHeadBytes && payload_.front() == bin_code::kWrite &&
         (size_t{payload_[2]} << 8 | payload_[3]) > kMaxBlockBytes;
}

PacketDecoder::Result PacketDecoder::Feed(uint8_t byte) {
  if (received_ == 0) {
    if (!StartsAPacket(byte)) {
      ++strayBytes_;
      return Result::Garbage;
    }
  } else {
    const size_t expected = ExpectedPayloadSize();
    if (expected != 0 && received_ >= expected) {
      // This byte is the checksum.
      const bool right = byte == static_cast<uint8_t>(0xFF - sum_);
      oversized_ = AnnouncesOversizedWrite();
      packet_.swap(payload_);
      Reset();
      return right ? Result::Frame : Result::BadChecksum;
    }
  }
  ++received_;
  sum_ = static_cast<uint8_t>(sum_ + byte);
  // The data of a write longer than a block are summed for the checksum,
  // not kept.
  if (!AnnouncesOversizedWrite()) payload_.push_back(byte);
  return Result::NeedMore;
}

void PacketDecoder::Reset() {
  payload_.clear();
  received_ = 0;
  sum_ = 0;
}

}  // namespace zel::sim
