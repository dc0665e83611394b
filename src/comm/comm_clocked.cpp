// Clocked bit transport (ZEL7T): one byte as eight bits over the control
// lines, most significant bit first, each bit clocked by one break pulse.
// DTR carries bits to the unit and CTS bits from it, both inverted; the unit
// raises DSR when it can take or give the next byte.
#include "comm/comm.h"

namespace zel::comm {
namespace {

constexpr uint32_t kDsrWaitLimitMs = 5000;

}  // namespace

bool TComm::ClockOutByte(uint8_t b) {
  const uint32_t start = Tick();
  while (DsrIsOff()) {
    if (Tick() - start >= kDsrWaitLimitMs || PortFailed()) return false;
  }
  for (int bit = 7; bit >= 0; --bit) {
    SetBreak();
    if ((b >> bit) & 1) {
      DtrOff();
    } else {
      DtrOn();
    }
    ClearBreak();
  }
  return true;
}

bool TComm::ClockInByte(uint8_t& b) {
  const uint32_t start = Tick();
  while (DsrIsOff()) {
    if (Tick() - start >= kDsrWaitLimitMs || PortFailed()) return false;
  }
  b = 0;
  for (int bit = 0; bit < 8; ++bit) {
    SetBreak();
    b = static_cast<uint8_t>(b << 1);
    if (CtsIsOff()) b |= 1;
    ClearBreak();
  }
  return true;
}

}  // namespace zel::comm
