// The far end of a serial port's modem lines, for the Linux serial code on a
// pseudo-terminal, which has none. A program that uses it (the modem-line
// tests, the bench) is linked with -Wl,--wrap=ioctl, so that every ioctl
// call of the program comes here first. On
// the descriptor of the port the far end has claimed, the modem-line
// requests -- TIOCMGET, TIOCMBIS, TIOCMBIC, TIOCSBRK, TIOCCBRK -- are
// answered from a simulated line (sim::SimLine, with its simulated unit or
// stand-in behind it) and counted; every other call, and every call on
// another descriptor, goes on to the system unchanged. The serial code
// itself is the program's own, untouched.
//
// One far end at a time; its line is driven only from the thread that uses
// the port.
#pragma once

#include <cstdint>
#include <memory>

#include "sim/sim_line.h"

namespace zel::testing {

struct ModemLineCalls {
  uint64_t statusReads = 0;  // TIOCMGET
  uint64_t linesRaised = 0;  // TIOCMBIS
  uint64_t linesLowered = 0; // TIOCMBIC
  uint64_t breaksSet = 0;    // TIOCSBRK
  uint64_t breaksCleared = 0;  // TIOCCBRK
  uint64_t Total() const { return statusReads + linesRaised + linesLowered + breaksSet + breaksCleared; }
};

class ModemFarEnd {
 public:
  explicit ModemFarEnd(std::shared_ptr<sim::SimLine> line);
  ~ModemFarEnd();
  ModemFarEnd(const ModemFarEnd&) = delete;
  ModemFarEnd& operator=(const ModemFarEnd&) = delete;

  // The next port the serial code opens (seen by its TIOCEXCL) is wired to
  // this far end, until the port lets go (TIOCNXCL).
  void ClaimNextPort() { claimNext_ = true; }
  bool HasPort() const { return port_ >= 0; }

  const ModemLineCalls& Calls() const { return calls_; }
  void ResetCalls() {
    calls_ = ModemLineCalls{};
    firstBreakMicros_ = 0;
  }
  // When the first break since ResetCalls was set, on the line's clock; 0
  // when none was.
  uint64_t FirstBreakMicros() const { return firstBreakMicros_; }
  sim::SimLine& Line() { return *line_; }

  // For the ioctl wrapper: true when the call was answered here, with its
  // result in `result`.
  bool Answer(int fd, unsigned long request, void* argument, int& result);

 private:
  void SetLines(bool dtr, bool rts);

  std::shared_ptr<sim::SimLine> line_;
  bool claimNext_ = false;
  int port_ = -1;
  ModemLineCalls calls_;
  uint64_t firstBreakMicros_ = 0;
};

}  // namespace zel::testing
