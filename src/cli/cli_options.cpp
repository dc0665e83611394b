#include "cli/cli_options.h"

#include <climits>
#include <map>

#include "platform/display_text.h"
#include "identity/identity_text.h"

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
    "  --store STORE            keep every run in STORE: an SQLite file, none, or a\n"
    "                           PostgreSQL server shared by a fleet\n"
    "                           (postgresql://..., a libpq connection string or\n"
    "                           service=NAME), fed from the station's own file;\n"
    "                           default $ZELTEST_STORE, else\n"
    "                           $XDG_DATA_HOME/zeltest/results.sqlite3\n"
    "  --workdir-per-port DIR   run each port in DIR/<n>-<port>/ (needed for more\n"
    "                           than one PORT); TEST.TXT and TEST.BIN are copied\n"
    "                           there from the current directory when missing\n"
    "  --trace[=FILE]           write every byte and line event on the wire, with\n"
    "                           milliseconds since the run started, to FILE or to\n"
    "                           standard error\n"
    "  --trace-lines            in the trace, every control-line change of the\n"
    "                           ZEL7T's clocked bytes too\n"
    "  --serial SN              the serial number of the unit on the one PORT, in\n"
    "                           its record (not with more than one PORT)\n"
    "  --serial-of N=SN         the serial number of the unit on the Nth PORT of the\n"
    "                           command line, counted from 1 (as the work\n"
    "                           directories DIR/<n>-<port>/ are); once for each port\n"
    "                           that has one. N is a position, never a port name, so\n"
    "                           no name or simulated unit option can be taken for it\n"
    "  --ask-serial             read each unit's serial number from standard input\n"
    "                           before its run, one line per unit in the order of\n"
    "                           the PORTs (a barcode reader types the code and\n"
    "                           Enter); standard input must be a terminal or a pipe\n"
    "  --station NAME           where the runs are made, in their records (default\n"
    "                           $ZELTEST_STATION, else the host name)\n"
    "  --operator NAME          who makes them (default $ZELTEST_OPERATOR, else the\n"
    "                           login name)\n"
    "  --repeat N               run each PORT's sequence N times in a row (a soak\n"
    "                           loop), each run its own record with the loop's id\n"
    "                           and its iteration; a summary line per PORT at the end\n"
    "  --until-fail             stop a PORT's loop at its first run that does not\n"
    "                           pass; without --repeat, loop until then with no\n"
    "                           upper bound (SIGINT ends the loop)\n"
    "  --rules FILE             apply the station's rules of FILE (TOML) before\n"
    "                           each run (default $ZELTEST_RULES, else\n"
    "                           $XDG_CONFIG_HOME/zeltest/station.toml when it is\n"
    "                           there); a refused unit makes no run\n"
    "  --refuse-passed          refuse a unit whose last run with a verdict passed,\n"
    "                           at any station of the store (the fleet with a\n"
    "                           server), whatever the rules file says\n"
    "  --max-failures N         refuse a unit with N failed runs since its last\n"
    "                           repair, to go to repair (修理へ); 0: no limit\n"
    "  --retest REASON          test the units again though they passed, for\n"
    "                           REASON (kept in each run's record)\n"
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
    "A failed run's wire trace is kept in $XDG_DATA_HOME/zeltest/traces, which\n"
    "holds at most $ZELTEST_TRACE_BUDGET bytes (a number, or with K, M or G;\n"
    "256M unless set; 0 keeps none), the oldest traces removed first.\n"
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
    "A serial number, a station and an operator have the white space at their ends\n"
    "trimmed (NBSP and U+3000 too), then are 1 to 64 characters of UTF-8 with no\n"
    "control or format character (U+0000..U+001F, U+007F..U+009F, the BOM,\n"
    "zero-width and bidirectional controls, ...) and no line separator; anything\n"
    "else is bad usage, naming the character refused as U+XXXX. The same serial\n"
    "number given to two ports is warned about. With --ask-serial a line of more\n"
    "than 4096 bytes is bad usage as soon as it is known.\n"
    "\n"
    "A run holds its work directory (the lock file .zeltest.lock in it) while it\n"
    "runs: one that another run holds is left to it, and the run works in the\n"
    "next free name beside it (DIR.2, DIR.3, ...), given the same input files, as\n"
    "said on standard error.\n"
    "\n"
    "The station's rules (FILE, TOML): refuse_passed = true; max_failures = N;\n"
    "and a [verify] table (every = \"8h\", known_good = [\"SN\", ...], known_bad =\n"
    "[{ serial = \"SN\", step = \"STEP\" }, ...]): production runs are refused\n"
    "until every known unit has run on this station within `every` and given its\n"
    "verdict (a known-good unit passes, a known-bad one fails at its STEP); their\n"
    "runs are verification runs, in no yield. The history is the store's: this\n"
    "station's file, and the fleet's server too (within 1 s) when the store is\n"
    "one. A refusal says which rule and why on standard error, is kept in the\n"
    "store as an event, and makes no run and no record. A rules file that is not\n"
    "sound is bad usage, naming its line and key.\n"
    "\n"
    "Exit status: 0 passed (\"完了\"), 1 a step failed, 2 bad usage,\n"
    "3 the port could not be opened, 4 the run was aborted, 5 a run's work\n"
    "directory (--workdir-per-port) could not be made, 6 the station's rules\n"
    "refused the unit; with more than one PORT, 0 only when every run passed,\n"
    "otherwise the highest of the runs'; in a soak loop the worst iteration's.\n";

