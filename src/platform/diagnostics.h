// Diagnostics for whoever started the program: one line on standard error.
// Never the status line, never standard output.
#pragma once

#include <string>

namespace zel::platform {

void ReportDiagnostic(const std::string& line);

// The running program's name as it was started ("zeltest-cli"), which its
// messages begin with.
std::string ProgramName();

// "<program>: `text`" as one line on standard error: shared code speaks in
// the name of whichever program runs it.
void ReportNote(const std::string& text);

}  // namespace zel::platform
