#include "platform/process_signals.h"

#include <csignal>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace zel::platform {

void TakeFileSizeLimitAsFailingWrite() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGXFSZ, &ignore, nullptr);
}

StopSignals::StopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  if (::pthread_sigmask(SIG_BLOCK, &signals, nullptr) == 0) {
    fd_.Reset(::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK));
  }
}

int StopSignals::Take() {
  signalfd_siginfo info{};
  if (!Ok() || ::read(fd_.Get(), &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return 0;
  return static_cast<int>(info.ssi_signo);
}

bool StopSignals::Waiting() const {
  pollfd fd{fd_.Get(), POLLIN, 0};
  return Ok() && ::poll(&fd, 1, 0) > 0;
}

EventCount::EventCount() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void EventCount::Add() {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t ignored = ::write(fd_.Get(), &one, sizeof one);
}

uint64_t EventCount::Take() {
  uint64_t count = 0;
  if (!Ok() || ::read(fd_.Get(), &count, sizeof count) != static_cast<ssize_t>(sizeof count)) return 0;
  return count;
}

void WaitForEither(const StopSignals& stop, const EventCount& events) {
  pollfd fds[2] = {{stop.Fd(), POLLIN, 0}, {events.Fd(), POLLIN, 0}};
  ::poll(fds, 2, -1);
}

}  // namespace zel::platform
