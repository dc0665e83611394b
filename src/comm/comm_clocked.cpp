// Clocked bit transport (ZEL7T): one byte as eight bits over the control
// lines, most significant bit first, each bit clocked by one break pulse.
// DTR carries bits to the unit and CTS bits from it, both inverted; the unit
// raises DSR when it can take or give the next byte.
#include <algorithm>

#include "comm/comm.h"

namespace zel::comm {
namespace {

constexpr uint32_t kDsrWaitLimitMs = 5000;

// How the wait for DSR spends its time between two readings. For the first
// kDsrBackToBackMicros it reads DSR back to back, so that a unit that is
// ready within microseconds is seen within microseconds; after that it
// pauses before each further reading, first for kDsrFirstPauseMicros, each
// pause twice the one before up to kDsrLongestPauseMicros. A unit busy for
// seconds (a FORMAT) then costs about a thousand readings a second and
// hardly any processor time, and DSR is seen at most one pause late, so
// never later than about as long again as it took to rise.
constexpr uint64_t kDsrBackToBackMicros = 50;
constexpr uint32_t kDsrFirstPauseMicros = 50;
constexpr uint32_t kDsrLongestPauseMicros = 1000;

}  // namespace

bool TComm::WaitForDsr() {
  const uint32_t start = Tick();
  const uint64_t backToBackUntil = services_.clock.NowMicros() + kDsrBackToBackMicros;
  uint32_t pause = kDsrFirstPauseMicros;
  while (DsrIsOff()) {
    if (Tick() - start >= kDsrWaitLimitMs || PortFailed()) return false;
    if (services_.clock.NowMicros() < backToBackUntil) continue;
    services_.clock.SleepMicros(pause);
    pause = std::min(pause * 2, kDsrLongestPauseMicros);
  }
  return true;
}

bool TComm::ClockOutByte(uint8_t b) {
  if (!WaitForDsr()) return false;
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
  if (!WaitForDsr()) return false;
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
