// zeltest-cli's command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "rules/station_rules.h"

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
  // --store STORE: where every run is kept (store/store_setting.h); none
  // given: ZELTEST_STORE, else the default.
  std::optional<std::string> store;

  // The units' serial numbers, checked and trimmed, one per port in the
  // ports' order, none where none was given: --serial SN for a single
  // port, --serial-of N=SN for the port at position N (from 1).
  std::vector<std::optional<std::string>> serials;
  // --ask-serial: each unit's serial number is read from standard input
  // before its run (one line per unit, in the ports' order).
  bool askSerial = false;
  std::optional<std::string> station;       // --station NAME, checked and trimmed
  std::optional<std::string> operatorName;  // --operator NAME, checked and trimmed
  // A soak loop: --repeat N runs each port's sequence N times in a row;
  // --until-fail stops a port at the first iteration that does not pass,
  // and alone runs until then with no upper bound.
  std::optional<int> repeat;
  bool untilFail = false;
  bool Soak() const { return repeat.has_value() || untilFail; }
  // The station's rules: --rules FILE (else ZELTEST_RULES, else the
  // station's file), and what --refuse-passed and --max-failures N say over
  // it. --retest REASON: the units are tested again, for that reason, even
  // where they passed (checked and trimmed).
  std::optional<std::string> rulesFile;
  rules::RulesOverrides rulesOverrides;
  std::optional<std::string> retestReason;
};

// False with a reason for a command line that cannot be run.
bool ParseCliOptions(int argc, const char* const* argv, CliOptions& options, std::string& reason);

// One warning per serial number that more than one port was given ("a
// unit is in one socket at a time"), naming the ports as every message
// does, by their positions and names ("#1 (sim)"); the caller prints them.
// Empty when every serial is its unit's own.
std::vector<std::string> DuplicateSerialWarnings(const std::vector<std::string>& ports,
                                                 const std::vector<std::optional<std::string>>& serials);

// The usage text, in English.
extern const char* const kUsage;

}  // namespace zel::cli
