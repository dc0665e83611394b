/*
 * Works the modem lines through the runner's handle, tested at each call because it may be null.
 * DTR and RTS share one read-modify-write of the port settings, while CTS and DSR each fetch a
 * fresh status.
 */
#include "comm/held_port.h"

namespace zel::comm {

using namespace platform;

void HeldPort::SetBreak() {
  if (handle_) handle_->SetBreak();
}

void HeldPort::ClearBreak() {
  if (handle_) handle_->ClearBreak();
}

void HeldPort::SetLineFlag(uint32_t flag, bool on) {
  if (!handle_) return;
  PortSettings settings;
  if (!handle_->GetSettings(settings)) return;
  // Only the bits of `flag` change; the other settings go back as they were just read.
  settings.flags = on ? (settings.flags | flag) : (settings.flags & ~flag);
  handle_->SetSettings(settings);
}

void HeldPort::SetDtr(bool high) { SetLineFlag(PortFlag::DtrControlEnable, high); }
void HeldPort::SetRts(bool high) { SetLineFlag(PortFlag::RtsControlEnable, high); }

bool HeldPort::CtsIsOff() {
  uint32_t status = 0;
  if (!handle_ || !handle_->GetModemStatus(status)) return true;
  return (status & ModemStatus::CtsOn) == 0;
}

bool HeldPort::DsrIsOff() {
  uint32_t status = 0;
  if (!handle_ || !handle_->GetModemStatus(status)) return true;
  return (status & ModemStatus::DsrOn) == 0;
}

}  // namespace zel::comm
