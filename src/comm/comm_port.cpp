// Port and control lines: open with the unit's settings (a port on a network
// server is refused for the clocked transport), close, break, and
// DTR/RTS driven by rewriting the port settings (one full read and write per
// change), CTS/DSR read from the modem status.
#include "comm/comm.h"
#include "platform/diagnostics.h"

namespace zel::comm {

using namespace platform;

namespace {

constexpr uint32_t kBaudRate = 19200;
// The clocked transport needs a port call per line change, thousands per
// second with an even pace; over a network each is a round trip.
constexpr const char* kClockedNeedsLocalPort = "ZEL7T needs a local serial port";
constexpr uint32_t kReadTotalTimeoutMs = 1000;
constexpr uint32_t kWriteTotalTimeoutMs = 2000;

}  // namespace

bool TComm::OpenPort(int n) { return OpenPort("COM" + std::to_string(n)); }

bool TComm::OpenPort(const std::string& name) {
  ClosePort();
  std::string reason;
  PortHandle = services_.ports.Open(name, reason);
  if (!PortHandle) {
    report_.portFailure = reason;
    ReportNote("cannot open " + name + ": " + reason);
    return false;
  }
  if (ClockedMode && PortHandle->IsRemote()) {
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

// The line operations below act on whatever PortHandle holds; on a closed
// port they do nothing, as a call on an invalid handle fails.

void TComm::SetBreak() {
  if (PortHandle) PortHandle->SetBreak();
}

void TComm::ClearBreak() {
  if (PortHandle) PortHandle->ClearBreak();
}

void TComm::SetLineFlag(uint32_t flag, bool on) {
  if (!PortHandle) return;
  PortSettings settings;
  if (!PortHandle->GetSettings(settings)) return;
  settings.flags = on ? (settings.flags | flag) : (settings.flags & ~flag);
  PortHandle->SetSettings(settings);
}

void TComm::DtrOn() { SetLineFlag(PortFlag::DtrControlEnable, true); }
void TComm::DtrOff() { SetLineFlag(PortFlag::DtrControlEnable, false); }
void TComm::RtsOn() { SetLineFlag(PortFlag::RtsControlEnable, true); }
void TComm::RtsOff() { SetLineFlag(PortFlag::RtsControlEnable, false); }

// A modem status that cannot be read (closed port, a device without modem
// lines) reads as both lines off.
bool TComm::CtsIsOff() {
  uint32_t status = 0;
  if (!PortHandle || !PortHandle->GetModemStatus(status)) return true;
  return (status & ModemStatus::CtsOn) == 0;
}

bool TComm::DsrIsOff() {
  uint32_t status = 0;
  if (!PortHandle || !PortHandle->GetModemStatus(status)) return true;
  return (status & ModemStatus::DsrOn) == 0;
}

}  // namespace zel::comm
