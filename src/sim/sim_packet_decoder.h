// Frames the PC's binary packets a byte at a time. The command code (the
// first payload byte) tells how long the payload is, in some cases only
// after a length field has arrived; one checksum byte follows the payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zel::sim {

// Command codes the unit knows.
namespace bin_code {
inline constexpr uint8_t kMount = 0x82;
inline constexpr uint8_t kOpen = 0x84;
inline constexpr uint8_t kClose = 0x85;
inline constexpr uint8_t kRead = 0x86;
inline constexpr uint8_t kWrite = 0x87;
inline constexpr uint8_t kGetError = 0x8F;
}  // namespace bin_code

// 0xFF minus the 8-bit sum of the bytes.
uint8_t PacketChecksum(const uint8_t* bytes, size_t count);
inline uint8_t PacketChecksum(const std::vector<uint8_t>& bytes) { return PacketChecksum(bytes.data(), bytes.size()); }

class PacketDecoder {
 public:
  enum class Result {
    NeedMore,  // inside a packet
    Complete,  // Payload() and ChecksumRight() describe the packet; the next byte starts a new one
    Ignored,   // not a command code the unit knows, outside a packet: dropped
  };

  Result Feed(uint8_t byte);
  void Reset();

  const std::vector<uint8_t>& Payload() const { return packet_; }
  bool ChecksumRight() const { return checksumRight_; }

 private:
  // The payload length, once the bytes received tell it; 0 before.
  size_t ExpectedPayloadSize() const;

  std::vector<uint8_t> payload_;  // the packet being received
  std::vector<uint8_t> packet_;   // the last complete one
  bool checksumRight_ = false;
};

}  // namespace zel::sim