namespace {

// "--name VALUE" or "--name=VALUE"; true when `arg` is that option.
bool Valued(const std::string& name, const std::string& arg, int& i, int argc, const char* const* argv,
            std::string& value, std::string& reason) {
  if (arg == name) {
    // A missing value still returns true: the option was recognised, so the caller's else-if chain
    // must stop here, and the reason then ends its loop.
    if (i + 1 >= argc) {
      reason = name + " needs a value";
      return true;
    }
    // Moves the caller's index onto the value, so that the loop does not take it for an argument
    // of its own. The value is taken whatever it looks like, even with a leading '-'.
    value = argv[++i];
    return true;
  }
  // The '=' is part of the match, so "--serial-of=2=A1" is not taken for "--serial"; under
  // "--serial-of" it gives the value "2=A1".
  if (arg.rfind(name + "=", 0) == 0) {
    value = arg.substr(name.size() + 1);
    if (value.empty()) reason = name + " needs a value";
    return true;
  }
  return false;
}

// A whole number from 1 to INT_MAX, digits only.
bool PositiveCount(const std::string& text, int& count) {
  // INT_MAX has ten digits where int is 32 bits, and ten digits at most keep the sum below far
  // inside long long. Leading zeros count towards the ten.
  if (text.empty() || text.size() > 10) return false;
  long long value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  // Refuses "0" and, with a 32-bit int, "2147483648"; `count` is left untouched on every refusal.
  if (value < 1 || value > INT_MAX) return false;
  count = static_cast<int>(value);
  return true;
}

// Puts what the user typed into a message, through OneLine so that a line break in it does not
// split the message.
std::string Quoted(const std::string& text) { return "'" + platform::OneLine(text) + "'"; }

// A serial number as given for the port at `position` (from 1).
struct GivenSerial {
  std::string option;  // "--serial" or "--serial-of N=SN", for messages
  // 0 only until it is filled in: "--serial" sets 1 and SerialOf takes nothing below 1, so
  // PlaceSerials can subtract 1 without wrapping round.
  size_t position = 0;
  std::string text;
};

// --serial-of's value "N=SN"; N is digits only, so the first '=' ends it.
bool SerialOf(const std::string& value, GivenSerial& given, std::string& reason) {
  // Only the first '=' splits, so "2=A=B" is position 2 with the text "A=B".
  const size_t equals = value.find('=');
  int position = 0;
  // The test for a missing '=' comes first, as `equals` is no usable length then. "=A1" fails too,
  // its position being empty, and so does "0=A1".
  if (equals == std::string::npos || !PositiveCount(value.substr(0, equals), position)) {
    reason = "--serial-of needs N=SN, the position of a PORT from 1 and its unit's serial number, not " +
             Quoted(value);
    return false;
  }
  // The serial number is not checked yet: PlaceSerials does that once the port is known and can be
  // named in the message.
  given = {"--serial-of", static_cast<size_t>(position), value.substr(equals + 1)};
  return true;
}

// The given serial numbers checked and put at their ports' positions.
bool PlaceSerials(const std::vector<GivenSerial>& given, CliOptions& options, std::string& reason) {
  options.serials.assign(options.ports.size(), std::nullopt);
  for (const GivenSerial& serial : given) {
    if (serial.option == "--serial" && options.ports.size() > 1) {
      reason = "--serial names the unit of a single PORT; with " + std::to_string(options.ports.size()) +
               " give each its own with --serial-of N=SN";
      return false;
    }
    if (serial.position > options.ports.size()) {
      reason = "--serial-of " + std::to_string(serial.position) + ": there is no PORT " +
               std::to_string(serial.position) + ", " + std::to_string(options.ports.size()) +
               (options.ports.size() == 1 ? " is given" : " are given");
      return false;
    }
    const std::string port = platform::NumberedPort(serial.position, options.ports[serial.position - 1]);
    std::optional<std::string>& placed = options.serials[serial.position - 1];
    if (placed) {
      reason = port + " is given two serial numbers";
      return false;
    }
    std::string checked;
    std::string why;
    if (identity::CheckSerial(serial.text, checked, why) != identity::IdentityRefusal::None) {
      reason = serial.option + ": " + port + ": " + why;
      return false;
    }
    placed = checked;
  }
  return true;
}

}  // namespace

