#include "platform/termination_signals.h"

#include <csignal>
#include <pthread.h>

namespace zel::platform {
namespace {

sigset_t Signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

TerminationSignals::TerminationSignals() {
  const sigset_t set = Signals();
  ok_ = ::pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

TerminationSignals::~TerminationSignals() {
  if (!ok_) return;
  const sigset_t set = Signals();
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

int TerminationSignals::Wait() {
  const sigset_t set = Signals();
  int signal = 0;
  while (::sigwait(&set, &signal) != 0) {
  }
  return signal;
}

}  // namespace zel::platform
