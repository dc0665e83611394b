/*
 * Changes the process-wide disposition of SIGXFSZ, which programs it later starts inherit through
 * exec.
 */
#include "platform/process_signals.h"

#include <csignal>

namespace zel::platform {

void TakeFileSizeLimitAsFailingWrite() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGXFSZ, &ignore, nullptr);
}

}  // namespace zel::platform
