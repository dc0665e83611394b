/*
 * Writes one BEL byte to a terminal on standard error, whatever type is asked for.
 */
#include "platform/beeper.h"

#include <unistd.h>

namespace zel::platform {

void TerminalBeeper::Beep(uint32_t /*type*/) {
  if (isatty(STDERR_FILENO) == 1) {
    const char bell = '\a';
    [[maybe_unused]] const ssize_t ignored = write(STDERR_FILENO, &bell, 1);
  }
}

}  // namespace zel::platform
