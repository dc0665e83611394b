// Bytes of the binary packet protocol.
#pragma once

#include <cstdint>

namespace packet {

// Handshake bytes; 'p' is also the status byte of a command that succeeded.
inline constexpr uint8_t kAccepted = 'p';
inline constexpr uint8_t kRetry = 'q';
inline constexpr uint8_t kGivenUp = 'r';

// Command codes (first payload byte).
inline constexpr uint8_t kBinMount = 0x82;
inline constexpr uint8_t kBinOpen = 0x84;
inline constexpr uint8_t kBinClose = 0x85;
inline constexpr uint8_t kBinRead = 0x86;
inline constexpr uint8_t kBinWrite = 0x87;
inline constexpr uint8_t kBinGetError = 0x8F;

inline constexpr uint8_t kOpenRead = 1;
inline constexpr uint8_t kOpenWrite = 2;

inline constexpr int kTries = 3;
inline constexpr int kRemountError = 9;

}  // namespace packet

// 0xFF minus the 8-bit sum of the payload.
uint8_t PacketChecksum(const uint8_t* payload, int count);
