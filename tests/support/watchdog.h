// Ends the test program when a scope runs past its limit: the program says
// which test ran over and what blocked, and ends with a failure, instead of
// waiting for ctest's limit. Free of any test framework, so that the Qt
// window tests use it as the GoogleTest ones do (through TimeBound).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace zel::testing {

class Watchdog {
 public:
  // `name` is the test's, `blocked` what must have blocked ("the window
  // blocked").
  Watchdog(std::chrono::milliseconds limit, std::string name, std::string blocked)
      : limit_(limit), name_(std::move(name)), blocked_(std::move(blocked)) {
    watcher_ = std::thread([this] {
      std::unique_lock lock(mutex_);
      if (ended_.wait_for(lock, limit_, [this] { return done_; })) return;
      std::fprintf(stderr, "%s ran past its bound of %lld ms: %s\n", name_.c_str(),
                   static_cast<long long>(limit_.count()), blocked_.c_str());
      std::fflush(stderr);
      std::_Exit(1);
    });
  }
  ~Watchdog() {
    {
      const std::lock_guard lock(mutex_);
      done_ = true;
    }
    ended_.notify_one();
    watcher_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::chrono::milliseconds limit_;
  std::string name_;
  std::string blocked_;
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  std::thread watcher_;
};

}  // namespace zel::testing
