// A device on the simulated line that can stand for a port on a network
// device server (IsRemote) and hold the PC's data back as such a server
// can: while the hold says so, a write waits out its timeout on the line's
// clock and takes nothing, as a write to a server that suspended the flow
// or stopped reading.
#pragma once

#include <memory>
#include <string>

#include "platform/serial_device.h"
#include "support/forwarding_device.h"
#include "sim/sim_time.h"

namespace zel::testing {

// Shared between a test and the devices its opener makes.
struct LineHold {
  bool remote = true;
  int writesTakingNothing = 0;  // the next this many writes take nothing
  int nothingAfterEachByte = 0;  // then, after each byte that goes, this many again
  int fruitlessWrites = 0;      // writes that took nothing so far
  std::string settingsRefusal;  // when set, settings are refused with this reason
};

class HeldLineDevice final : public ForwardingDevice {
 public:
  HeldLineDevice(std::unique_ptr<platform::SerialDevice> line, sim::SimTime& time, std::shared_ptr<LineHold> hold)
      : ForwardingDevice(std::move(line)), time_(time), hold_(std::move(hold)) {}

  bool SetSettings(const platform::PortSettings& settings) override {
    return hold_->settingsRefusal.empty() && ForwardingDevice::SetSettings(settings);
  }
  bool Write(const uint8_t* data, uint32_t count, uint32_t& written) override {
    if (hold_->writesTakingNothing <= 0) {
      hold_->writesTakingNothing = hold_->nothingAfterEachByte;
      return ForwardingDevice::Write(data, count, written);
    }
    --hold_->writesTakingNothing;
    ++hold_->fruitlessWrites;
    written = 0;
    platform::PortTimeouts timeouts;
    if (!GetTimeouts(timeouts)) return false;
    time_.Pass((uint64_t{timeouts.writeTotalMultiplierMs} * count + timeouts.writeTotalConstantMs) * 1000);
    return true;
  }
  bool IsRemote() const override { return hold_->remote; }
  std::string FailureReason() const override { return hold_->settingsRefusal; }

 private:
  sim::SimTime& time_;
  std::shared_ptr<LineHold> hold_;
};

// Opens what `lines` opens, behind the hold.
class HeldLineOpener final : public platform::SerialPortOpener {
 public:
  HeldLineOpener(platform::SerialPortOpener& lines, sim::SimTime& time, std::shared_ptr<LineHold> hold)
      : lines_(lines), time_(time), hold_(std::move(hold)) {}
  std::unique_ptr<platform::SerialDevice> Open(const std::string& name, std::string& reason) override {
    auto line = lines_.Open(name, reason);
    return line ? std::make_unique<HeldLineDevice>(std::move(line), time_, hold_) : nullptr;
  }

 private:
  platform::SerialPortOpener& lines_;
  sim::SimTime& time_;
  std::shared_ptr<LineHold> hold_;
};

}  // namespace zel::testing
