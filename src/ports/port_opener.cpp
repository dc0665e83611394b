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
  const std::shared_ptr<sim::SimLine> line = sim::ConnectSimUnit(realTime, std::move(config), kRealTimeCosts).line;
  return sim::OpenSimDevice(line, reason);
}

std::unique_ptr<platform::SerialDevice> OpenRemotePort(const std::string& name, std::string& reason,
                                                       Rfc2217Notes notes) {
  std::string host;
  uint16_t port = 0;
  if (!ParseRemotePortName(name, host, port, reason)) return nullptr;
  return OpenRfc2217Device(host, port, reason, {}, std::move(notes));
}

}  // namespace

// A remote port's Telnet events into its trace. The device speaks before
// the trace around it exists (the negotiation is part of the open), so
// what it says until then waits here and follows the trace's first line.
class PortOpener::NoteRelay {
 public:
  Rfc2217Notes Notes(const std::shared_ptr<NoteRelay>& self) {
    return [self](const std::string& text) { self->Take(text); };
  }
  void Attach(platform::SerialDevice& traced) {
    traced_ = &traced;
    for (const std::string& text : early_) TraceNote(traced, text);
    early_.clear();
  }

 private:
  static constexpr size_t kMaxEarlyNotes = 64;
  void Take(const std::string& text) {
    if (traced_ != nullptr) {
      TraceNote(*traced_, text);
    } else if (early_.size() < kMaxEarlyNotes) {
      early_.push_back(text);
    }
  }
  // The trace around the device that holds this relay's function, so it
  // outlives every call of it.
  platform::SerialDevice* traced_ = nullptr;
  std::vector<std::string> early_;
};

PortTarget Resolve(const std::string& name) {
  PortTarget target;
  target.resolved = ResolvePortName(name);
  if (IsSimPortName(target.resolved)) {
    target.kind = PortKind::Simulated;
  } else if (IsRemotePortName(target.resolved)) {
    target.kind = PortKind::Remote;
  } else {
    target.kind = PortKind::Device;
  }
  return target;
}

std::unique_ptr<platform::SerialDevice> PortOpener::Open(const std::string& name, std::string& reason) {
  const PortTarget target = Resolve(name);
  const auto start = std::chrono::steady_clock::now();
  // A remote port's Telnet layer tells the trace what goes on beneath the serial calls.
  std::shared_ptr<NoteRelay> relay;
  if (target.kind == PortKind::Remote && trace_.sink) relay = std::make_shared<NoteRelay>();
  auto device = OpenKind(target, name, reason, relay);
  if (!device) {
    // A trace of a port that did not open says why: it may be all there is.
    const std::chrono::duration<double, std::milli> attempt = std::chrono::steady_clock::now() - start;
    TraceOpenFailure(name, target.resolved, reason, attempt.count(), trace_);
    return nullptr;
  }
  auto traced = TraceDevice(std::move(device), name, target.resolved, trace_);
  if (relay) relay->Attach(*traced);
  return traced;
}

std::unique_ptr<platform::SerialDevice> PortOpener::OpenKind(const PortTarget& target, const std::string& name,
                                                             std::string& reason,
                                                             const std::shared_ptr<NoteRelay>& relay) {
  if (target.kind == PortKind::Simulated) return OpenSimulatedUnit(target.resolved, reason);
  auto device = target.kind == PortKind::Remote
                    ? OpenRemotePort(target.resolved, reason, relay ? relay->Notes(relay) : Rfc2217Notes{})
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

}  // namespace zel::ports
