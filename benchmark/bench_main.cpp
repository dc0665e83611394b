// zelbench: how long a run takes next to what the serial line, the unit
// and the sequence's own waits allow, and what it costs in processor time
// and memory. Prints a table; `zelbench --help` explains it.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench_settings.h"

namespace {

constexpr const char* kUsage =
    "usage: zelbench [--quick] [--repeat N] [--sections LIST]\n"
    "Measures zeltest against the simulated unit and prints a table:\n"
    "  1  a whole run of zeltest-cli against zelsim paced like a 19200 baud line,\n"
    "     64 KiB files, next to its floor (the sequence's waits and the bytes on\n"
    "     the wire at 1920 bytes a second), and its processor time\n"
    "  2  the same unpaced for 4 KiB to 16 MiB files: time per MiB, peak memory\n"
    "  3  the ZEL7T's clocked transport through the Linux serial code: bytes per\n"
    "     second, line operations and processor time per byte, the wait for DSR\n"
    "  4  four units at once against one\n"
    "  5  the unit through ser2net on loopback (rfc2217://) against the same unit\n"
    "     direct, and eight such units through one ser2net against one\n"
    "  6  the bench window with eight and with 32 units at once: event-loop\n"
    "     latency, CPU\n"
    "  7  long soaks and big racks: the trace every run keeps against none and\n"
    "     a written one, 256 and 1024 simulated units against one, a soak\n"
    "     loop's JUnit report against none\n"
    "Takes about 30 minutes with the default three repetitions.\n"
    "  --quick          smaller files and one repetition, about 6 minutes\n"
    "  --repeat N       repetitions of each measurement (medians are shown)\n"
    "  --sections LIST  only these sections, e.g. 1,3\n";

// The three figures start at 0 and stay there when /proc/loadavg cannot be read, so that case
// gives zeros rather than an error.
std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  double one = 0, five = 0, fifteen = 0;
  in >> one >> five >> fifteen;
  return zel::bench::Fixed(one, 2) + " " + zel::bench::Fixed(five, 2) + " " + zel::bench::Fixed(fifteen, 2);
}

// The programs sit beside the bench in the build directory.
std::string Beside(const std::string& name) {
  char self[4096];
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return name;
  // readlink writes no terminating zero, so the string is built from the returned length.
  std::string path(self, static_cast<size_t>(length));
  // The slash is kept: "/build/zelbench" and "zelsim" give "/build/zelsim".
  return path.substr(0, path.rfind('/') + 1) + name;
}

int Run(int argc, char** argv) {
  zel::bench::BenchSettings settings;
  std::set<int> sections{1, 2, 3, 4, 5, 6, 7};
  bool repeatGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::printf("%s", kUsage);
      return 0;
    }
    if (arg == "--quick") {
      settings.quick = true;
    } else if (arg == "--repeat" && i + 1 < argc) {
      settings.repeat = std::atoi(argv[++i]);
      repeatGiven = true;
      if (settings.repeat < 1 || settings.repeat > 100) {
        std::fprintf(stderr, "zelbench: --repeat needs a count from 1 to 100\n");
        return 2;
      }
    } else if (arg == "--sections" && i + 1 < argc) {
      sections.clear();
      for (const char c : std::string(argv[++i])) {
        if (c >= '1' && c <= '7') sections.insert(c - '0');
      }
    } else {
      std::fprintf(stderr, "zelbench: unknown argument %s\n\n%s", arg.c_str(), kUsage);
      return 2;
    }
  }
  if (settings.quick && !repeatGiven) settings.repeat = 1;

  zel::bench::Workspace workspace;
  if (!workspace.Ok()) {
    std::fprintf(stderr, "zelbench: cannot make a temporary directory\n");
    return 1;
  }
  settings.paths = zel::bench::ProgramPaths{Beside("zelsim"), Beside("zeltest-cli"), Beside("zelbench-window")};
  settings.workspace = &workspace;
  // The programs it runs keep what they keep (the store, failed runs'
  // traces, a bench's rows) in the workspace, never in the user's own
  // directories, and meet no ZELTEST_* setting of the user's.
  for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
    const std::string directory = workspace.NewDirectory(std::string("home-") + name);
    if (!directory.empty()) ::setenv(name, directory.c_str(), 1);
  }
  std::vector<std::string> own;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::string(*entry).rfind("ZELTEST_", 0) == 0) own.push_back(std::string(*entry).substr(0, std::string(*entry).find('=')));
  }
  for (const std::string& name : own) ::unsetenv(name.c_str());

  const std::string loadBefore = LoadAverage();
  const double started = zel::bench::MonotonicSeconds();
  zel::bench::Table table;
  std::string reason;
  using Section = bool (*)(const zel::bench::BenchSettings&, zel::bench::Table&, std::string&);
  const std::map<int, Section> all{{1, zel::bench::LineRateSection},
                                   {2, zel::bench::ScaleSection},
                                   {3, zel::bench::ClockedSection},
                                   {4, zel::bench::SeveralUnitsSection},
                                   {5, zel::bench::RemotePortsSection},
                                   {6, zel::bench::BenchWindowSection},
                                   {7, zel::bench::LongRunsSection}};
  for (const int section : sections) {
    if (!all.at(section)(settings, table, reason)) {
      std::fprintf(stderr, "zelbench: section %d: %s\n", section, reason.c_str());
      return 1;
    }
  }
  std::printf("zelbench: %u processors; load average %s at the start, %s at the end; %s minutes\n",
              std::thread::hardware_concurrency(), loadBefore.c_str(), LoadAverage().c_str(),
              zel::bench::Fixed((zel::bench::MonotonicSeconds() - started) / 60, 1).c_str());
  table.Print(stdout);
  std::printf("\n%d goal%s missed\n", table.Missed(), table.Missed() == 1 ? "" : "s");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // An exception caught here becomes exit status 1, and the locals of Run are destroyed on the
  // way.
  try {
    return Run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "zelbench: internal error: %s\n", error.what());
    return 1;
  }
}
