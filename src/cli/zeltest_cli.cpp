// zeltest-cli: the test run without a window, for test benches and scripts.
// Standard output carries only the run's status and version lines, each
// flushed as it is shown; diagnostics go to standard error.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "comm/abort_flag.h"
#include "comm/comm.h"
#include "platform/beeper.h"
#include "platform/clock.h"
#include "platform/ui_thread.h"
#include "ports/port_opener.h"

namespace {

using zel::comm::Outcome;
using zel::comm::RunReport;

enum ExitStatus { kPassed = 0, kStepFailed = 1, kBadUsage = 2, kPortNotOpened = 3, kAborted = 4 };

constexpr const char* kUsage =
    "usage: zeltest-cli [--zel7t] PORT\n"
    "Runs the ZEL unit test sequence on PORT and reports it on standard output.\n"
    "\n"
    "  --zel7t   the unit is a ZEL7T: drive it bit by bit over the control lines\n"
    "  --help    show this text\n"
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
    "'version: TEXT' for every version shown, in UTF-8, flushed as they happen.\n"
    "Control characters in the unit's texts are written as \\xNN.\n"
    "SIGINT or SIGTERM aborts the run at the next abort check.\n"
    "\n"
    "Exit status: 0 passed (\"完了\"), 1 a step failed, 2 bad usage,\n"
    "3 the port could not be opened, 4 the run was aborted.\n";

extern "C" void RequestAbort(int /*signal*/) { AbortRequested.store(true); }
static_assert(std::atomic<bool>::is_always_lock_free, "the abort flag is set from a signal handler");

// Keeps each report on one line.
std::string Printable(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

class StdoutWindow final : public zel::comm::RunnerWindow {
 public:
  void SetStatusCaption(const std::string& text) override {
    std::printf("status: %s\n", Printable(text).c_str());
    std::fflush(stdout);
  }
  void SetVersionCaption(const std::string& text) override {
    std::printf("version: %s\n", Printable(text).c_str());
    std::fflush(stdout);
  }
  void ResetAfterRun(const RunReport& /*report*/) override {}
};

int ExitStatusFor(Outcome outcome) {
  switch (outcome) {
    case Outcome::Passed: return kPassed;
    case Outcome::PortNotOpened: return kPortNotOpened;
    case Outcome::Aborted: return kAborted;
    case Outcome::StepFailed: break;
  }
  return kStepFailed;
}

}  // namespace

int main(int argc, char** argv) {
  zel::comm::RunChoice choice;
  bool havePort = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::printf("%s\n%s", kUsage, zel::ports::SimulatedUnitHelp());
      return kPassed;
    }
    if (arg == "--zel7t") {
      choice.zel7t = true;
    } else if (!arg.empty() && arg[0] == '-') {
      std::fprintf(stderr, "zeltest-cli: unknown option %s\n\n%s", arg.c_str(), kUsage);
      return kBadUsage;
    } else if (havePort) {
      std::fprintf(stderr, "zeltest-cli: more than one PORT given\n\n%s", kUsage);
      return kBadUsage;
    } else {
      choice.portName = arg;
      havePort = true;
    }
  }
  if (!havePort) {
    std::fprintf(stderr, "zeltest-cli: no PORT given\n\n%s", kUsage);
    return kBadUsage;
  }

  struct sigaction action {};
  action.sa_handler = RequestAbort;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  zel::ports::PortOpener ports;
  zel::platform::SystemClock clock;
  zel::platform::TerminalBeeper beeper;
  zel::platform::InlineUiThread uiThread;
  StdoutWindow window;
  AbortRequested.store(false);
  try {
    zel::comm::TComm runner(zel::comm::CommServices{ports, clock, beeper, uiThread, window}, choice);
    runner.Start();
    runner.Join();
    return ExitStatusFor(runner.Report().outcome);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "zeltest-cli: cannot start the run: %s\n", error.what());
    return kStepFailed;
  }
}
