#include "bench_ui/bench_start.h"

#include <QApplication>

#include "bench_ui/bench_options.h"
#include "bench_ui/bench_setting.h"
#include "bench_ui/bench_window.h"
#include "bench_ui/socket_directory.h"
#include "platform/diagnostics.h"

namespace zel::bench_ui {

int RunBenchWindow(const std::vector<std::string>& arguments) {
  BenchOptions options;
  std::string reason;
  if (!ParseBenchOptions(arguments, options, reason)) {
    // The error and where the whole usage is, not the usage itself.
    platform::ReportNote(reason);
    platform::ReportDiagnostic("Try '" + platform::ProgramName() + " --help' for more information.");
    return 2;
  }
  const bool fromSetting = options.ports.empty();
  if (fromSetting) options.ports = LoadBenchPorts(BenchPortsSettingPath());
  std::string note;
  options.workdirRoot = BenchWorkRoot(options.workdirRoot, note);

  BenchWindow window(options.ports, options.workdirRoot);
  if (!note.empty()) {
    platform::ReportNote(note);
    window.AddStartupProblem("The sockets have no work directory of the user's own: " + note + ".");
  }
  if (fromSetting) window.SavePortsOnClose(BenchPortsSettingPath());
  window.show();
  return QApplication::exec();
}

}  // namespace zel::bench_ui
