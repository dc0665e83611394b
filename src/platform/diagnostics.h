// Diagnostics for whoever started the program: one line on standard error.
// Never the status line, never standard output.
#pragma once

#include <string>

namespace zel::platform {

void ReportDiagnostic(const std::string& line);

}  // namespace zel::platform
