#include "cli/cli_options.h"

namespace zel::cli {

const char* const kUsage =
    "usage: zeltest-cli [OPTIONS] PORT [PORT...]\n"
    "       zeltest-cli --list-ports | --version | --help\n"
    "Runs the ZEL unit test sequence on each PORT, all at the same time, and\n"
    "reports it on standard output.\n"
    "\n"
    "  --zel7t                  the units are ZEL7T: drive them bit by bit over\n"
    "                           the control lines\n"
    "  --results FILE           append one JSON line per run to FILE\n"
    "  --junit FILE             write a JUnit XML report of the runs to FILE\n"
    "  --workdir-per-port DIR   run each port in DIR/<n>-<port>/ (needed for more\n"
    "                           than one PORT); TEST.TXT and TEST.BIN are copied\n"
    "                           there from the current directory when missing\n"
    "  --trace[=FILE]           write every byte and line event on the wire, with\n"
    "                           milliseconds since the run started, to FILE or to\n"
    "                           standard error\n"
    "  --trace-lines            in the trace, every control-line change of the\n"
    "                           ZEL7T's clocked bytes too\n"
    "  --list-ports             show what COM1..COM9 map to and whether this user\n"
    "                           can open each (and why not), and the serial\n"
    "                           devices of this system with their\n"
    "                           /dev/serial/by-id names; opens no device\n"
    "  --version                show the version\n"
    "  -h, --help               show this text\n"
    "\n"
    "PORT is one of\n"
    "  COM1..COM9      the device in $ZELTEST_COM<n> if set, else /dev/ttyS<n-1>\n"
    "  /dev/...        a serial device path\n"
    "  sim[:OPTIONS]   the built-in simulated unit (see below)\n"
    "  rfc2217://HOST:PORT  a serial port on a network device server (port mode only)\n"
    "\n"
    "The test files TEST.TXT and TEST.BIN are read from the current directory, and\n"
    "their read-back copies TEST.TXT.$$$ and TEST.BIN.$$$ are written there.\n"
    "\n"
    "Output: one line 'status: TEXT' for every status shown and one line\n"
    "'version: TEXT' for every version shown, in UTF-8, flushed as they happen;\n"
    "with more than one PORT each line starts with the port's name and a space.\n"
    "Line breaks and control characters in a text are written as \\xNN or \\uNNNN.\n"
    "A progress text longer than 80 characters is shown for every 64th block only,\n"
    "cut after 80 characters with its length after it.\n"
    "SIGINT or SIGTERM aborts the runs at their next abort check; a second one\n"
    "ends the program at once, after closing the ports.\n"
    "\n"
    "Exit status: 0 passed (\"完了\"), 1 a step failed, 2 bad usage,\n"
    "3 the port could not be opened, 4 the run was aborted; with more than one\n"
    "PORT, 0 only when every run passed, otherwise the highest of the runs'.\n";

namespace {

// "--name VALUE" or "--name=VALUE"; true when `arg` is that option.
bool Valued(const std::string& name, const std::string& arg, int& i, int argc, const char* const* argv,
            std::string& value, std::string& reason) {
  if (arg == name) {
    if (i + 1 >= argc) {
      reason = name + " needs a value";
      return true;
    }
    value = argv[++i];
    return true;
  }
  if (arg.rfind(name + "=", 0) == 0) {
    value = arg.substr(name.size() + 1);
    if (value.empty()) reason = name + " needs a value";
    return true;
  }
  return false;
}

}  // namespace

bool ParseCliOptions(int argc, const char* const* argv, CliOptions& options, std::string& reason) {
  reason.clear();
  for (int i = 1; i < argc && reason.empty(); ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--zel7t") {
      options.zel7t = true;
    } else if (arg == "--trace") {
      options.trace = "";
    } else if (arg.rfind("--trace=", 0) == 0) {
      options.trace = arg.substr(8);
      if (options.trace->empty()) reason = "--trace= needs a file";
    } else if (arg == "--trace-lines") {
      options.traceLines = true;
    } else if (Valued("--results", arg, i, argc, argv, options.resultsPath, reason) ||
               Valued("--junit", arg, i, argc, argv, options.junitPath, reason) ||
               Valued("--workdir-per-port", arg, i, argc, argv, options.workdirPerPort, reason)) {
      // taken
    } else if (!arg.empty() && arg[0] == '-') {
      reason = "unknown option " + arg;
    } else {
      options.ports.push_back(arg);
    }
  }
  if (!reason.empty()) return false;
  if (options.help) return true;
  if (options.ports.empty()) {
    reason = "no PORT given";
    return false;
  }
  if (options.ports.size() > 1 && options.workdirPerPort.empty()) {
    reason = "more than one PORT needs --workdir-per-port DIR: two runs must not write the same copies";
    return false;
  }
  if (options.traceLines && !options.trace) {
    reason = "--trace-lines needs --trace";
    return false;
  }
  return true;
}

}  // namespace zel::cli
