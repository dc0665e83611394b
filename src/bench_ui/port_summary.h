// One line about a socket's port for its tooltip: what the name stands for
// and whether this user can open it, in the words of the window's port
// list. Looking it up opens no device.
#pragma once

#include <string>

#include "ports/port_listing.h"

namespace zel::bench_ui {

// "COM3: /dev/ttyUSB0 (from ZELTEST_COM3): exists, usable",
// "/dev/pts/4: exists, usable", "sim:card=in: exists, usable — the built-in
// simulated unit", "rfc2217://host:3001: on a network device server, ...".
std::string PortSummary(const ports::DeviceTree& tree, const std::string& name);

}  // namespace zel::bench_ui
