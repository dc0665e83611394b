// What a port stands for and whether this user can open it, as the
// windows' tooltips say it, in their language: "COM3: /dev/ttyUSB0
// (ZELTEST_COM3 より): あり、使えます — FTDI FT232R USB UART". Looking opens no
// device and happens off the UI thread (ui_kit/background_lookup.h); the
// words are made on the UI thread from what was found.
#pragma once

#include <QString>
#include <string>

#include "ports/port_listing.h"

namespace zel::ui {

struct PortLook {
  std::string name;             // as the operator named it
  bool remote = false;          // on a network device server: reached only when a run opens it
  bool fromEnvironment = false;  // a COM port that ZELTEST_COM<n> maps
  bool mapped = true;           // false: a COM port mapped to nothing (its device.reason says why)
  ports::DeviceStatus device;   // what the name stands for
};

// Off the UI thread: what `name` stands for (a COM port as the ports
// layer maps it, a device path, a simulated unit, a remote port).
PortLook LookAtPort(const ports::DeviceTree& tree, const std::string& name);

// On the UI thread: one line for the port's tooltip.
QString PortWords(const PortLook& look);

}  // namespace zel::ui
