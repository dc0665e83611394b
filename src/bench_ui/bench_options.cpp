/*
 * Turns the argument list into BenchOptions in a single pass, stopping at the first argument it
 * cannot take. What is not an option counts as a port name and is checked at once, while the
 * number of ports is checked after the loop. On failure `options` may be partly filled, so callers
 * must go by the result.
 */
#include "bench_ui/bench_options.h"

#include <algorithm>

#include "ports/port_opener.h"

namespace zel::bench_ui {

namespace {

constexpr const char* kBench = "--bench";
constexpr const char* kWorkdir = "--workdir-per-port";
constexpr const char* kAskSerial = "--ask-serial";

}  // namespace

bool WantsBench(const std::vector<std::string>& arguments) {
  return std::find(arguments.begin(), arguments.end(), kBench) != arguments.end();
}

bool ParseBenchOptions(const std::vector<std::string>& arguments, BenchOptions& options, std::string& reason) {
  options = BenchOptions{};
  const std::string workdirEquals = std::string(kWorkdir) + "=";
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == kBench) continue;
    if (argument == kAskSerial) {
      options.askSerial = true;
      continue;
    }
    // The prefix includes the equals sign, so a longer word such as "--workdir-per-portX" is not
    // taken here and ends as an unknown option.
    if (argument == kWorkdir || argument.rfind(workdirEquals, 0) == 0) {
      if (argument == kWorkdir) {
        if (i + 1 == arguments.size()) {
          reason = std::string(kWorkdir) + " needs a directory";
          return false;
        }
        // Steps over the directory, so the loop does not read it again as a port.
        options.workdirRoot = arguments[++i];
      } else {
        options.workdirRoot = argument.substr(workdirEquals.size());
      }
      // Catches "--workdir-per-port=" with nothing after it as well as an empty next argument.
      if (options.workdirRoot.empty()) {
        reason = std::string(kWorkdir) + " needs a directory";
        return false;
      }
      continue;
    }
    // A lone "-" is not treated as an option; it goes on to the port name check.
    if (argument.size() > 1 && argument[0] == '-') {
      reason = "unknown option " + argument;
      return false;
    }
    if (!ports::CheckPortName(argument, reason)) {
      reason = argument + ": " + reason;
      return false;
    }
    options.ports.push_back(argument);
  }
  if (options.ports.size() > kMaxSockets) {
    reason = "at most " + std::to_string(kMaxSockets) + " ports";
    return false;
  }
  return true;
}

}  // namespace zel::bench_ui
