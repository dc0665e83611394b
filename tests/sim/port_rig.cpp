/*
 * Puts a simulated unit on a virtual clock, opens its line as a serial port set up the way a
 * terminal would, and gives tests a byte-level exchange with it. The constructor has to come
 * first, as sending, reading and breaks all go through the port it opens. Command is one Send and
 * then one ReadLine, so bytes left unread from an earlier exchange are taken as the start of the
 * next answer.
 */
#include "sim/port_rig.h"

#include <gtest/gtest.h>

namespace zel::testing {

sim::SimUnitConfig SimConfig(const std::string& options) {
  sim::SimUnitConfig config;
  std::string error;
  EXPECT_TRUE(sim::ParseSimOptions(options, config, error)) << error;
  return config;
}

PortRig::PortRig(sim::SimUnitConfig config) {
  const sim::SimUnitOnLine connected = sim::ConnectSimUnit(clock, std::move(config));
  unit = connected.unit;
  line = connected.line;
  std::string reason;
  port = sim::OpenSimDevice(line, reason);
  // Configured as the PC configures it: RTS low, reads time out after 1 s.
  platform::PortSettings settings;
  // Read first, so that the fields not set below keep the port's own values.
  port->GetSettings(settings);
  settings.baudRate = 19200;
  settings.flags = platform::PortFlag::Binary;
  port->SetSettings(settings);
  platform::PortTimeouts timeouts;
  timeouts.readTotalConstantMs = 1000;
  timeouts.writeTotalConstantMs = 2000;
  port->SetTimeouts(timeouts);
}

void PortRig::Send(const std::string& bytes) { Send(Bytes(bytes)); }

void PortRig::Send(const std::vector<uint8_t>& bytes) {
  uint32_t written = 0;
  ASSERT_TRUE(port->Write(bytes.data(), static_cast<uint32_t>(bytes.size()), written));
  ASSERT_EQ(written, bytes.size());
}

std::string PortRig::ReadLine() {
  std::string line;
  for (;;) {
    uint8_t byte = 0;
    uint32_t got = 0;
    // A failed read and a time-out end the line alike; only a last character other than CR tells
    // the caller that the line is incomplete.
    if (!port->Read(&byte, 1, got) || got == 0) return line;
    line.push_back(static_cast<char>(byte));
    if (byte == '\r') return line;
  }
}

std::vector<uint8_t> PortRig::ReadBytes(size_t count) {
  std::vector<uint8_t> bytes(count);
  uint32_t got = 0;
  port->Read(bytes.data(), static_cast<uint32_t>(count), got);
  bytes.resize(got);
  return bytes;
}

std::string PortRig::Command(const std::string& command) {
  Send(command + "\r");
  return ReadLine();
}

void PortRig::Break() {
  port->SetBreak();
  port->ClearBreak();
}

std::vector<uint8_t> WithChecksum(std::vector<uint8_t> payload) {
  // Worked here rather than taken from the unit under test: 0xFF minus the
  // 8-bit sum of the payload.
  unsigned sum = 0;
  for (const uint8_t byte : payload) sum += byte;
  // The mask keeps the subtraction within a byte: for FF 02 the sum is 0x101, masked to 0x01, and
  // the checksum is 0xFE. An empty payload becomes the single byte 0xFF.
  payload.push_back(static_cast<uint8_t>(0xFF - (sum & 0xFF)));
  return payload;
}

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

}  // namespace zel::testing
