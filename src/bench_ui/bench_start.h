// Program start of the bench window (zeltest --bench), called once Qt's
// application object exists and has taken out its own options. The help
// is zeltest's own (src/ui/zeltest.cpp).
#pragma once

#include <string>
#include <vector>

namespace zel::bench_ui {

// Opens the bench window for `arguments` (without the program's name) and
// runs the UI loop until it closes. Returns the exit status: 0, or 2 for
// bad usage (said on standard error, with where the help is).
int RunBenchWindow(const std::vector<std::string>& arguments);

}  // namespace zel::bench_ui
