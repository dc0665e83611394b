// Opens a simulated line whatever the port's name, and keeps the names it
// was asked for. With several lines each opening takes the next, the last
// one for every opening after (a unit of its own at each opening, as a
// soak's fault at its Nth); a null line, or `refuse`, is a port that does
// not open. Safe to open from the runs' threads while the test reads it.
#pragma once

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/serial_device.h"
#include "sim/sim_line.h"
#include "support/gate.h"

namespace zel::testing {

inline constexpr const char* kRefusedByTheTest = "refused by the test";

class LineOpener final : public platform::SerialPortOpener {
 public:
  explicit LineOpener(std::shared_ptr<sim::SimLine> line = nullptr) : lines_{std::move(line)} {}
  explicit LineOpener(std::vector<std::shared_ptr<sim::SimLine>> lines) : lines_(std::move(lines)) {}

  std::unique_ptr<platform::SerialDevice> Open(const std::string& name, std::string& reason) override {
    std::shared_ptr<sim::SimLine> line;
    std::shared_ptr<Gate> gate;
    {
      const std::lock_guard lock(mutex_);
      names_.push_back(name);
      line = lines_[std::min(opened_++, lines_.size() - 1)];
      gate = gate_;
    }
    if (gate) gate->Pass();
    if (line == nullptr || refuse.load()) {
      reason = kRefusedByTheTest;
      return nullptr;
    }
    return sim::OpenSimDevice(line, reason);
  }

  // The one line every later opening takes; for a test that puts another
  // unit in place while no run is active.
  void Use(std::shared_ptr<sim::SimLine> line) {
    const std::lock_guard lock(mutex_);
    lines_ = {std::move(line)};
    opened_ = 0;
  }
  // Every opening waits at `gate` first: a run held inside its open.
  void HoldAt(std::shared_ptr<Gate> gate) {
    const std::lock_guard lock(mutex_);
    gate_ = std::move(gate);
  }
  std::vector<std::string> Names() {
    const std::lock_guard lock(mutex_);
    return names_;
  }
  int Opens() {
    const std::lock_guard lock(mutex_);
    return static_cast<int>(names_.size());
  }

  std::atomic<bool> refuse{false};

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<sim::SimLine>> lines_;
  size_t opened_ = 0;
  std::vector<std::string> names_;
  std::shared_ptr<Gate> gate_;
};

}  // namespace zel::testing
