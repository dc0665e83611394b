// The ports layer: opens a port by the name an operator gives. A name
// stands for one kind of port:
//   COM<n>          mapped as in port_names.h, then one of the kinds below;
//                   mapped to nothing (an empty ZELTEST_COM<n>) it does not
//                   open, and the reason says so
//   sim[:OPTIONS]   the built-in simulated unit, in real time, a fresh one
//                   for every open, shaped by OPTIONS ("sim:card=in")
//   rfc2217://HOST:PORT
//                   a serial port on a network device server (RFC 2217)
//   anything else   a serial device path, opened with the Linux serial code
// The window and the headless runner open every port through here.
#pragma once

#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/posix_serial_device.h"
#include "platform/serial_device.h"
#include "ports/wire_trace.h"

namespace zel::ports {

enum class PortKind { Device, Simulated, Remote, Unmapped };

// What a name stands for once COM<n> is mapped.
struct PortTarget {
  PortKind kind = PortKind::Device;
  std::string resolved;  // the device path, "sim[:OPTIONS]" or "rfc2217://HOST:PORT"; "" when unmapped
  std::string unmapped;  // why it maps to nothing: "ZELTEST_COM1 is empty"
};
PortTarget Resolve(const std::string& name);

// Every port it opens is traced when `trace` has a sink, and every port
// that does not open leaves the reason in the trace. A remote port's time
// limits run on `clock`, the one the runs wait on (by default the trace's,
// or the system's); it must outlive every port opened.
class PortOpener final : public platform::SerialPortOpener {
 public:
  explicit PortOpener(TraceOptions trace = {}, platform::Clock* clock = nullptr);
  std::unique_ptr<platform::SerialDevice> Open(const std::string& name, std::string& reason) override;
  std::string DeviceFor(const std::string& name) override { return Resolve(name).resolved; }
  // Into the trace's sink with its label, when there is a trace.
  void TraceNote(const std::string& name, const std::string& text) override;

 private:
  std::unique_ptr<platform::SerialDevice> OpenKind(const PortTarget& target, const std::string& name,
                                                   const std::shared_ptr<PortTrace>& trace, std::string& reason);

  platform::PosixSerialPortOpener posix_;
  TraceOptions trace_;
  platform::SystemClock systemClock_;
  platform::Clock& clock_;
};

// False, with the reason, for a name that can never open whatever the
// system holds (a simulated unit option that does not exist, a remote port
// name without its port number): a mistake in the name, not a missing
// device.
bool CheckPortName(const std::string& name, std::string& reason);

// The simulated unit's options, in English, for usage texts.
const char* SimulatedUnitHelp();

}  // namespace zel::ports
