// Opening the port with the unit's settings, and the link that will carry
// the run's bytes, picked once here (a port on a network server is refused
// for a link that cannot work through one); closing it.
#include "comm/comm.h"
#include "platform/diagnostics.h"

namespace zel::comm {

using namespace platform;

namespace {

constexpr uint32_t kBaudRate = 19200;
constexpr const char* kClockedNeedsLocalPort = "ZEL7T needs a local serial port";
constexpr uint32_t kReadTotalTimeoutMs = 1000;
constexpr uint32_t kWriteTotalTimeoutMs = 2000;

}  // namespace

bool TComm::OpenPort(int n) { return OpenPort("COM" + std::to_string(n)); }

bool TComm::OpenPort(const std::string& name) {
  ClosePort();
  link_ = ClockedMode ? static_cast<Link*>(&clockedLink_) : &dataLink_;
  std::string reason;
  PortHandle = services_.ports.Open(name, reason);
  if (!PortHandle) {
    report_.portFailure = reason;
    ReportNote("cannot open " + name + ": " + reason);
    return false;
  }
  // A remote port's waits for its server end with the run's abort.
  PortHandle->EndWaitsOn(services_.abortRequested);
  if (PortHandle->IsRemote() && !link_->WorksOverNetwork()) {
    report_.portFailure = kClockedNeedsLocalPort;
    ReportNote("cannot open " + name + ": " + kClockedNeedsLocalPort);
    PortHandle.reset();
    return false;
  }

  PortSettings settings;
  PortTimeouts timeouts;
  bool configured = PortHandle->GetSettings(settings);
  if (configured) {
    settings.baudRate = kBaudRate;
    settings.dataBits = 8;
    settings.parity = Parity::None;
    settings.stopBits = StopBits::One;
    // Binary only: no flow control of any kind, DTR and RTS low.
    settings.flags = PortFlag::Binary;
    configured = PortHandle->SetSettings(settings);
  }
  if (configured) configured = PortHandle->GetTimeouts(timeouts);
  if (configured) {
    timeouts.readIntervalMs = 0;
    timeouts.readTotalMultiplierMs = 0;
    timeouts.readTotalConstantMs = kReadTotalTimeoutMs;
    timeouts.writeTotalMultiplierMs = 0;
    timeouts.writeTotalConstantMs = kWriteTotalTimeoutMs;
    configured = PortHandle->SetTimeouts(timeouts);
  }
  if (!configured) {
    // A device that can say more (a server that set another rate) says it.
    const std::string why = PortHandle->FailureReason();
    report_.portFailure = why.empty() ? "cannot be configured as a serial port" : why;
    ReportNote("cannot configure " + name + " as a serial port" + (why.empty() ? "" : ": " + why));
    PortHandle.reset();
    return false;
  }
  PortHandle->Purge();
  return true;
}

void TComm::ClosePort() { PortHandle.reset(); }

}  // namespace zel::comm
