// The program start. One window; the program ends when it closes.
// --version and --help are answered before Qt starts, so they need no
// display. --bench opens the bench window instead (src/bench_ui); the help
// tells both.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "bench_ui/bench_options.h"
#include "bench_ui/bench_start.h"
#include "platform/diagnostics.h"
#include "platform/memory_arenas.h"
#include "platform/process_signals.h"
#include "platform/version.h"
#include "rules/rules_file.h"
#include "session/run_records.h"
#include "ui/main.h"
#include "ui_kit/quit_on_signal.h"
#include "ui_kit/startup_check.h"

namespace {

constexpr const char* kUsage =
    "usage: zeltest [--user-workdir] [Qt options]\n"
    "       zeltest --bench [--workdir-per-port DIR] [--ask-serial] [PORT...] [Qt options]\n"
    "       zeltest --version | --help\n"
    "Opens the ZEL unit test window. The run reads TEST.TXT and TEST.BIN from the\n"
    "window's work directory and writes their read-back copies there; the window's\n"
    "tooltip names the directory, and the status line's tooltip says which file it\n"
    "lacks. With --bench it opens the bench window instead: several units tested\n"
    "side by side, one row per PORT.\n"
    "\n"
    "  --user-workdir           work in the user's own directory,\n"
    "                           $XDG_DATA_HOME/zeltest/work\n"
    "                           (~/.local/share/zeltest/work), made with the\n"
    "                           sample TEST.TXT and TEST.BIN when missing; the\n"
    "                           desktop menu starts the window so. Without it the\n"
    "                           window works in the current directory\n"
    "  --bench                  open the bench window on the PORTs, or without\n"
    "                           any on those of the last bench (see Bench window)\n"
    "  --workdir-per-port DIR   with --bench: each row works in DIR/<n>-<port>/\n"
    "                           (default $XDG_DATA_HOME/zeltest/bench)\n"
    "  --ask-serial             with --bench: ask for each unit's serial number (kept\n"
    "                           in the setting); a scanned code and Return start its\n"
    "                           row, F5 starts only the rows that have one, and each\n"
    "                           scan serves one run\n"
    "  --version                show the version\n"
    "  -h, --help               show this text\n"
    "\n"
    "Bench window:\n"
    "One row per PORT, each testing its own unit on its own port with its own\n"
    "abort (keys below). Each row\n"
    "works in DIR/<n>-<port>/ (with / and : made _), made when missing and given\n"
    "TEST.TXT and TEST.BIN from the current directory, or else the installed\n"
    "samples; DIR is $XDG_DATA_HOME/zeltest/bench (~/.local/share/zeltest/bench)\n"
    "unless --workdir-per-port says. A run holds its directory while it runs; one\n"
    "that another run holds is left to it, and the row works beside it, in\n"
    "DIR/<n>-<port>.2 (the next free name), said in its tooltip. Without PORT the\n"
    "rows' ports come from $XDG_CONFIG_HOME/zeltest/bench-ports\n"
    "(~/.config/zeltest/bench-ports; one a line, COM1..COM4 when missing), which\n"
    "the window updates when it closes; the desktop menu's bench action starts it\n"
    "so.\n"
    "\n"
    "Bench window keys:\n"
    "  F5               全て開始: start every idle row (with --ask-serial: each\n"
    "                   that has a serial number)\n"
    "  Shift+F5         全て中止: abort every running row\n"
    "  Escape           abort the row that has the focus; in the details, close\n"
    "                   them\n"
    "  F2               edit the focused row's port name (Return takes it,\n"
    "                   Escape gives the old one back)\n"
    "  F3, Ctrl+D       show or hide the details of the focused row: its steps,\n"
    "                   why it failed and the last lines of its wire trace, in a\n"
    "                   panel below the rows whose height the splitter above it\n"
    "                   sets (kept with the ports)\n"
    "  F6               set the focused row's soak loop (runs in a row, until a\n"
    "                   failure), while it is idle\n"
    "  F9               レポート: today's yield report of this station, opened\n"
    "                   in the desktop's default application for HTML\n"
    "  Tab, arrows      from row to row and along a row; Space or Return presses\n"
    "                   the focused button\n"
    "\n"
    "PORT is one of\n"
    "  COM1..COM9      the device in $ZELTEST_COM<n> if set, else /dev/ttyS<n-1>\n"
    "  /dev/...        a serial device path\n"
    "  sim[:OPTIONS]   the built-in simulated unit (zeltest-cli --help lists the\n"
    "                  OPTIONS)\n"
    "  rfc2217://HOST:PORT  a serial port on a network device server (port mode only)\n"
    "\n"
    "Environment:\n"
    "  ZELTEST_COM<n>   the device that COM<n> stands for (COM1..COM9), else\n"
    "                   /dev/ttyS<n-1>; the value sim (or sim:OPTIONS) is the\n"
    "                   built-in simulated unit. zeltest-cli --list-ports shows what\n"
    "                   each port maps to and whether it can be opened\n"
    "  ZELTEST_RESULTS  a file to which each run's record is appended, one JSON line\n"
    "                   a run\n"
    "  ZELTEST_TRACE    a file to which each run's wire trace is appended; in the\n"
    "                   bench window each line starts with the row's number and port\n"
    "  ZELTEST_STORE    the results store every run is kept in: a file (SQLite),\n"
    "                   none, or a fleet's PostgreSQL server (zeltest-results\n"
    "                   --help); by default $XDG_DATA_HOME/zeltest/results.sqlite3\n"
    "  ZELTEST_TRACE_BUDGET  the bytes that $XDG_DATA_HOME/zeltest/traces, where\n"
    "                   failed runs' traces are kept, holds at most (with K, M or G;\n"
    "                   256M unless set; 0 keeps none), the oldest removed first\n"
    "  ZELTEST_RULES    the station's rules (TOML; zeltest-cli --help tells them),\n"
    "                   else $XDG_CONFIG_HOME/zeltest/station.toml when it is there:\n"
    "                   a unit they refuse makes no run; the bench asks for the\n"
    "                   reason to test a passed unit again, marks a refused row in\n"
    "                   red and shows whether the station is verified\n"
    "A results or trace file, or a store, that cannot be written is said in a\n"
    "message when the window starts and in the status line's tooltip after each\n"
    "run.\n"
    "\n"
    "Exit status: 0 once the window has closed, 1 when it could not be made\n"
    "(no display to open), 2 bad usage.\n";

// The arguments left once Qt has taken out its own options.
std::vector<std::string> ProgramArguments() {
  // Needs a living QApplication, whose constructor has by then removed the options it knows. The
  // loop starts at 1 because entry 0 is the program's name.
  std::vector<std::string> arguments;
  const QStringList all = QCoreApplication::arguments();
  for (qsizetype i = 1; i < all.size(); ++i) arguments.push_back(all[i].toStdString());
  return arguments;
}

// Returns the exit status instead of exiting, so main can pass it straight on: 2 for bad usage, as
// against 1 for a window that could not be made.
int UsageError(const std::string& reason) {
  // The error and where the whole usage is, not the usage itself.
  zel::platform::ReportNote(reason);
  zel::platform::ReportDiagnostic("Try '" + zel::platform::ProgramName() + " --help' for more information.");
  return 2;
}

// While Qt opens its platform: what it says of a display it cannot open
// becomes one line in the program's name and exit status 1, not Qt's
// lines and an abort.
QtMessageHandler previousHandler = nullptr;
// Set by main before the handler goes in, since a message handler takes no argument of the
// caller's own. Empty leaves the display's name out of the failure line.
std::string startupDisplay;
std::string firstPlatformWarning;
// Installed only while the QApplication is constructed. Platform warnings are held back, and the
// first one is kept as the likely cause; a fatal message then prints a single line and ends the
// process. Other messages go on to the handler that was there before.
void StartupMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  // Compares six characters only, so subcategories such as qt.qpa.plugin count as well. The null
  // test must come first, because strncmp may not be given a null pointer.
  const bool platform = context.category != nullptr && std::strncmp(context.category, "qt.qpa", 6) == 0;
  if (type == QtFatalMsg) {
    // An earlier platform warning is preferred to the fatal text. Without one, the first line of
    // the fatal message serves, so the note stays on one line.
    const std::string why = !firstPlatformWarning.empty()
                                ? firstPlatformWarning
                                : message.section(QLatin1Char('\n'), 0, 0).toStdString();
    zel::platform::ReportNote("cannot open the display" + (startupDisplay.empty() ? "" : " " + startupDisplay) +
                              ": " + why);
    // Qt aborts the process when a fatal handler returns, so this must not return. _Exit also
    // skips static destructors and atexit handlers, which would otherwise run with the
    // QApplication half constructed.
    std::_Exit(1);
  }
  if (platform) {
    // Only the first warning or critical message is stored; later ones, and debug or info messages
    // of the platform, are dropped.
    if (firstPlatformWarning.empty() && (type == QtWarningMsg || type == QtCriticalMsg)) {
      firstPlatformWarning = message.section(QLatin1Char('\n'), 0, 0).toStdString();
    }
    return;  // said with the failure, if one comes
  }
  if (previousHandler != nullptr) previousHandler(type, context, message);
}

}  // namespace

