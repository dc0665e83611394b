// Port names the operator uses, and the devices behind them.
#pragma once

#include <string>

namespace zel::ports {

// "COM<n>" names the device in the environment variable ZELTEST_COM<n> when
// that is set, otherwise /dev/ttyS<n-1>. Any other name is returned as it is
// (a device path, or another kind of port the opener knows).
std::string ResolvePortName(const std::string& name);

// The port number n of "COM<n>" (1..99), or 0 for any other name.
int ComPortNumber(const std::string& name);

}  // namespace zel::ports
