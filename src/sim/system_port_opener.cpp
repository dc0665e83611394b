#include "sim/system_port_opener.h"

#include "platform/port_names.h"
#include "sim/sim_options.h"
#include "sim/sim_unit.h"

namespace zel::sim {

namespace {

// Control-line calls cost nothing extra in real time; bytes take their
// character time at 19200 baud.
constexpr LineCosts kRealTimeCosts{0, 521};

std::unique_ptr<platform::SerialDevice> OpenSimulatedUnit(const std::string& options, std::string& reason) {
  SimUnitConfig config;
  if (!ParseSimOptions(options, config, reason)) return nullptr;
  // Stateless, so one serves every line, however long a device lives.
  static RealTime realTime;
  const std::shared_ptr<SimLine> line = ConnectSimUnit(realTime, std::move(config), kRealTimeCosts).line;
  return OpenSimDevice(line, reason);
}

}  // namespace

bool IsSimPortName(const std::string& name) { return name == "sim" || name.rfind("sim:", 0) == 0; }

std::unique_ptr<platform::SerialDevice> SystemPortOpener::Open(const std::string& name, std::string& reason) {
  const std::string resolved = platform::ResolvePortName(name);
  if (IsSimPortName(resolved)) return OpenSimulatedUnit(resolved, reason);
  auto device = posix_.Open(resolved, reason);
  if (!device && resolved != name) reason = resolved + ": " + reason;
  return device;
}

}  // namespace zel::sim
