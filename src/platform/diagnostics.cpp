#include "platform/diagnostics.h"

#include <errno.h>
#include <unistd.h>

namespace zel::platform {

void ReportDiagnostic(const std::string& line) {
  // One write call per line, so lines from two threads never interleave.
  const std::string text = line + "\n";
  [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, text.data(), text.size());
}

std::string ProgramName() {
  // The C library's copy of the last part of argv[0].
  return program_invocation_short_name;
}

void ReportNote(const std::string& text) { ReportDiagnostic(ProgramName() + ": " + text); }

}  // namespace zel::platform