std::vector<std::string> DuplicateSerialWarnings(const std::vector<std::string>& ports,
                                                 const std::vector<std::optional<std::string>>& serials) {
  std::map<std::string, std::vector<size_t>> given;  // a serial number and the positions that have it
  std::vector<std::string> order;                      // the serial numbers in the order of their first port
  for (size_t i = 0; i < serials.size(); ++i) {
    if (!serials[i]) continue;
    std::vector<size_t>& positions = given[*serials[i]];
    if (positions.empty()) order.push_back(*serials[i]);
    positions.push_back(i);
  }
  std::vector<std::string> warnings;
  for (const std::string& serial : order) {
    const std::vector<size_t>& positions = given[serial];
    if (positions.size() < 2) continue;
    std::string text = "serial number " + Quoted(serial) + " is given to " + std::to_string(positions.size()) +
                       " ports:";
    for (size_t k = 0; k < positions.size(); ++k) {
      const size_t i = positions[k];
      text += (k == 0 ? " " : ", ") + platform::NumberedPort(i + 1, i < ports.size() ? ports[i] : std::string("?"));
    }
    warnings.push_back(text + "; a unit is in one socket at a time");
  }
  return warnings;
}

bool ParseCliOptions(int argc, const char* const* argv, CliOptions& options, std::string& reason) {
  reason.clear();
  std::vector<GivenSerial> serials;
  std::string value;
  for (int i = 1; i < argc && reason.empty(); ++i) {
    const std::string arg = argv[i];
    value.clear();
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
    } else if (Valued("--store", arg, i, argc, argv, value, reason)) {
      options.store = value;
    } else if (Valued("--serial", arg, i, argc, argv, value, reason)) {
      if (reason.empty()) serials.push_back({"--serial", 1, value});
    } else if (Valued("--serial-of", arg, i, argc, argv, value, reason)) {
      GivenSerial given;
      if (reason.empty() && SerialOf(value, given, reason)) serials.push_back(given);
    } else if (arg == "--ask-serial") {
      options.askSerial = true;
    } else if (Valued("--station", arg, i, argc, argv, value, reason) ||
               Valued("--operator", arg, i, argc, argv, value, reason)) {
      const bool station = arg.rfind("--station", 0) == 0;
      std::string checked;
      if (reason.empty() && identity::CheckIdentityName(station ? "--station" : "--operator", value, checked, reason) ==
                                identity::IdentityRefusal::None) {
        (station ? options.station : options.operatorName) = checked;
      }
    } else if (Valued("--repeat", arg, i, argc, argv, value, reason)) {
      int count = 0;
      if (reason.empty() && !PositiveCount(value, count)) {
        reason = "--repeat needs a whole number of runs from 1 to " + std::to_string(INT_MAX) + ", not " +
                 Quoted(value);
      }
      options.repeat = count;
    } else if (arg == "--until-fail") {
      options.untilFail = true;
    } else if (Valued("--rules", arg, i, argc, argv, value, reason)) {
      options.rulesFile = value;
    } else if (arg == "--refuse-passed") {
      options.rulesOverrides.refusePassed = true;
    } else if (Valued("--max-failures", arg, i, argc, argv, value, reason)) {
      int count = 0;
      if (reason.empty() && value != "0" && !PositiveCount(value, count)) {
        reason = "--max-failures needs a whole number of failed runs from 0 (no limit) to " +
                 std::to_string(INT_MAX) + ", not " + Quoted(value);
      }
      options.rulesOverrides.maxFailures = count;
    } else if (Valued("--retest", arg, i, argc, argv, value, reason)) {
      std::string checked;
      if (reason.empty() &&
          identity::CheckNote("--retest", value, checked, reason) == identity::IdentityRefusal::None) {
        options.retestReason = checked;
      }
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
  if (options.askSerial && !serials.empty()) {
    reason = "--ask-serial reads every unit's serial number: not with " + serials.front().option;
    return false;
  }
  return PlaceSerials(serials, options, reason);
}

}  // namespace zel::cli
