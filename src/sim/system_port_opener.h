// Opens a port by the name an operator gives: "COM<n>" (mapped as in
// platform/port_names.h), a device path, or the simulated unit "sim" with
// optional fault settings after a colon ("sim:card=in"). The simulated unit
// runs in real time, a fresh one for every open.
#pragma once

#include "platform/posix_serial_device.h"
#include "platform/serial_device.h"

namespace zel::sim {

class SystemPortOpener final : public platform::SerialPortOpener {
 public:
  std::unique_ptr<platform::SerialDevice> Open(const std::string& name, std::string& reason) override;

 private:
  platform::PosixSerialPortOpener posix_;
};

// True for "sim" and "sim:<options>".
bool IsSimPortName(const std::string& name);

}  // namespace zel::sim
