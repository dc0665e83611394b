#include "ports/port_opener.h"

#include <chrono>

#include "ports/port_names.h"
#include "ports/rfc2217_device.h"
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
  sim::ApplyFaultSchedule(config, sim::CountOpening(options));  // at-open=, fault-rate=
  // Stateless, so one serves every line, however long a device lives.
  static sim::RealTime realTime;
  const sim::SimUnitOnLine connected = sim::ConnectSimUnit(realTime, std::move(config), kRealTimeCosts);
  // Nothing looks at what the PC sent (its bytes, command lines, blocks and
  // packets): a whole run's of them would be held.
  connected.line->recordReceived = false;
  connected.unit->KeepHistory(false);
  return sim::OpenSimDevice(connected.line, reason);
}

// A remote port's Telnet layer tells its trace, if it has one, what goes
// on beneath the serial calls.
std::unique_ptr<platform::SerialDevice> OpenRemotePort(const std::string& name, platform::Clock& clock,
                                                       const std::shared_ptr<PortTrace>& trace,
                                                       std::string& reason) {
  std::string host;
  uint16_t port = 0;
  if (!ParseRemotePortName(name, host, port, reason)) return nullptr;
  Rfc2217Notes notes;
  if (trace) notes = [trace](const std::string& text) { trace->Note(text); };
  return OpenRfc2217Device(host, port, clock, reason, {}, std::move(notes));
}

}  // namespace

PortTarget Resolve(const std::string& name) {
  PortTarget target;
  target.resolved = ResolvePortName(name);
  target.unmapped = UnmappedReason(name);
  if (!target.unmapped.empty()) {
    target.kind = PortKind::Unmapped;
  } else if (IsSimPortName(target.resolved)) {
    target.kind = PortKind::Simulated;
  } else if (IsRemotePortName(target.resolved)) {
    target.kind = PortKind::Remote;
  } else {
    target.kind = PortKind::Device;
  }
  return target;
}

PortOpener::PortOpener(TraceOptions trace, platform::Clock* clock)
    : trace_(std::move(trace)),
      clock_(clock != nullptr ? *clock : trace_.clock != nullptr ? *trace_.clock : systemClock_) {}

std::unique_ptr<platform::SerialDevice> PortOpener::Open(const std::string& name, std::string& reason) {
  const PortTarget target = Resolve(name);
  const auto start = std::chrono::steady_clock::now();
  // Made first, so that what a port tells while it opens has a place.
  const std::shared_ptr<PortTrace> trace = PortTrace::Begin(name, target.resolved, trace_);
  auto device = OpenKind(target, name, trace, reason);
  if (!device) {
    // A trace of a port that did not open says why: it may be all there is.
    const std::chrono::duration<double, std::milli> attempt = std::chrono::steady_clock::now() - start;
    if (trace) trace->OpenFailed(reason, attempt.count());
    return nullptr;
  }
  return TraceDevice(std::move(device), trace);
}

std::unique_ptr<platform::SerialDevice> PortOpener::OpenKind(const PortTarget& target, const std::string& name,
                                                             const std::shared_ptr<PortTrace>& trace,
                                                             std::string& reason) {
  if (target.kind == PortKind::Simulated) return OpenSimulatedUnit(target.resolved, reason);
  if (target.kind == PortKind::Unmapped) {
    reason = target.unmapped;
    return nullptr;
  }
  auto device = target.kind == PortKind::Remote ? OpenRemotePort(target.resolved, clock_, trace, reason)
                                                : posix_.Open(target.resolved, reason);
  if (!device && target.resolved != name) reason = target.resolved + ": " + reason;
  return device;
}

bool CheckPortName(const std::string& name, std::string& reason) {
  const PortTarget target = Resolve(name);
  if (target.kind == PortKind::Remote) {
    std::string host;
    uint16_t port = 0;
    return ParseRemotePortName(target.resolved, host, port, reason);
  }
  if (target.kind != PortKind::Simulated) return true;
  sim::SimUnitConfig config;
  return sim::ParseSimOptions(target.resolved, config, reason);
}

const char* SimulatedUnitHelp() { return sim::kSimOptionsHelp; }

void PortOpener::TraceNote(const std::string& /*name*/, const std::string& text) {
  if (trace_.sink) trace_.sink->WriteLine(trace_.label + text);
}

}  // namespace zel::ports
