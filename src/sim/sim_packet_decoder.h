// Frames the PC's binary packets a byte at a time and says what each byte
// made of them. The command code (the first payload byte) tells how long
// the payload is, in some cases only after a length field has arrived; one
// checksum byte follows the payload. What it keeps is bounded: a BinWrite
// that announces more data than a block holds is taken to its end and
// checked, but only its head (code, file number, length) is kept.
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

// The most data bytes a BinWrite or BinRead may carry.
inline constexpr size_t kMaxBlockBytes = 512;

// 0xFF minus the 8-bit sum of the bytes.
uint8_t PacketChecksum(const uint8_t* bytes, size_t count);
inline uint8_t PacketChecksum(const std::vector<uint8_t>& bytes) { return PacketChecksum(bytes.data(), bytes.size()); }

class PacketDecoder {
 public:
  enum class Result {
    NeedMore,     // inside a packet
    Frame,        // a packet with its checksum right: Payload() holds it
    BadChecksum,  // a packet with its checksum wrong: Payload() holds what came
    Garbage,      // outside a packet, a byte that starts none: dropped, and counted
  };

  Result Feed(uint8_t byte);
  // Forgets a partial packet; the count of stray bytes stays.
  void Reset();

  // The last packet, whole, or its head when it announced more data than a
  // block holds (Oversized()).
  const std::vector<uint8_t>& Payload() const { return packet_; }
  bool Oversized() const { return oversized_; }
  // Bytes dropped as Garbage since the decoder was made.
  uint64_t StrayBytes() const { return strayBytes_; }

 private:
  // The payload length, once the bytes received tell it; 0 before.
  size_t ExpectedPayloadSize() const;
  // The head kept so far is that of a BinWrite with more data than a block.
  bool AnnouncesOversizedWrite() const;

  std::vector<uint8_t> payload_;  // what is kept of the packet being received
  size_t received_ = 0;           // its payload bytes so far, kept or not
  uint8_t sum_ = 0;               // of all of them
  std::vector<uint8_t> packet_;   // the last complete one
  bool oversized_ = false;
  uint64_t strayBytes_ = 0;
};

}  // namespace zel::sim
