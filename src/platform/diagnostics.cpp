#include "platform/diagnostics.h"

#include <algorithm>

#include <atomic>
#include <errno.h>
#include <unistd.h>

#include "platform/fd_write.h"
#include "platform/display_text.h"

namespace zel::platform {
namespace {

// Set when a diagnostic found standard error stalled; cleared by the next
// one it takes.
std::atomic<bool> standardErrorStalled{false};

}  // namespace

void ReportDiagnostic(const std::string& line) {
  // One write call per line, so lines from two threads never interleave.
  const std::string text = OneLine(line) + "\n";
  const int saved = errno;
  // A descriptor of its own for each line: standard error may be another
  // file by the next one (a test redirects it).
  const int twin = NonBlockingTwin(STDERR_FILENO);
  const int fd = twin >= 0 ? twin : STDERR_FILENO;
  const int limit = standardErrorStalled.load() ? 0 : kDiagnosticStallLimitMs;
  const bool taken = WriteWithin(fd, text.data(), text.size(), limit) == text.size();
  standardErrorStalled.store(!taken && errno == EAGAIN);
  if (twin >= 0) ::close(twin);
  errno = saved;  // a caller may still be about to say why something failed
}

std::string ProgramName() {
  // The C library's copy of the last part of argv[0].
  return program_invocation_short_name;
}

void ReportNote(const std::string& text) { ReportDiagnostic(ProgramName() + ": " + text); }

}  // namespace zel::platform
