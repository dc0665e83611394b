// The port the runner holds, as the links and the line operations use it:
// break, DTR and RTS, CTS and DSR, on whatever the runner's port handle
// holds at the time of the call. With no port open every call does nothing
// and both modem lines read off.
#pragma once

#include <memory>

#include "platform/serial_device.h"

namespace zel::comm {

class HeldPort {
 public:
  explicit HeldPort(const std::unique_ptr<platform::SerialDevice>& handle) : handle_(handle) {}

  bool IsOpen() const { return handle_ != nullptr; }
  // The port itself has failed (hung up, I/O error, device gone): unlike a
  // time-out, waiting longer cannot help.
  bool Failed() const { return handle_ != nullptr && handle_->Failed(); }
  // A port on a network server rather than a device of this machine.
  bool IsRemote() const { return handle_ != nullptr && handle_->IsRemote(); }
  // The open port; null when none is.
  platform::SerialDevice* Device() const { return handle_.get(); }

  void SetBreak();
  void ClearBreak();
  // DTR and RTS are driven by rewriting the port settings: one full read and
  // write per call. A settings read that fails leaves the line as it was.
  void SetDtr(bool high);
  void SetRts(bool high);
  // A modem status that cannot be read (no port, a device without modem
  // lines) reads as both lines off.
  bool CtsIsOff();
  bool DsrIsOff();

 private:
  void SetLineFlag(uint32_t flag, bool on);

  const std::unique_ptr<platform::SerialDevice>& handle_;
};

}  // namespace zel::comm
