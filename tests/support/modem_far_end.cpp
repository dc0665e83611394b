#include "support/modem_far_end.h"

#include <atomic>
#include <cstdarg>
#include <sys/ioctl.h>

// The system's ioctl, under the name the linker gives it with --wrap=ioctl.
extern "C" int __real_ioctl(int fd, unsigned long request, ...);

namespace zel::testing {
namespace {

std::atomic<ModemFarEnd*> theFarEnd{nullptr};

bool IsModemLineRequest(unsigned long request) {
  return request == TIOCMGET || request == TIOCMBIS || request == TIOCMBIC || request == TIOCSBRK ||
         request == TIOCCBRK;
}

}  // namespace

ModemFarEnd::ModemFarEnd(std::shared_ptr<sim::SimLine> line) : line_(std::move(line)) { theFarEnd.store(this); }

ModemFarEnd::~ModemFarEnd() {
  theFarEnd.store(nullptr);
  if (port_ >= 0) line_->Detach();
}

void ModemFarEnd::SetLines(bool dtr, bool rts) {
  platform::PortSettings settings;
  settings.baudRate = 19200;
  settings.flags = platform::PortFlag::Binary | (dtr ? platform::PortFlag::DtrControlEnable : 0) |
                   (rts ? platform::PortFlag::RtsControlEnable : 0);
  line_->SetSettings(settings);
}

bool ModemFarEnd::Answer(int fd, unsigned long request, void* argument, int& result) {
  if (request == TIOCEXCL && claimNext_) {
    claimNext_ = false;
    port_ = fd;
    line_->Attach();
    return false;  // the pseudo-terminal is held exclusively as a port would be
  }
  if (fd != port_ || port_ < 0) return false;
  if (IsModemLineRequest(request)) {
    // The call goes to the pseudo-terminal all the same, so that it costs a
    // system call as on a real port; lacking modem lines, it refuses or
    // ignores it, and the answer given here stands.
    int ignored = 0;
    __real_ioctl(fd, request, request == TIOCMGET ? &ignored : argument);
  }
  result = 0;
  switch (request) {
    case TIOCNXCL:
      port_ = -1;
      line_->Detach();
      return false;
    case TIOCMGET: {
      ++calls_.statusReads;
      uint32_t status = 0;
      line_->GetModemStatus(status);
      int bits = (line_->Dtr() ? TIOCM_DTR : 0) | (line_->Rts() ? TIOCM_RTS : 0);
      if ((status & platform::ModemStatus::CtsOn) != 0) bits |= TIOCM_CTS;
      if ((status & platform::ModemStatus::DsrOn) != 0) bits |= TIOCM_DSR;
      *static_cast<int*>(argument) = bits;
      return true;
    }
    case TIOCMBIS:
    case TIOCMBIC: {
      const bool raise = request == TIOCMBIS;
      ++(raise ? calls_.linesRaised : calls_.linesLowered);
      const int bits = *static_cast<const int*>(argument);
      bool dtr = line_->Dtr();
      bool rts = line_->Rts();
      if ((bits & TIOCM_DTR) != 0) dtr = raise;
      if ((bits & TIOCM_RTS) != 0) rts = raise;
      SetLines(dtr, rts);
      return true;
    }
    case TIOCSBRK:
      ++calls_.breaksSet;
      if (firstBreakMicros_ == 0) firstBreakMicros_ = line_->NowMicros();
      line_->SetBreak();
      return true;
    case TIOCCBRK:
      ++calls_.breaksCleared;
      line_->ClearBreak();
      return true;
    default:
      return false;
  }
}

}  // namespace zel::testing

// The linker sends every ioctl call of the program here (-Wl,--wrap=ioctl).
extern "C" int __wrap_ioctl(int fd, unsigned long request, ...) {
  va_list arguments;
  va_start(arguments, request);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  if (zel::testing::ModemFarEnd* farEnd = zel::testing::theFarEnd.load()) {
    int result = 0;
    if (farEnd->Answer(fd, request, argument, result)) return result;
  }
  return __real_ioctl(fd, request, argument);
}
