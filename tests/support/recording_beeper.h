// A beeper that keeps every beep asked of it, in order; safe to ask from the
// runs' threads while the test reads it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/beeper.h"

namespace zel::testing {

class RecordingBeeper final : public platform::Beeper {
 public:
  void Beep(uint32_t type) override {
    const std::lock_guard lock(mutex_);
    types_.push_back(type);
  }
  std::vector<uint32_t> Types() {
    const std::lock_guard lock(mutex_);
    return types_;
  }
  int Count() {
    const std::lock_guard lock(mutex_);
    return static_cast<int>(types_.size());
  }
  int CountOf(uint32_t type) {
    const std::lock_guard lock(mutex_);
    return static_cast<int>(std::count(types_.begin(), types_.end(), type));
  }

 private:
  std::mutex mutex_;
  std::vector<uint32_t> types_;
};

}  // namespace zel::testing
