// A device that passes every call on to the line it wraps: the test devices
// that change one or two calls of a real or simulated line derive from it
// and override only those.
#pragma once

#include <memory>
#include <utility>

#include "platform/serial_device.h"

namespace zel::testing {

class ForwardingDevice : public platform::SerialDevice {
 public:
  explicit ForwardingDevice(std::unique_ptr<platform::SerialDevice> line) : line_(std::move(line)) {}

  bool GetSettings(platform::PortSettings& settings) override { return line_->GetSettings(settings); }
  bool SetSettings(const platform::PortSettings& settings) override { return line_->SetSettings(settings); }
  bool GetTimeouts(platform::PortTimeouts& timeouts) override { return line_->GetTimeouts(timeouts); }
  bool SetTimeouts(const platform::PortTimeouts& timeouts) override { return line_->SetTimeouts(timeouts); }
  bool Purge() override { return line_->Purge(); }
  bool Read(uint8_t* buffer, uint32_t count, uint32_t& got) override { return line_->Read(buffer, count, got); }
  bool Write(const uint8_t* data, uint32_t count, uint32_t& written) override {
    return line_->Write(data, count, written);
  }
  bool SetBreak() override { return line_->SetBreak(); }
  bool ClearBreak() override { return line_->ClearBreak(); }
  bool GetModemStatus(uint32_t& status) override { return line_->GetModemStatus(status); }
  bool Failed() const override { return line_->Failed(); }
  void EndWaitsOn(const std::atomic<bool>& flag) override { line_->EndWaitsOn(flag); }

 protected:
  platform::SerialDevice& Line() { return *line_; }

 private:
  std::unique_ptr<platform::SerialDevice> line_;
};

}  // namespace zel::testing
