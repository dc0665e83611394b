// Program start of the bench window (zeltest --bench), called once Qt's
// application object exists and has taken out its own options.
#pragma once

#include <string>
#include <vector>

namespace zel::bench_ui {

// The bench's part of zeltest's usage text.
extern const char* const kBenchUsage;

// Opens the bench window for `arguments` (without the program's name) and
// runs the UI loop until it closes. Returns the exit status: 0, or 2 for
// bad usage (said on standard error).
int RunBenchWindow(const std::vector<std::string>& arguments);

}  // namespace zel::bench_ui
