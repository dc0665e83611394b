#include "ui_kit/quit_on_signal.h"

#include <QSocketNotifier>
#include <csignal>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "platform/posix_serial_device.h"

namespace zel::ui {
namespace {

sigset_t QuitSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

QuitOnSignal::QuitOnSignal() {
  const sigset_t set = QuitSignals();
  if (::pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0) signalFd_ = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

QuitOnSignal::~QuitOnSignal() {
  delete notifier_;
  if (signalFd_ >= 0) ::close(signalFd_);
}

void QuitOnSignal::Watch(std::function<void()> first) {
  first_ = std::move(first);
  if (signalFd_ < 0 || notifier_ != nullptr) return;
  notifier_ = new QSocketNotifier(signalFd_, QSocketNotifier::Read);
  QObject::connect(notifier_, &QSocketNotifier::activated, this, [this] { Take(); });
}

void QuitOnSignal::Take() {
  signalfd_siginfo info{};
  while (::read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    if (++signals_ == 1) {
      if (first_) first_();
      continue;
    }
    // The operator means it: the ports go back as they were, DTR and RTS
    // dropped, and the program ends without waiting for its runs.
    platform::ReleaseAllSerialPortsNow();
    ::_exit(128 + static_cast<int>(info.ssi_signo));
  }
}

}  // namespace zel::ui
