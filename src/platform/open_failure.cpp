/*
 * Maps an errno value to fixed operator wording through one stateless switch, with several codes
 * sharing a text.
 */
#include "platform/open_failure.h"

#include <cerrno>
#include <cstring>

namespace zel::platform {

std::string OpenFailureText(int error) {
  switch (error) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
    case EIO:
      return "no such device";
    case EACCES:
    case EPERM:
      return "permission denied: join group dialout";
    case EBUSY:
    // flock with LOCK_NB reports a lock held elsewhere as EWOULDBLOCK; opening a terminal under
    // TIOCEXCL gives EBUSY.
    case EWOULDBLOCK:
      return "held by another program";
    case ENOTTY:
      return "not a serial device";
    default:
      return std::strerror(error);
  }
}

}  // namespace zel::platform
