// zeltest-cli: the test run without a window, for test benches and scripts,
// on one port or on several at once (one run per port, each on its own
// thread with its own port). Standard output carries only the runs' status
// and version lines, each written as it is shown; diagnostics go to
// standard error.
#include <csignal>
#include <cstdio>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>
#include <vector>

#include "cli/cli_options.h"
#include "cli/cli_output.h"
#include "cli/exit_status.h"
#include "cli/info_commands.h"
#include "cli/port_labels.h"
#include "cli/workdirs.h"
#include "comm/abort_flag.h"
#include "comm/comm.h"
#include "comm/display_text.h"
#include "platform/beeper.h"
#include "platform/clock.h"
#include "platform/diagnostics.h"
#include "platform/posix_serial_device.h"
#include "platform/process_signals.h"
#include "platform/ui_thread.h"
#include "platform/work_directory.h"
#include "ports/port_opener.h"
#include "records/records.h"

namespace {

using namespace zel::cli;

// The error and where the whole usage is, not the usage itself.
int BadUsage(const std::string& reason) {
  zel::platform::ReportDiagnostic("zeltest-cli: " + reason);
  zel::platform::ReportDiagnostic("Try 'zeltest-cli --help' for more information.");
  return kBadUsage;
}

void Note(const std::string& text) { zel::platform::ReportDiagnostic("zeltest-cli: " + text); }

// SIGINT and SIGTERM, and the end of every run, as descriptors the main
// thread waits on. The signals are blocked before any run's thread starts,
// so they reach only this descriptor.
class Events {
 public:
  Events() {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGINT);
    sigaddset(&signals_, SIGTERM);
    if (::pthread_sigmask(SIG_BLOCK, &signals_, nullptr) == 0) signalFd_ = ::signalfd(-1, &signals_, SFD_CLOEXEC);
    runEnded_ = ::eventfd(0, EFD_CLOEXEC);
  }
  ~Events() {
    if (signalFd_ >= 0) ::close(signalFd_);
    if (runEnded_ >= 0) ::close(runEnded_);
  }
  Events(const Events&) = delete;
  Events& operator=(const Events&) = delete;

  bool Ok() const { return signalFd_ >= 0 && runEnded_ >= 0; }
  // From a run's thread.
  void RunEnded() {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(runEnded_, &one, sizeof one);
  }

