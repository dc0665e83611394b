// zeltest-cli: the test run without a window, for test benches and scripts,
// on one port or on several at once (one run per port, each on its own
// thread with its own port). Standard output carries only the runs' status
// and version lines, each written as it is shown; diagnostics go to
// standard error.
#include <atomic>
#include <csignal>
#include <functional>
#include <mutex>
#include <set>
#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "cli/ask_serial.h"
#include "cli/cli_options.h"
#include "cli/cli_output.h"
#include "cli/exit_status.h"
#include "cli/info_commands.h"
#include "cli/port_labels.h"
#include "platform/display_text.h"
#include "platform/beeper.h"
#include "platform/clock.h"
#include "platform/diagnostics.h"
#include "platform/memory_arenas.h"
#include "platform/posix_serial_device.h"
#include "platform/process_signals.h"
#include "platform/ui_thread.h"
#include "platform/work_directory.h"
#include "ports/port_opener.h"
#include "rules/rules_file.h"
#include "session/run_records.h"
#include "session/run_session.h"
#include "store/store_setting.h"

namespace {

using namespace zel::cli;

// The error and where the whole usage is, not the usage itself.
int BadUsage(const std::string& reason) {
  zel::platform::ReportDiagnostic("zeltest-cli: " + reason);
  zel::platform::ReportDiagnostic("Try 'zeltest-cli --help' for more information.");
  return kBadUsage;
}

void Note(const std::string& text) { zel::platform::ReportDiagnostic("zeltest-cli: " + text); }

// Waits until `runs` runs have ended (each added to `runEnds`). The first
// stop signal asks every run to abort; a second one releases the ports and
// ends the program at once.
void WaitForRuns(zel::platform::StopSignals& stop, zel::platform::EventCount& runEnds, size_t runs,
                 const std::function<void()>& abortAll) {
  size_t ended = 0;
  int signalsSeen = 0;
  while (ended < runs) {
    zel::platform::WaitForEither(stop, runEnds);
    if (stop.Take() != 0) {
      if (++signalsSeen == 1) {
        abortAll();
      } else {
        zel::platform::ReleaseAllSerialPortsNow();
        ::_exit(kAborted);
      }
    }
    ended += runEnds.Take();
  }
}

// The signal that `stop` has for the program, taken from it, by name.
std::string SignalTaken(zel::platform::StopSignals& stop) {
  const int signal = stop.Take();
  if (signal == 0) return "a signal";
  if (signal == SIGINT) return "SIGINT (Ctrl+C)";
  if (signal == SIGTERM) return "SIGTERM";
  return "signal " + std::to_string(signal);
}

// Reads the serial number of the unit on port `position` (from 0) from
// standard input: kPassed with `serial`, or the exit status to end with. On
// a terminal a line that is no serial number is said and asked again (an
// empty one, as a scanner's CR LF may leave, only asked again); a line too
// long to read ends the asking, as nothing after it can be told apart.
int AskSerial(size_t position, const std::string& name, zel::platform::StopSignals& stop,
              std::optional<std::string>& serial) {
  const bool terminal = ::isatty(STDIN_FILENO) == 1;
  const std::string port = zel::platform::NumberedPort(position + 1, name);
  for (;;) {
    if (terminal) zel::platform::ReportDiagnostic("zeltest-cli: serial number of the unit on " + port + "?");
    std::string line;
    std::string reason;
    zel::identity::IdentityRefusal refusal = zel::identity::IdentityRefusal::None;
    switch (zel::cli::ReadSerialLine(STDIN_FILENO, stop.Fd(), line, reason, refusal)) {
      case zel::cli::AskedSerial::Read:
        serial = line;
        return kPassed;
      case zel::cli::AskedSerial::Refused:
        if (terminal) {
          if (refusal != zel::identity::IdentityRefusal::Empty) Note(port + ": " + reason);
          continue;
        }
        return BadUsage("--ask-serial: " + port + ": " + reason);
      case zel::cli::AskedSerial::TooLong:
        return BadUsage("--ask-serial: " + port + ": " + reason);
      case zel::cli::AskedSerial::EndOfInput:
        return BadUsage("--ask-serial: standard input ended before the serial number of " + port);
      case zel::cli::AskedSerial::Stopped:
        Note("--ask-serial: " + SignalTaken(stop) + " came while waiting for the serial number of " + port +
             "; no run started");
        return kAborted;
      case zel::cli::AskedSerial::Failed:
        return BadUsage("--ask-serial: " + reason);
    }
  }
}

// One port's run with everything it owns.
struct Run {
  std::unique_ptr<zel::ports::PortOpener> opener;
  std::unique_ptr<zel::cli::CliView> view;
  std::unique_ptr<zel::session::RunSession> session;
};

int Main(int argc, char** argv) {
  // Questions answered without a run.
  if (argc == 2 && std::string(argv[1]) == "--version") return zel::cli::PrintVersion();
  if (argc == 2 && std::string(argv[1]) == "--list-ports") return zel::cli::PrintPortListing();

  zel::cli::CliOptions options;
  std::string reason;
  if (!zel::cli::ParseCliOptions(argc, argv, options, reason)) return BadUsage(reason);
  if (options.help) {
    std::printf("%s\n%s", zel::cli::kUsage, zel::ports::SimulatedUnitHelp());
    return kPassed;
  }
  for (const std::string& port : options.ports) {
    if (!zel::ports::CheckPortName(port, reason)) return BadUsage(zel::platform::OneLine(port) + ": " + reason);
  }
  // The reason names the option itself.
  if (options.askSerial && !zel::cli::StdinCanAskSerials(reason)) return BadUsage(reason);
  // A server's string that libpq cannot read is bad usage, never a file's
  // name; a password in it is warned about once.
  if (options.store) {
    if (zel::store::IsServerValue(*options.store) && !zel::store::CheckServerValue(*options.store, reason)) {
      return BadUsage("--store: " + reason);
    }
    if (const std::string warning = zel::store::CommandLinePasswordWarning(*options.store); !warning.empty()) {
      Note(warning);
    }
  }
  // The station's rules: a file that is not sound, or rules that have no
  // store to read the history from, are bad usage before anything runs.
  zel::rules::StationRules rules;
  std::optional<std::string> rulesFile;
  if (!zel::rules::ResolveRules(options.rulesFile, options.rulesOverrides, rules, rulesFile, reason)) {
    return BadUsage(reason);
  }
  if (const std::string why = zel::session::RulesNeedAStore(rules, options.store); !why.empty()) {
    return BadUsage(why + (rulesFile ? " (the rules of " + zel::platform::OneLine(*rulesFile) + ")" : std::string()));
  }
  const std::vector<std::string> labels = PortLabels(options.ports);
  // Before any other thread starts (a run's, the store's sender), so that
  // the signals reach only here.
  zel::platform::StopSignals stop;
  zel::platform::EventCount runEnds;
  if (!stop.Ok() || !runEnds.Ok()) {
    Note("cannot set up the signal handling");
    return kStepFailed;
  }
  // Neither a records file nor a trace that cannot be written stops the runs.
  zel::session::RecordSettings settings;
  settings.resultsPath = options.resultsPath;
  settings.junitPath = options.junitPath;
  settings.trace = options.trace;
  settings.appendTrace = false;
  settings.traceLines = options.traceLines;
  settings.store = options.store;
  settings.rules = rules;
  zel::session::RunRecords records(settings);
  if (!records.ResultsProblem().empty()) Note(records.ResultsProblem() + "; the runs go on without their records");
  if (!records.TraceProblem().empty()) Note(records.TraceProblem() + "; the runs go on without a trace");
  if (!records.TraceBudgetProblem().empty()) Note(records.TraceBudgetProblem());
  if (!records.StoreProblem().empty()) Note(records.StoreProblem() + "; the runs are kept in no store");
  // A reader of the output or of the trace that goes away ends nothing but
  // its own lines.
  std::signal(SIGPIPE, SIG_IGN);

  const bool several = options.ports.size() > 1;
  // Once the first signal has asked every run to abort, the output no
  // longer waits for a reader that does not take it.
  std::atomic<bool> aborting{false};
  zel::cli::LineWriter out(STDOUT_FILENO, &aborting);
  zel::platform::SystemClock clock;
  zel::platform::TerminalBeeper beeper;
  zel::platform::InlineUiThread uiThread;

  // Each unit's serial number, asked for in the ports' order before the runs.
  std::vector<std::optional<std::string>> serials = options.serials;
  serials.resize(options.ports.size());
  if (options.askSerial) {
    for (size_t i = 0; i < serials.size(); ++i) {
      const int status = AskSerial(i, options.ports[i], stop, serials[i]);
      if (status != kPassed) return status;
    }
  }
  for (const std::string& warning : zel::cli::DuplicateSerialWarnings(options.ports, serials)) Note(warning);

  std::vector<Run> runs(options.ports.size());
  std::mutex notesMutex;
  std::set<zel::model::RecordFailure> said;
  const auto ended = [&runEnds, &notesMutex, &said](const zel::model::RunReport& report) {
    {
      // A file that cannot take records is said once, not for every run.
      const std::lock_guard lock(notesMutex);
      for (const zel::model::RecordFailure& failure : report.recordFailures) {
        if (said.insert(failure).second) Note(failure.reason);
      }
    }
    runEnds.Add();
  };
  const auto refused = [&runEnds, &notesMutex, &said](const zel::session::RunRefused& refusal) {
    if (!refusal.eventFailure.empty()) {
      const std::lock_guard lock(notesMutex);
      if (said.insert({"results store", refusal.eventFailure}).second) Note(refusal.eventFailure);
    }
    runEnds.Add();
  };
  size_t started = 0;
  for (size_t i = 0; i < runs.size(); ++i) {
    Run& run = runs[i];
    // Shown as safely as the unit's own texts: a name is typed by anyone.
    const std::string prefix = several ? zel::platform::OneLine(labels[i]) + " " : "";
    run.opener = std::make_unique<zel::ports::PortOpener>(records.TraceFor(several ? prefix : std::string()));
    run.view = std::make_unique<zel::cli::CliView>(out, prefix, labels[i], ended, refused);
    run.session = std::make_unique<zel::session::RunSession>(
        zel::session::SessionServices{*run.opener, clock, beeper, uiThread});
    run.session->AddListener(run.view.get());
    records.AttachTo(*run.session);
    zel::session::RunRequest request;
    request.port = options.ports[i];
    request.zel7t = options.zel7t;
    request.label = labels[i];
    request.identity.socket = static_cast<int>(i + 1);
    request.identity.serial = serials[i];
    request.identity.station = options.station.value_or("");
    request.identity.operatorName = options.operatorName.value_or("");
    request.identity.retestReason = options.retestReason;
    if (options.Soak()) request.loop = zel::identity::SoakPlan{options.repeat, options.untilFail};
    // A directory of its own, so that no two runs write the same copies.
    if (!options.workdirPerPort.empty()) request.workdir = zel::session::WorkdirPlan{options.workdirPerPort, i + 1, {"."}};
    if (run.session->Start(std::move(request), reason)) {
      ++started;
    } else {
      Note("cannot start the run on " + zel::platform::OneLine(labels[i]) + ": " + reason);
      run.session.reset();
    }
  }
  WaitForRuns(stop, runEnds, started, [&runs, &aborting] {
    aborting.store(true);
    for (Run& run : runs) {
      if (run.session) run.session->Abort();
    }
  });

  std::vector<int> statuses;
  for (Run& run : runs) {
    if (!run.session) {
      statuses.push_back(kStepFailed);
      continue;
    }
    run.session->Join();
    statuses.push_back(run.view->WorstExitStatus());
  }
  // The JUnit report's last rewrite, unless its failure was said already.
  if (const std::string failure = records.Finish(); !failure.empty() && said.insert({"JUnit report", failure}).second) {
    Note(failure);
  }
  if (const std::string failure = records.TraceFailure(); !failure.empty()) Note(failure);
  if (const std::string lost = out.Lost(); !lost.empty()) Note(lost);
  // The last runs to the fleet's server before the program ends, for at
  // most two seconds or until a signal comes; what is left stays queued.
  const std::string left =
      records.SendQueuedBeforeExit(zel::session::kExitSendLimit, [&stop] { return stop.Waiting(); });
  if (!left.empty()) Note(left);
  return CombinedExitStatus(statuses);
}

}  // namespace

int main(int argc, char** argv) {
  zel::platform::TakeFileSizeLimitAsFailingWrite();
  zel::platform::KeepAllocatorArenasFew();
  try {
    return Main(argc, argv);
  } catch (const std::exception& error) {
    Note(std::string("internal error: ") + error.what());
    return kStepFailed;
  }
}
