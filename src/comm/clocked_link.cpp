#include "comm/clocked_link.h"

#include <algorithm>


namespace zel::comm {
namespace {

constexpr uint32_t kDsrWaitLimitMs = 5000;

// How the wait for DSR spends its time between two readings. For the first
// kDsrBackToBackMicros it reads DSR back to back, so that a unit that is
// ready within microseconds is seen within microseconds; after that it
// pauses before each further reading, first for kDsrFirstPauseMicros, each
// pause twice the one before up to kDsrLongestPauseMicros. A unit busy for
// seconds (formatting its card) then costs about a thousand readings a
// second and hardly any processor time, and DSR is seen at most one pause
// late, so never later than about as long again as it took to rise.
constexpr uint64_t kDsrBackToBackMicros = 50;
constexpr uint32_t kDsrFirstPauseMicros = 50;
constexpr uint32_t kDsrLongestPauseMicros = 1000;

}  // namespace

platform::ClockedTrafficObserver* ClockedLink::Observer() const {
  platform::SerialDevice* device = port_.Device();
  return device == nullptr ? nullptr : device->TrafficObserver();
}

bool ClockedLink::WaitForDsr() {
  const uint32_t start = clock_.TickCount();
  const uint64_t backToBackUntil = clock_.NowMicros() + kDsrBackToBackMicros;
  uint32_t pause = kDsrFirstPauseMicros;
  while (port_.DsrIsOff()) {
    if (clock_.TickCount() - start >= kDsrWaitLimitMs || port_.Failed()) return false;
    if (clock_.NowMicros() < backToBackUntil) continue;
    clock_.SleepMicros(pause);
    pause = std::min(pause * 2, kDsrLongestPauseMicros);
  }
  return true;
}

bool ClockedLink::ClockOutByte(uint8_t b) {
  if (!WaitForDsr()) return false;
  for (int bit = 7; bit >= 0; --bit) {
    port_.SetBreak();
    port_.SetDtr(((b >> bit) & 1) == 0);  // inverted: a 1 bit is DTR low
    port_.ClearBreak();
  }
  if (auto* observer = Observer()) observer->ByteSent(b);
  return true;
}

bool ClockedLink::ClockInByte(uint8_t& b) {
  if (!WaitForDsr()) return false;
  b = 0;
  for (int bit = 0; bit < 8; ++bit) {
    port_.SetBreak();
    b = static_cast<uint8_t>(b << 1);
    if (port_.CtsIsOff()) b |= 1;  // inverted: CTS off is a 1 bit
    port_.ClearBreak();
  }
  if (auto* observer = Observer()) observer->ByteReceived(b);
  return true;
}

void ClockedLink::BeginExchange() {
  port_.SetRts(true);
  if (auto* observer = Observer()) observer->ExchangeBegins();
}

void ClockedLink::EndExchange() {
  port_.SetRts(false);
  if (auto* observer = Observer()) observer->ExchangeEnds();
}

// A break is the bit clock here, so the switch goes as a text of its own.
// Every clocked byte counts as taken (one whose DSR wait runs out too), so
// no stall limit applies to these.
void ClockedLink::SendBinarySwitch(const std::string& line) {
  const ExchangeGuard exchange(*this);
  SendText(line, kNoStallLimitMs);
}

void ClockedLink::SendLineWithData(const std::string& line, const uint8_t* data, int count) {
  SendText(line, kNoStallLimitMs);
  SendBytes(data, count, kNoStallLimitMs);
}

bool ClockedLink::ReceiveDataAfterReply(uint8_t* buffer, int count, uint32_t limitMs) {
  return ReceiveCounted(buffer, count, limitMs);
}

// One byte; a DSR wait that ran out moves nothing and the block goes on,
// within its limit, unless the port failed.
bool ClockedLink::SendAttempt(const uint8_t* data, int /*count*/, int& moved) {
  moved = ClockOutByte(*data) ? 1 : 0;
  return moved == 1 || !port_.Failed();
}

bool ClockedLink::ReceiveAttempt(uint8_t* buffer, int /*count*/, int& moved) {
  moved = ClockInByte(*buffer) ? 1 : 0;
  return moved == 1 || !port_.Failed();
}

// A byte whose DSR wait ran out counts as sent and the text goes on. That is
// up to five seconds a byte for a unit that never raises DSR, so once the
// operator has asked to abort, a byte that timed out ends the sending: a
// block of text must not hold an abort for the best part of an hour.
bool ClockedLink::SendTextByte(uint8_t byte, bool& moved) {
  moved = true;
  return ClockOutByte(byte) || !(port_.Failed() || abortRequested_.load());
}

bool ClockedLink::ReceiveReplyByte(uint8_t& byte, bool& arrived) {
  arrived = ClockInByte(byte);
  return arrived || !port_.Failed();
}

}  // namespace zel::comm
