// The name of a transport parameter in test names: Port or Clocked.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace zel::testing {

inline std::string TransportName(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "Clocked" : "Port";
}

}  // namespace zel::testing
