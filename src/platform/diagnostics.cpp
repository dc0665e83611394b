#include "platform/diagnostics.h"

#include <unistd.h>

namespace zel::platform {

void ReportDiagnostic(const std::string& line) {
  // One write call per line, so lines from two threads never interleave.
  const std::string text = line + "\n";
  [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, text.data(), text.size());
}

}  // namespace zel::platform
