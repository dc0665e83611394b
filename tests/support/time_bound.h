// A time bound of its own for a test that would hang if the code under test
// blocked (an open or a write waiting on a FIFO that nobody serves): past
// the bound the test program says which test ran over and ends with a
// failure, instead of waiting for ctest's limit.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/watchdog.h"

namespace zel::testing {

inline std::string CurrentTestName() {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  return test != nullptr ? std::string(test->test_suite_name()) + "." + test->name() : "a test";
}

class TimeBound : public Watchdog {
 public:
  explicit TimeBound(std::chrono::milliseconds limit)
      : Watchdog(limit, CurrentTestName(), "a call that must not block blocked") {}
};

}  // namespace zel::testing
