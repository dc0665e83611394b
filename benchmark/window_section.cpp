// Section 6: the bench window with eight units at once, then with 32.
// zelbench-window opens it on zelsim --baud 19200 (port mode, the default
// unit, the bytes at a real line's pace) and starts every socket; while
// they run it times how long the UI thread's event queue keeps a probe
// waiting, and the processor time the UI thread and the whole program take.
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <sys/stat.h>

#include "bench_settings.h"

namespace zel::bench {
namespace {

constexpr size_t kFileBytes = 4 * 1024;
constexpr uint32_t kBaud = 19200;
constexpr const char* kDefaultUnit = "card=after:5,format-delay=2000";
constexpr int kRunTimeoutSeconds = 600;

// Reads name and number pairs separated by white space, and stops at the first pair that does not
// fit. "runs 8" and "passed 8" on two lines give two entries. A name that is absent later reads as
// 0 through the map's operator[].
std::map<std::string, double> ReadFigures(const std::string& text) {
  std::map<std::string, double> figures;
  std::istringstream in(text);
  std::string name;
  double value = 0;
  while (in >> name >> value) figures[name] = value;
  return figures;
}

struct WindowRun {
  std::map<std::string, double> figures;
  ChildUsage usage;
};

bool RunWindow(const BenchSettings& settings, int sockets, int repetition, WindowRun& run, std::string& reason) {
  const std::string name = "window-" + std::to_string(sockets) + "-" + std::to_string(repetition);
  const std::string dir = settings.workspace->NewDirectory(name);
  if (dir.empty() || !MakeTestFiles(dir, kFileBytes, reason)) {
    if (reason.empty()) reason = "cannot make a directory for " + name;
    return false;
  }
  std::vector<std::unique_ptr<ZelsimServer>> servers;
  std::vector<std::string> argv{settings.paths.zelbenchWindow};
  for (int u = 0; u < sockets; ++u) {
    const std::string logs = settings.workspace->NewDirectory(name + "-zelsim-" + std::to_string(u + 1));
    servers.push_back(std::make_unique<ZelsimServer>(settings.paths, logs));
    if (!servers.back()->Start(kBaud, kDefaultUnit, reason)) return false;
    argv.push_back(servers.back()->SlavePath());
  }
  ChildProcess window;
  const std::string out = dir + "/zelbench-window.out";
  const std::string err = dir + "/zelbench-window.err";
  if (!window.Start(argv, dir, out, err, reason)) return false;
  if (!window.Wait(kRunTimeoutSeconds * 1000, run.usage, reason)) {
    reason = "zelbench-window " + reason;
    return false;
  }
  run.figures = ReadFigures(ReadWholeFile(out));
  if (run.usage.exitStatus != 0 || run.figures["passed"] != sockets) {
    reason = "zelbench-window: " + std::to_string(static_cast<int>(run.figures["passed"])) + " of " +
             std::to_string(sockets) + " runs passed, status " + std::to_string(run.usage.exitStatus) + ": " +
             ReadWholeFile(err);
    return false;
  }
  LineBytes ignored;
  for (auto& server : servers) {
    if (!server->Stop(ignored, reason)) return false;
  }
  return true;
}

std::string Ms(double ms) { return Fixed(ms, ms < 10 ? 2 : 1) + " ms"; }
std::string Percent(double share) { return Fixed(share * 100, 2) + " %"; }

// What a number of rows must keep to.
struct Goals {
  int sockets;
  const char* words;        // "eight"
  double p99Ms;             // the 99th percentile at most (`strictly` below)
  bool strictly;
  double longestMs;         // 0: none
  double uiShare;           // 0: none
  double programShare;
};

bool Measure(const BenchSettings& settings, const Goals& goals, Table& table, std::string& reason) {
  std::vector<double> p50, p99, worst, worstAt, uiShare, programShare, probeShare, walls;
  double probes = 0;
  for (int i = 1; i <= settings.repeat; ++i) {
    Progress("6. the bench window, " + std::string(goals.words) + " sockets, run " + std::to_string(i) + " of " +
             std::to_string(settings.repeat));
    WindowRun run;
    if (!RunWindow(settings, goals.sockets, i, run, reason)) return false;
    const double wall = run.figures["wall_seconds"];
    p50.push_back(run.figures["latency_p50_ms"]);
    p99.push_back(run.figures["latency_p99_ms"]);
    worst.push_back(run.figures["latency_max_ms"]);
    worstAt.push_back(run.figures["latency_max_at_seconds"]);
    uiShare.push_back(run.figures["ui_cpu_seconds"] / wall);
    programShare.push_back(run.figures["program_cpu_seconds"] / wall);
    probeShare.push_back(run.figures["probe_cpu_seconds"] / wall);
    walls.push_back(wall);
    probes += run.figures["probes"];
  }
  const std::string all = goals.sockets == 8 ? "eight" : std::to_string(goals.sockets);
  table.Section("6. The bench window with " + std::string(goals.words) + " units at once: zeltest --bench's window on " +
                    all + " zelsim --baud 19200",
                SizeName(kFileBytes) + " files, the default unit, port mode, Qt platform " +
                    std::string(std::getenv("QT_QPA_PLATFORM")) + "; a probe through the UI thread's event queue " +
                    "every 5 ms while the runs go (" + Fixed(probes / settings.repeat, 0) + " a run); " +
                    (settings.repeat == 1 ? std::string("one run") : "median of " + std::to_string(settings.repeat) + " runs"));
  table.Row("all " + all + " runs, start to end", Fixed(Median(walls), 2) + " s");
  table.Row("event-loop latency, 50th percentile", Ms(Median(p50)));
  const double latency = Median(p99);
  table.Row("event-loop latency, 99th percentile", Ms(latency),
            (goals.strictly ? "< " : "<= ") + Fixed(goals.p99Ms, 0) + " ms",
            MetIf(goals.strictly ? latency < goals.p99Ms : latency <= goals.p99Ms));
  const double longest = Median(worst);
  const std::string when = " (began " + Fixed(Median(worstAt), 1) + " s after the start)";
  if (goals.longestMs > 0) {
    table.Row("event-loop latency, longest" + when, Ms(longest), "<= " + Fixed(goals.longestMs, 0) + " ms",
              MetIf(longest <= goals.longestMs));
  } else {
    table.Row("event-loop latency, longest" + when, Ms(longest));
  }
  const double ui = Median(uiShare);
  if (goals.uiShare > 0) {
    table.Row("CPU of the window (its UI thread) / wall", Percent(ui), "< " + Fixed(goals.uiShare * 100, 0) + " %",
              MetIf(ui < goals.uiShare));
  } else {
    table.Row("CPU of the window (its UI thread) / wall", Percent(ui));
  }
  const double program = Median(programShare);
  table.Row("CPU of the whole program, the " + all + " runs' threads included / wall", Percent(program),
            "< " + Fixed(goals.programShare * 100, 0) + " %", MetIf(program < goals.programShare));
  table.Row("CPU of the probe's own thread / wall (left out above)", Percent(Median(probeShare)));
  return true;
}

}  // namespace

bool BenchWindowSection(const BenchSettings& settings, Table& table, std::string& reason) {
  struct stat info {};
  if (settings.paths.zelbenchWindow.empty() || ::stat(settings.paths.zelbenchWindow.c_str(), &info) != 0) {
    table.Section("6. The bench window with eight units at once", "skipped: built without the window");
    return true;
  }
  // Drawn as on a screen, without needing one, unless a platform is asked for.
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  return Measure(settings, Goals{8, "eight", 50, true, 0, 0.05, 0.05}, table, reason) &&
         Measure(settings, Goals{32, "32", 16, false, 50, 0, 0.05}, table, reason);
}

}  // namespace zel::bench
