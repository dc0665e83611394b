// zeltest-cli's command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zel::cli {

struct CliOptions {
  std::vector<std::string> ports;  // one run per port, at the same time
  bool zel7t = false;
  bool help = false;
  // --trace[=FILE]: the wire trace, to FILE or (empty) to standard error.
  std::optional<std::string> trace;
  bool traceLines = false;  // every control-line change in clocked mode too
  std::string resultsPath;  // --results FILE: one JSON line per run appended
  std::string junitPath;    // --junit FILE: a JUnit XML report written
  std::string workdirPerPort;  // --workdir-per-port DIR
};

// False with a reason for a command line that cannot be run.
bool ParseCliOptions(int argc, const char* const* argv, CliOptions& options, std::string& reason);

// The usage text, in English.
extern const char* const kUsage;

}  // namespace zel::cli
