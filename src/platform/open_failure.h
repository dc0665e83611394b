// Why a serial device cannot be opened, in the words an operator reads. The
// headless runner, the window's tooltips and the port listing all say it
// through here, so a failed open explains itself the same way everywhere.
#pragma once

#include <string>

namespace zel::platform {

// The operator's text for the errno of a failed open (or of the lock or
// exclusive-mode call that follows it):
//   "no such device"                          ENOENT, ENXIO, ENODEV, EIO (a
//                                             serial port with no UART behind it)
//   "permission denied: join group dialout"   EACCES, EPERM
//   "held by another program"                 EBUSY, EWOULDBLOCK
//   "not a serial device"                     ENOTTY
// and the system's own text for anything else.
std::string OpenFailureText(int error);

}  // namespace zel::platform
