// The serial port on Linux: termios for the line settings, the modem-control
// ioctls for break, DTR, RTS, CTS and DSR, and poll() against a monotonic
// deadline for the read and write timeouts (VMIN/VTIME cannot express a
// total timeout).
#pragma once

#include "platform/serial_device.h"

namespace zel::platform {

// Opens a device path (no name mapping here; see src/ports). The port is
// held exclusively (flock and TIOCEXCL) until the device object is
// destroyed. A device without modem-control lines, such as a
// pseudo-terminal, opens too; its line operations then do nothing and its
// modem status cannot be read.
class PosixSerialPortOpener final : public SerialPortOpener {
 public:
  std::unique_ptr<SerialDevice> Open(const std::string& path, std::string& reason) override;
};

// Releases every serial port this process holds, at once and from any
// thread, for a program about to end without waiting for its runs (a
// second interrupt): each port's descriptor is pointed at /dev/null, which
// closes the port (dropping DTR and RTS) while its number stays valid, so a
// run still using it meets a failed port rather than someone else's file.
void ReleaseAllSerialPortsNow();

}  // namespace zel::platform
