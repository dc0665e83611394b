// Holds the threads that reach it until the test opens it: a run that stays
// at one point of its sequence (inside an open, at a command to its unit)
// for as long as the test needs. Once open it stays open, and lets every
// later arrival through.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zel::testing {

class Gate {
 public:
  // Waits here until Open().
  void Pass() {
    std::unique_lock lock(mutex_);
    ++reached_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  // How many threads have reached it so far, held or let through.
  int Waiting() {
    const std::lock_guard lock(mutex_);
    return reached_;
  }
  // Waits until `count` threads have reached it; false when they did not
  // within `limit`.
  bool WaitForArrivals(int count, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return reached_ >= count; });
  }
  void Open() {
    {
      const std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int reached_ = 0;
  bool open_ = false;
};

}  // namespace zel::testing
