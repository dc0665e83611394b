#include "ports/port_opener.h"

#include "ports/port_names.h"
#include "sim/sim_options.h"
#include "sim/sim_unit.h"

namespace zel::ports {
namespace {

// Control-line calls cost nothing extra in real time; bytes take their
// character time at 19200 baud.
constexpr sim::LineCosts kRealTimeCosts{0, 521};

bool IsSimPortName(const std::string& name) { return name == "sim" || name.rfind("sim:", 0) == 0; }

std::unique_ptr<platform::SerialDevice> OpenSimulatedUnit(const std::string& options, std::string& reason) {
  sim::SimUnitConfig config;
  if (!sim::ParseSimOptions(options, config, reason)) return nullptr;
  // Stateless, so one serves every line, however long a device lives.
  static sim::RealTime realTime;
  const std::shared_ptr<sim::SimLine> line = sim::ConnectSimUnit(realTime, std::move(config), kRealTimeCosts).line;
  return sim::OpenSimDevice(line, reason);
}

}  // namespace

PortTarget Resolve(const std::string& name) {
  PortTarget target;
  target.resolved = ResolvePortName(name);
  target.kind = IsSimPortName(target.resolved) ? PortKind::Simulated : PortKind::Device;
  return target;
}

std::unique_ptr<platform::SerialDevice> PortOpener::Open(const std::string& name, std::string& reason) {
  const PortTarget target = Resolve(name);
  return TraceDevice(OpenKind(target, name, reason), name, target.resolved, trace_);
}

std::unique_ptr<platform::SerialDevice> PortOpener::OpenKind(const PortTarget& target, const std::string& name,
                                                             std::string& reason) {
  if (target.kind == PortKind::Simulated) return OpenSimulatedUnit(target.resolved, reason);
  auto device = posix_.Open(target.resolved, reason);
  if (!device && target.resolved != name) reason = target.resolved + ": " + reason;
  return device;
}

bool CheckPortName(const std::string& name, std::string& reason) {
  const PortTarget target = Resolve(name);
  if (target.kind != PortKind::Simulated) return true;
  sim::SimUnitConfig config;
  return sim::ParseSimOptions(target.resolved, config, reason);
}

const char* SimulatedUnitHelp() { return sim::kSimOptionsHelp; }

}  // namespace zel::ports
