// Program start of the bench window (zeltest --bench), called once Qt's
// application object exists and has taken out its own options. The help
// is zeltest's own (src/ui/zeltest.cpp).
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace zel::ui {
class QuitOnSignal;
}

namespace zel::bench_ui {

class BenchWindow;

// The bench window `arguments` (without the program's name) ask for: on
// their ports, or without any on the saved ones, which it saves again when
// it closes; its sockets in their work directory, with what keeps them
// from the user's own told when it shows. Null on bad usage, with `reason`.
std::unique_ptr<BenchWindow> MakeBenchWindow(const std::vector<std::string>& arguments, std::string& reason);

// Opens the bench window for `arguments` and runs the UI loop until it
// closes, or until `quit` tells it to close once its runs have ended.
// Returns the exit status: 0, or 2 for bad usage (said on standard error,
// with where the help is).
int RunBenchWindow(const std::vector<std::string>& arguments, ui::QuitOnSignal& quit);

}  // namespace zel::bench_ui
