#include "sim/system_port_opener.h"

#include "platform/port_names.h"

namespace zel::sim {

bool IsSimPortName(const std::string& name) { return name == "sim" || name.rfind("sim:", 0) == 0; }

std::unique_ptr<platform::SerialDevice> SystemPortOpener::Open(const std::string& name, std::string& reason) {
  const std::string resolved = platform::ResolvePortName(name);
  if (IsSimPortName(resolved)) {
    reason = "the simulated unit is not available in this build";
    return nullptr;
  }
  auto device = posix_.Open(resolved, reason);
  if (!device && resolved != name) reason = resolved + ": " + reason;
  return device;
}

}  // namespace zel::sim
