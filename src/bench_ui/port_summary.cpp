/*
 * Builds the tooltip line by trying the name as a COM port first, then as a remote target, and
 * last as a device checked against the tree.
 */
#include "bench_ui/port_summary.h"

#include "ports/port_names.h"
#include "ports/port_opener.h"

namespace zel::bench_ui {

std::string PortSummary(const ports::DeviceTree& tree, const std::string& name) {
  if (const int n = ports::ComPortNumber(name); n > 0) return ports::ComPortSummary(ports::CheckComPort(tree, n));
  const ports::PortTarget target = ports::Resolve(name);
  // Answered from the name alone, before the device tree is consulted.
  if (target.kind == ports::PortKind::Remote) {
    return name + ": a port on a network device server, reached when a run opens it";
  }
  const ports::DeviceStatus device = ports::CheckDevice(tree, target.resolved);
  std::string line = name + ": " + ports::StatusWords(device);
  if (!device.description.empty()) line += " — " + device.description;
  return line;
}

}  // namespace zel::bench_ui
