// Diagnostics for whoever started the program: one line on standard error.
// Never the status line, never standard output.
//
// A diagnostic is outside text as often as not (a port's name, a path, a
// reason that quotes them), so each is written as one line with its line
// breaks and terminal controls made visible (OneLine): no text can forge a
// line of its own or drive the terminal. And a standard error that does not
// take its lines (a pipe nobody reads, a terminal held with Ctrl+S) holds
// the caller for at most kDiagnosticStallLimitMs, once: while it still
// takes nothing, later diagnostics are dropped at once.
#pragma once

#include <string>

namespace zel::platform {

inline constexpr int kDiagnosticStallLimitMs = 1000;

void ReportDiagnostic(const std::string& line);

// The running program's name as it was started ("zeltest-cli"), which its
// messages begin with.
std::string ProgramName();

// "<program>: `text`" as one line on standard error: shared code speaks in
// the name of whichever program runs it.
void ReportNote(const std::string& text);

}  // namespace zel::platform
