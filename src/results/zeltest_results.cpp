// zeltest-results: the runs in zeltest's results store, from the command
// line (results/results_program.h).
#include <csignal>
#include <exception>

#include "results/results_program.h"

int main(int argc, char** argv) {
  // A reader of the export that goes away ends the export, not the store.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    return zel::results::Main(argc, argv);
  } catch (const std::exception& error) {
    zel::results::Note(std::string("internal error: ") + error.what());
    return zel::results::kFailed;
  }
}
