// Plain reads and writes on a serial device, for tests that talk to one
// directly: its time-outs set, what a read brought, a write taken whole.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/serial_device.h"

namespace zel::testing {

inline void SetReadTimeout(platform::SerialDevice& port, uint32_t milliseconds) {
  platform::PortTimeouts timeouts;
  timeouts.readTotalConstantMs = milliseconds;
  timeouts.writeTotalConstantMs = milliseconds;
  ASSERT_TRUE(port.SetTimeouts(timeouts));
}

// Reads `count` bytes with the port's time-outs; what came.
inline std::vector<uint8_t> ReadBytes(platform::SerialDevice& port, uint32_t count) {
  std::vector<uint8_t> bytes(count);
  uint32_t got = 0;
  EXPECT_TRUE(port.Read(bytes.data(), count, got));
  bytes.resize(got);
  return bytes;
}

inline void WriteBytes(platform::SerialDevice& port, const std::vector<uint8_t>& bytes) {
  uint32_t written = 0;
  EXPECT_TRUE(port.Write(bytes.data(), static_cast<uint32_t>(bytes.size()), written));
  EXPECT_EQ(written, bytes.size());
}

}  // namespace zel::testing
