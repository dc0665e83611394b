// The ZEL7T's clocked transport: one byte as eight bits over the control
// lines, most significant bit first, each bit clocked by one break pulse.
// DTR carries bits to the unit and CTS bits from it, both inverted; the unit
// raises DSR when it can take or give the next byte, and RTS selects the
// unit for an exchange.
//
// It tells the port's ClockedTrafficObserver, when the device offers one,
// of every exchange and every whole byte, so that a trace of the port need
// not decode the line operations.
#pragma once

#include "comm/link.h"

namespace zel::comm {

class ClockedLink final : public Link {
 public:
  using Link::Link;

  // Each waits up to 5000 ms for the unit to raise DSR before the byte and
  // returns false, with the lines and `b` untouched, when it does not. DSR
  // is read back to back for the first microseconds of the wait, then
  // with growing pauses of at most a millisecond between two readings.
  bool ClockOutByte(uint8_t b);
  bool ClockInByte(uint8_t& b);

  void BeginExchange() override;
  void EndExchange() override;

  // A line change per bit needs a port call each, thousands a second at an
  // even pace; over a network each is a round trip.
  bool WorksOverNetwork() const override { return false; }
  void SendBinarySwitch(const std::string& line) override;
  void SendLineWithData(const std::string& line, const uint8_t* data, int count) override;
  bool ReceiveDataAfterReply(uint8_t* buffer, int count, uint32_t limitMs) override;

 private:
  bool SendAttempt(const uint8_t* data, int count, int& moved) override;
  bool ReceiveAttempt(uint8_t* buffer, int count, int& moved) override;
  bool SendTextByte(uint8_t byte, bool& moved) override;
  bool ReceiveReplyByte(uint8_t& byte, bool& arrived) override;

  // True once DSR is up; false after 5000 ms, or at once when the port failed.
  bool WaitForDsr();
  platform::ClockedTrafficObserver* Observer() const;
};

}  // namespace zel::comm
