#include "bench_ui/bench_start.h"

#include <QApplication>
#include <cstdio>

#include "bench_ui/bench_options.h"
#include "bench_ui/bench_setting.h"
#include "bench_ui/bench_window.h"

namespace zel::bench_ui {

const char* const kBenchUsage =
    "\nusage: zeltest --bench [--workdir-per-port DIR] [PORT...] [Qt options]\n"
    "--bench opens the bench window: one socket per PORT (COMn, a device path,\n"
    "sim[:OPTIONS], rfc2217://HOST:PORT), each running its own unit; F5 starts\n"
    "every idle socket, Shift+F5 aborts every running one. Each socket works in\n"
    "DIR/<n>-<port>/ (default ~/.local/share/zeltest/bench), given TEST.TXT and\n"
    "TEST.BIN from the current directory. Without PORT the ports come from\n"
    "~/.config/zeltest/bench-ports (one a line; COM1..COM4 when missing), which\n"
    "the window updates when it closes.\n";

int RunBenchWindow(const std::vector<std::string>& arguments) {
  BenchOptions options;
  std::string reason;
  if (!ParseBenchOptions(arguments, options, reason)) {
    std::fprintf(stderr, "zeltest: %s\n%s", reason.c_str(), kBenchUsage);
    return 2;
  }
  const bool fromSetting = options.ports.empty();
  if (fromSetting) options.ports = LoadBenchPorts(BenchPortsSettingPath());
  if (options.workdirRoot.empty()) options.workdirRoot = DefaultBenchDirectory();

  BenchWindow window(options.ports, options.workdirRoot);
  if (fromSetting) window.SavePortsOnClose(BenchPortsSettingPath());
  window.show();
  return QApplication::exec();
}

}  // namespace zel::bench_ui
