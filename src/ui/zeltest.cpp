// ZELTEST: the program start. One window; the program ends when it closes.
// --version and --help are answered before Qt starts, so they need no
// display. --bench opens the bench window instead (src/bench_ui).
#include <QApplication>
#include <cstdio>
#include <cstring>
#include <exception>

#include <string>
#include <vector>

#include "bench_ui/bench_options.h"
#include "bench_ui/bench_start.h"
#include "platform/version.h"
#include "ui/main.h"

namespace {

constexpr const char* kUsage =
    "usage: zeltest [--version | --help] [Qt options]\n"
    "Opens the ZEL unit test window. COM1..COM9 name the device in\n"
    "$ZELTEST_COM<n> if set, else /dev/ttyS<n-1>; the value sim (or sim:OPTIONS)\n"
    "is the built-in simulated unit. zeltest-cli --list-ports shows what each\n"
    "port maps to and whether it can be opened.\n"
    "The run reads TEST.TXT and TEST.BIN from the current directory.\n";

// The arguments left once Qt has taken out its own options.
std::vector<std::string> ProgramArguments() {
  std::vector<std::string> arguments;
  const QStringList all = QCoreApplication::arguments();
  for (qsizetype i = 1; i < all.size(); ++i) arguments.push_back(all[i].toStdString());
  return arguments;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("%s\n", zel::platform::VersionLine("zeltest").c_str());
      return 0;
    }
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      std::fputs(zel::bench_ui::kBenchUsage, stdout);
      return 0;
    }
  }
  try {
    QApplication application(argc, argv);
    QApplication::setApplicationVersion(QString::fromLatin1(zel::platform::kVersion));
    // Ties the window to the installed desktop entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("zeltest"));
    if (const std::vector<std::string> arguments = ProgramArguments(); zel::bench_ui::WantsBench(arguments)) {
      return zel::bench_ui::RunBenchWindow(arguments);
    }
    TForm1 Form1;
    Form1.show();
    return QApplication::exec();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "zeltest: %s\n", error.what());
    return 1;
  }
}
