#include "bench_ui/bench_start.h"

#include <QApplication>
#include <QCoreApplication>

#include "bench_ui/bench_options.h"
#include "bench_ui/bench_setting.h"
#include "bench_ui/bench_window.h"
#include "bench_ui/socket_directory.h"
#include "platform/diagnostics.h"
#include "ui_kit/quit_on_signal.h"
#include "ui_kit/reason_text.h"

namespace zel::bench_ui {

std::unique_ptr<BenchWindow> MakeBenchWindow(const std::vector<std::string>& arguments, std::string& reason) {
  BenchOptions options;
  if (!ParseBenchOptions(arguments, options, reason)) return nullptr;
  const bool fromSetting = options.ports.empty();
  BenchSetting setting;
  if (fromSetting) {
    setting = LoadBenchSetting(BenchPortsSettingPath());
    for (const SocketSetting& socket : setting.sockets) options.ports.push_back(socket.port);
  }
  std::string note;
  options.workdirRoot = BenchWorkRoot(options.workdirRoot, note);

  auto window = std::make_unique<BenchWindow>(options.ports, options.workdirRoot);
  for (size_t i = 0; i < setting.sockets.size(); ++i) {
    window->SetZel7t(i, setting.sockets[i].zel7t);
    window->Socket(i).SetRepeat(setting.sockets[i].repeat, setting.sockets[i].untilFail);
  }
  window->AskForSerials(options.askSerial || setting.askSerial);
  window->SetDetailsHeight(setting.detailsHeight);
  if (!note.empty()) {
    platform::ReportNote(note);
    window->AddStartupProblem(ui::ReasonText(note).toStdString() + "。");
  }
  if (fromSetting) window->SavePortsOnClose(BenchPortsSettingPath());
  return window;
}

int RunBenchWindow(const std::vector<std::string>& arguments, ui::QuitOnSignal& quit) {
  std::string reason;
  const std::unique_ptr<BenchWindow> window = MakeBenchWindow(arguments, reason);
  if (!window) {
    // The error and where the whole usage is, not the usage itself.
    platform::ReportNote(reason);
    platform::ReportDiagnostic("Try '" + platform::ProgramName() + " --help' for more information.");
    return 2;
  }
  quit.Watch([&window] { window->CloseWhenIdle(); });
  window->show();
  return QApplication::exec();
}

}  // namespace zel::bench_ui
