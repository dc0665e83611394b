// A device on the simulated line that can stand for a port on a network
// device server (IsRemote) and hold the PC's data back as such a server
// can: while the hold says so, a write waits out its timeout on the line's
// clock and takes nothing, as a write to a server that suspended the flow
// or stopped reading.
#pragma once

#include <memory>
#include <string>

#include "platform/serial_device.h"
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

class HeldLineDevice final : public platform::SerialDevice {
 public:
  HeldLineDevice(std::unique_ptr<platform::SerialDevice> line, sim::SimTime& time, std::shared_ptr<LineHold> hold)
      : line_(std::move(line)), time_(time), hold_(std::move(hold)) {}

  bool GetSettings(platform::PortSettings& settings) override { return line_->GetSettings(settings); }
  bool SetSettings(const platform::PortSettings& settings) override {
    return hold_->settingsRefusal.empty() && line_->SetSettings(settings);
  }
  bool GetTimeouts(platform::PortTimeouts& timeouts) override { return line_->GetTimeouts(timeouts); }
  bool SetTimeouts(const platform::PortTimeouts& timeouts) override { return line_->SetTimeouts(timeouts); }
  bool Purge() override { return line_->Purge(); }
  bool Read(uint8_t* buffer, uint32_t count, uint32_t& got) override { return line_->Read(buffer, count, got); }
  bool Write(const uint8_t* data, uint32_t count, uint32_t& written) override {
    if (hold_->writesTakingNothing <= 0) {
      hold_->writesTakingNothing = hold_->nothingAfterEachByte;
      return line_->Write(data, count, written);
    }
    --hold_->writesTakingNothing;
    ++hold_->fruitlessWrites;
    written = 0;
    platform::PortTimeouts timeouts;
    if (!line_->GetTimeouts(timeouts)) return false;
    time_.Pass((uint64_t{timeouts.writeTotalMultiplierMs} * count + timeouts.writeTotalConstantMs) * 1000);
    return true;
  }
  bool SetBreak() override { return line_->SetBreak(); }
  bool ClearBreak() override { return line_->ClearBreak(); }
  bool GetModemStatus(uint32_t& status) override { return line_->GetModemStatus(status); }
  bool IsRemote() const override { return hold_->remote; }
  bool Failed() const override { return line_->Failed(); }
  std::string FailureReason() const override { return hold_->settingsRefusal; }

 private:
  std::unique_ptr<platform::SerialDevice> line_;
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
