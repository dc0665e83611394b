// Port names the operator uses, and the devices behind them.
#pragma once

#include <cstdint>
#include <string>

namespace zel::ports {

// "COM<n>" names the device in the environment variable ZELTEST_COM<n> when
// that is set, otherwise /dev/ttyS<n-1>. Set but empty, it maps COM<n> to
// nothing: "" (a port that does not open, never the default device). Any
// other name is returned as it is (a device path, or another kind of port
// the opener knows).
std::string ResolvePortName(const std::string& name);

// The COM ports the windows offer and the port listing shows: COM1..COM9.
inline constexpr int kComPortCount = 9;

// Why COM<n> maps to nothing ("ZELTEST_COM1 is empty"), or "" when it maps
// to a device.
std::string UnmappedReason(const std::string& name);

// The port number n of "COM<n>" (1..99), or 0 for any other name.
int ComPortNumber(const std::string& name);

// A serial port on a network device server: "rfc2217://HOST:PORT", HOST a
// name or an address (an IPv6 one in brackets), PORT 1..65535.
inline constexpr const char* kRemotePortScheme = "rfc2217://";
bool IsRemotePortName(const std::string& name);
// False, with the reason, for a name of that kind that is not well formed.
bool ParseRemotePortName(const std::string& name, std::string& host, uint16_t& port, std::string& reason);

}  // namespace zel::ports