  // Waits until `runs` runs have ended. The first signal asks every run to
  // abort; a second one releases the ports and ends the program at once.
  void WaitForRuns(size_t runs) {
    size_t ended = 0;
    int signalsSeen = 0;
    while (ended < runs) {
      pollfd fds[2] = {{signalFd_, POLLIN, 0}, {runEnded_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if ((fds[0].revents & POLLIN) != 0) {
        signalfd_siginfo info{};
        if (::read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
          if (++signalsSeen == 1) {
            AbortRequested.store(true);
          } else {
            zel::platform::ReleaseAllSerialPortsNow();
            ::_exit(kAborted);
          }
        }
      }
      if ((fds[1].revents & POLLIN) != 0) {
        uint64_t count = 0;
        if (::read(runEnded_, &count, sizeof count) == static_cast<ssize_t>(sizeof count)) ended += count;
      }
    }
  }

 private:
  sigset_t signals_{};
  int signalFd_ = -1;
  int runEnded_ = -1;
};

// One port's run with everything it owns.
struct Run {
  std::string port;
  std::string label;  // distinct among the runs
  std::unique_ptr<zel::ports::PortOpener> opener;
  std::unique_ptr<zel::cli::CliWindow> window;
  std::unique_ptr<zel::comm::TComm> runner;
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
    if (!zel::ports::CheckPortName(port, reason)) return BadUsage(zel::comm::OneLine(port) + ": " + reason);
  }
  // Work directories first: a run must not start where its copies would
  // collide with another's.
  std::vector<std::string> directories(options.ports.size(), ".");
  if (!options.workdirPerPort.empty()) {
    for (size_t i = 0; i < options.ports.size(); ++i) {
      if (!zel::cli::PrepareWorkdir(options.workdirPerPort, i + 1, options.ports[i], ".", directories[i], reason)) {
        Note(zel::comm::OneLine(reason));
        return kStepFailed;
      }
    }
  }
  // Said before the runs, which would get as far as formatting the card.
  for (const std::string& directory : directories) {
    const std::string missing = zel::platform::MissingTestFilesNote(zel::platform::AbsolutePath(directory));
    if (!missing.empty()) Note(missing);
  }
  // Neither a records file nor a trace that cannot be written stops the runs.
  if (!options.resultsPath.empty() && !zel::records::CanAppendTo(options.resultsPath, reason)) {
    Note(reason + "; the runs go on without their records");
  }
  std::shared_ptr<zel::ports::TraceSink> traceSink;
  if (options.trace) {
    traceSink = options.trace->empty() ? zel::ports::TraceSink::ToStandardError()
                                       : zel::ports::TraceSink::ToFile(*options.trace, false, reason);
    if (!traceSink) Note(reason + "; the runs go on without a trace");
  }
  // A reader of the output or of the trace that goes away ends nothing but
  // its own lines.
  std::signal(SIGPIPE, SIG_IGN);

  Events events;
  if (!events.Ok()) {
    Note("cannot set up the signal handling");
    return kStepFailed;
  }
  const bool several = options.ports.size() > 1;
  zel::cli::LineWriter out(STDOUT_FILENO, &AbortRequested);
  zel::platform::SystemClock clock;
  zel::platform::TerminalBeeper beeper;
  zel::platform::InlineUiThread uiThread;
  AbortRequested.store(false);

  std::vector<Run> runs(options.ports.size());
  const std::vector<std::string> labels = PortLabels(options.ports);
  size_t started = 0;
  for (size_t i = 0; i < runs.size(); ++i) {
    Run& run = runs[i];
    run.port = options.ports[i];
    run.label = labels[i];
    // Shown as safely as the unit's own texts: a name is typed by anyone.
    const std::string prefix = several ? zel::comm::OneLine(run.label) + " " : "";
    run.opener = std::make_unique<zel::ports::PortOpener>(
        zel::ports::TraceOptions{traceSink, options.traceLines, several ? prefix : std::string()});
    run.window = std::make_unique<zel::cli::CliWindow>(out, prefix, [&events] { events.RunEnded(); });
    zel::comm::RunChoice choice{run.port, options.zel7t, directories[i]};
    try {
      run.runner = std::make_unique<zel::comm::TComm>(
          zel::comm::CommServices{*run.opener, clock, beeper, uiThread, *run.window}, std::move(choice));
      run.runner->Start();
      ++started;
    } catch (const std::exception& error) {
      Note("cannot start the run on " + zel::comm::OneLine(run.label) + ": " + error.what());
      run.runner.reset();
    }
  }
  events.WaitForRuns(started);

  std::vector<int> statuses;
  std::vector<zel::comm::RunReport> reports;
  for (Run& run : runs) {
    if (!run.runner) {
      statuses.push_back(kStepFailed);
      continue;
    }
    run.runner->Join();
    zel::comm::RunReport report = run.runner->Report();
    report.portName = run.label;  // the records tell the runs apart as the output does
    statuses.push_back(ExitStatusFor(report.outcome));
    if (!options.resultsPath.empty() && !zel::records::AppendJsonLine(options.resultsPath, report, reason)) {
      Note(reason);
    }
    if (!options.junitPath.empty()) reports.push_back(std::move(report));
  }
  if (!options.junitPath.empty() && !zel::records::WriteJUnit(options.junitPath, reports, reason)) Note(reason);
  if (traceSink && !traceSink->Failure().empty()) Note(traceSink->Failure());
  if (const std::string lost = out.Lost(); !lost.empty()) Note(lost);
  return CombinedExitStatus(statuses);
}

}  // namespace

int main(int argc, char** argv) {
  zel::platform::TakeFileSizeLimitAsFailingWrite();
  try {
    return Main(argc, argv);
  } catch (const std::exception& error) {
    Note(std::string("internal error: ") + error.what());
    return kStepFailed;
  }
}