int main(int argc, char** argv) {
  zel::platform::TakeFileSizeLimitAsFailingWrite();
  zel::platform::KeepAllocatorArenasFew();
  bool userWorkDirectory = false;
  std::vector<std::string> all;
  for (int i = 1; i < argc; ++i) all.emplace_back(argv[i]);
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("%s\n", zel::platform::VersionLine("zeltest").c_str());
      return 0;
    }
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--user-workdir") == 0) userWorkDirectory = true;
  }
  // Usage first, with or without a display; then the display.
  const zel::ui::StartupArguments startup = zel::ui::ReadStartupArguments(all);
  std::string reason;
  if (zel::bench_ui::WantsBench(startup.program)) {
    zel::bench_ui::BenchOptions options;
    if (!zel::bench_ui::ParseBenchOptions(startup.program, options, reason)) return UsageError(reason);
  } else if (!zel::ui::CheckWindowArguments(startup.program, reason)) {
    return UsageError(reason);
  }
  // The station's rules, as the windows' runs will go by them: a file that
  // is not sound is bad usage, with or without a display.
  zel::rules::StationRules rules;
  std::optional<std::string> rulesFile;
  if (!zel::rules::ResolveRules(std::nullopt, {}, rules, rulesFile, reason)) return UsageError(reason);
  if (const std::string why = zel::session::RulesNeedAStore(rules, std::nullopt); !why.empty()) return UsageError(why);
  if (!zel::ui::DisplayExpected(startup, reason)) {
    zel::platform::ReportNote(reason);
    return 1;
  }
  // Before Qt starts a thread of its own: every thread leaves the two
  // signals to it.
  zel::ui::QuitOnSignal quit;
  try {
    startupDisplay = startup.display;
    previousHandler = qInstallMessageHandler(StartupMessages);
    QApplication application(argc, argv);
    qInstallMessageHandler(previousHandler);
    QApplication::setApplicationVersion(QString::fromLatin1(zel::platform::kVersion));
    // Ties the window to the installed desktop entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("zeltest"));
    if (const std::vector<std::string> arguments = ProgramArguments(); zel::bench_ui::WantsBench(arguments)) {
      return zel::bench_ui::RunBenchWindow(arguments, quit);
    }
    TForm1 Form1;
    if (userWorkDirectory) Form1.UseUserWorkDirectory();
    quit.Watch([&Form1] { Form1.CloseWhenIdle(); });
    Form1.show();
    return QApplication::exec();
  } catch (const std::exception& error) {
    zel::platform::ReportNote(error.what());
    return 1;
  }
}
