// A simulated unit on its line, driven in port mode on the virtual clock the
// way a terminal would: bytes written to the port, bytes read back within
// the port's one-second read time-out.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/serial_device.h"
#include "sim/sim_options.h"
#include "sim/sim_unit.h"

namespace zel::testing {

// The config for a "sim:..." option string; fails the test on a parse error.
sim::SimUnitConfig SimConfig(const std::string& options);

class PortRig {
 public:
  explicit PortRig(sim::SimUnitConfig config = {});

  void Send(const std::string& bytes);
  void Send(const std::vector<uint8_t>& bytes);
  // The bytes up to and including the next CR, or what came before the
  // port's read time-out when no CR came.
  std::string ReadLine();
  // Up to `count` bytes, as many as come before the read time-out.
  std::vector<uint8_t> ReadBytes(size_t count);
  // Sends `command` and CR, and returns ReadLine().
  std::string Command(const std::string& command);
  // A break on the transmit line (RTS low: port mode).
  void Break();
  uint64_t NowMs() { return clock.NowMicros() / 1000; }

  sim::VirtualClock clock;
  std::shared_ptr<sim::SimUnit> unit;
  std::shared_ptr<sim::SimLine> line;
  std::unique_ptr<platform::SerialDevice> port;
};

// Binary packets as the PC frames them.
std::vector<uint8_t> WithChecksum(std::vector<uint8_t> payload);
std::vector<uint8_t> Bytes(const std::string& text);

}  // namespace zel::testing
