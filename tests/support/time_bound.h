// A time bound of its own for a test that would hang if the code under test
// blocked (an open or a write waiting on a FIFO that nobody serves): past
// the bound the test program says which test ran over and ends with a
// failure, instead of waiting for ctest's limit.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace zel::testing {

class TimeBound {
 public:
  explicit TimeBound(std::chrono::milliseconds limit) : limit_(limit) {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    name_ = test != nullptr ? std::string(test->test_suite_name()) + "." + test->name() : "a test";
    watcher_ = std::thread([this] {
      std::unique_lock lock(mutex_);
      if (ended_.wait_for(lock, limit_, [this] { return done_; })) return;
      std::fprintf(stderr, "%s ran past its bound of %lld ms: a call that must not block blocked\n", name_.c_str(),
                   static_cast<long long>(limit_.count()));
      std::fflush(stderr);
      std::_Exit(1);
    });
  }
  ~TimeBound() {
    {
      const std::lock_guard lock(mutex_);
      done_ = true;
    }
    ended_.notify_one();
    watcher_.join();
  }
  TimeBound(const TimeBound&) = delete;
  TimeBound& operator=(const TimeBound&) = delete;

 private:
  std::chrono::milliseconds limit_;
  std::string name_;
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  std::thread watcher_;
};

}  // namespace zel::testing
