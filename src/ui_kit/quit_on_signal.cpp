#include "ui_kit/quit_on_signal.h"

#include <QSocketNotifier>
#include <unistd.h>

#include "platform/posix_serial_device.h"

namespace zel::ui {

QuitOnSignal::QuitOnSignal() = default;

QuitOnSignal::~QuitOnSignal() { delete notifier_; }

void QuitOnSignal::Watch(std::function<void()> first) {
  first_ = std::move(first);
  if (!stop_.Ok() || notifier_ != nullptr) return;
  notifier_ = new QSocketNotifier(stop_.Fd(), QSocketNotifier::Read);
  QObject::connect(notifier_, &QSocketNotifier::activated, this, [this] { Take(); });
}

void QuitOnSignal::Take() {
  while (const int signal = stop_.Take()) {
    if (++taken_ == 1) {
      if (first_) first_();
      continue;
    }
    // The operator means it: the ports go back as they were, DTR and RTS
    // dropped, and the program ends without waiting for its runs.
    platform::ReleaseAllSerialPortsNow();
    ::_exit(128 + signal);
  }
}

}  // namespace zel::ui
