// Sections 1, 2 and 4: whole runs of zeltest-cli against zelsim over
// pseudo-terminals (and against the built-in simulated unit for the
// ZEL7T), as a test bench runs them.
#include <algorithm>
#include <functional>
#include <memory>

#include "bench_settings.h"

namespace zel::bench {
namespace {

constexpr uint32_t kBaud = 19200;
constexpr double kLineBytesPerSecond = 1920;  // 8N1: ten bits a byte
constexpr int kRunTimeoutSeconds = 3600;
constexpr double kMiB = 1024.0 * 1024.0;

// The default unit: the card goes in at the 5th mount request, FORMAT takes two seconds.
constexpr int kDefaultCardAfterMounts = 5;
constexpr double kDefaultFormatDelaySeconds = 2.0;
// Repeats the two numbers above in the unit's own option form (5 mounts, 2000 ms). Change them
// together, or the expected waits describe another unit than the one that ran.
constexpr const char* kDefaultUnit = "card=after:5,format-delay=2000";
// For runs whose waits are taken off: as few as a passing run allows.
constexpr int kShortCardAfterMounts = 3;
// Pairs with kShortCardAfterMounts in the same way. ScaleSection appends a card size to it, so it
// must stay a comma-separated list without a trailing comma.
constexpr const char* kShortUnit = "card=after:3,format-delay=0";

std::string Seconds(double seconds) { return Fixed(seconds, seconds < 10 ? 3 : 2) + " s"; }
std::string Percent(double share) { return Fixed(share * 100, 2) + " %"; }
// Takes KiB, the measure peakKiB comes in: 2048 gives 2.0 MiB.
std::string MiBText(double kib) { return Fixed(kib / 1024, 1) + " MiB"; }

std::string RunsNote(int runs) { return runs == 1 ? "one run" : "median of " + std::to_string(runs) + " runs"; }

// One zeltest-cli run on one zelsim, in a fresh directory with files of `bytes`.
struct PtyRun {
  CliRun cli;
  // Filled in by zelsim's Stop, so it holds nothing useful until the server has ended.
  LineBytes line;
};
// Starts zelsim first, because the CLI needs its slave path as an argument, runs the CLI in the
// same directory, then stops zelsim to get its byte counts. A baud of 0 runs unpaced. On false,
// `reason` says why and `run` may be half filled.
bool RunAgainstZelsim(const BenchSettings& settings, const std::string& name, size_t bytes, uint32_t baud,
                      const std::string& unitOptions, PtyRun& run, std::string& reason) {
  const std::string dir = settings.workspace->NewDirectory(name);
  if (dir.empty() || !MakeTestFiles(dir, bytes, reason)) {
    // NewDirectory reports failure by an empty string alone, whereas MakeTestFiles sets its own
    // reason, which is kept here.
    if (reason.empty()) reason = "cannot make a directory for " + name;
    return false;
  }
  ZelsimServer zelsim(settings.paths, dir);
  if (!zelsim.Start(baud, unitOptions, reason)) return false;
  if (!RunZeltestCli(settings.paths, {zelsim.SlavePath()}, dir, kRunTimeoutSeconds, run.cli, reason)) return false;
  if (!zelsim.Stop(run.line, reason)) return false;
  // A pass reported by the CLI is not enough: the .$$$ copies must also match their originals byte
  // for byte. SameContents is false for a missing file, so a copy that was not written fails here
  // too.
  if (run.cli.passedRuns != 1 || !SameContents(dir + "/TEST.TXT", dir + "/TEST.TXT.$$$") ||
      !SameContents(dir + "/TEST.BIN", dir + "/TEST.BIN.$$$")) {
    reason = name + ": the run did not pass with identical copies";
    return false;
  }
  return true;
}

}  // namespace

// Adds the card mounts at 1 s each, 31 clock waits of 100 ms, the FORMAT delay, 1 s after it and a
// 100 ms break. The default unit gives 5 + 3.1 + 2 + 1 + 0.1 = 11.2 s, the short one 3 + 3.1 + 0 +
// 1 + 0.1 = 7.2 s.
double SequenceWaitSeconds(int cardAfterMounts, double formatDelaySeconds) {
  return cardAfterMounts * 1.0 + 31 * 0.1 + formatDelaySeconds + 1.0 + 0.1;
}

// Compares each run's wall time with the least it could take, the fixed waits plus the time its
// bytes need on the line. Figures go into the table after the last repetition, so a failed run
// leaves no half-written section.
bool LineRateSection(const BenchSettings& settings, Table& table, std::string& reason) {
  const size_t bytes = settings.quick ? 4 * 1024 : 64 * 1024;
  const double waits = SequenceWaitSeconds(kDefaultCardAfterMounts, kDefaultFormatDelaySeconds);
  std::vector<double> walls, wires, floors, ratios, shares, peaks;
  LineBytes line;
  for (int i = 1; i <= settings.repeat; ++i) {
    Progress("1. line-rate run " + std::to_string(i) + " of " + std::to_string(settings.repeat) + " (" +
             SizeName(bytes) + " files at 19200 baud)");
    PtyRun run;
    if (!RunAgainstZelsim(settings, "line-rate", bytes, kBaud, kDefaultUnit, run, reason)) return false;
    // Overwritten by each repetition: the byte counts in the row label below are the last run's,
    // while the seconds beside them are a median.
    line = run.line;
    // Both directions are added up, which counts them as taking turns on the line. 192000 bytes in
    // total make 100 s of wire time, and with the default unit's 11.2 s of waits a floor of 111.2
    // s.
    const double wire = static_cast<double>(line.fromPc + line.toPc) / kLineBytesPerSecond;
    walls.push_back(run.cli.usage.wallSeconds);
    wires.push_back(wire);
    floors.push_back(waits + wire);
    // The ratio is taken within each run, against that run's own byte count, and the median comes
    // afterwards. It can therefore differ slightly from the median wall time over the median
    // floor.
    ratios.push_back(run.cli.usage.wallSeconds / (waits + wire));
    shares.push_back(run.cli.usage.cpuSeconds / run.cli.usage.wallSeconds);
    peaks.push_back(static_cast<double>(run.cli.usage.peakKiB));
  }
  table.Section("1. Line-rate run: zeltest-cli against zelsim --baud 19200 (1920 bytes/s each way)",
                SizeName(bytes) + " TEST.TXT and TEST.BIN, the default unit (card at the 5th mount, FORMAT 2 s); " +
                    RunsNote(settings.repeat));
  table.Row("wall time", Seconds(Median(walls)));
  table.Row("the sequence's fixed waits (5 x 1 s card, 31 x 100 ms clock, 2 s + 1 s format, 100 ms break)",
            Seconds(waits));
  table.Row("bytes on the wire / 1920 per s (" + std::to_string(line.fromPc) + " from the PC, " +
                std::to_string(line.toPc) + " to it, as zelsim counted)",
            Seconds(Median(wires)));
  table.Row("floor: waits + wire", Seconds(Median(floors)));
  table.Row("wall / floor", Fixed(Median(ratios), 4), "<= 1.02", MetIf(Median(ratios) <= 1.02));
  table.Row("zeltest-cli CPU / wall", Percent(Median(shares)), "< 1 %", MetIf(Median(shares) < 0.01));
  table.Row("zeltest-cli peak memory", MiBText(Median(peaks)));
  return true;
}

bool ScaleSection(const BenchSettings& settings, Table& table, std::string& reason) {
  std::vector<size_t> sizes{4 * 1024, 64 * 1024, 1024 * 1024, 16 * 1024 * 1024};
  if (settings.quick) sizes.pop_back();
  const double waits = SequenceWaitSeconds(kShortCardAfterMounts, 0);
  struct Figures {
    size_t bytes;
    double work;
    double peakKiB;
  };
  std::vector<Figures> figures;
  for (const size_t bytes : sizes) {
    std::vector<double> works, peaks;
    // The card holds both files and some room to spare.
    const std::string unit = std::string(kShortUnit) + ",card-size=" + std::to_string(std::max<size_t>(2 * bytes + 4096, 1024 * 1024));
    for (int i = 1; i <= settings.repeat; ++i) {
      Progress("2. unpaced run " + std::to_string(i) + " of " + std::to_string(settings.repeat) + " with " +
               SizeName(bytes) + " files");
      PtyRun run;
      if (!RunAgainstZelsim(settings, "scale", bytes, 0, unit, run, reason)) return false;
      works.push_back(run.cli.usage.wallSeconds - waits);
      peaks.push_back(static_cast<double>(run.cli.usage.peakKiB));
    }
    figures.push_back(Figures{bytes, Median(works), Median(peaks)});
  }
  table.Section("2. Scale: the same run unpaced over a pseudo-terminal",
                "work = wall time minus the sequence's fixed waits (" + Seconds(waits) +
                    ": card at the 3rd mount, FORMAT at once); both files of the size; " + RunsNote(settings.repeat));
  for (const Figures& f : figures) {
    table.Row(SizeName(f.bytes) + ": work, work per MiB, zeltest-cli peak memory",
              Seconds(f.work) + "   " + Fixed(f.work / (static_cast<double>(f.bytes) / kMiB), 3) + " s/MiB   " +
                  MiBText(f.peakKiB));
  }
  // Linear: each further MiB costs the same, whatever came before it.
  const auto marginal = [&](size_t from, size_t to) {
    return (figures[to].work - figures[from].work) /
           (static_cast<double>(figures[to].bytes - figures[from].bytes) / kMiB);
  };
  const size_t last = figures.size() - 1;
  table.Row("work per further MiB, " + SizeName(figures[1].bytes) + " to " + SizeName(figures[2].bytes),
            Fixed(marginal(1, 2), 3) + " s/MiB");
  if (last == 3) {
    table.Row("work per further MiB, " + SizeName(figures[2].bytes) + " to " + SizeName(figures[3].bytes),
              Fixed(marginal(2, 3), 3) + " s/MiB");
    const double linearity = marginal(2, 3) / marginal(1, 2);
    table.Row("linearity: the later per-MiB over the earlier", Fixed(linearity, 3), "0.8 to 1.2",
              MetIf(linearity >= 0.8 && linearity <= 1.2));
  }
  // The peak memory does not grow with the files: 1 MiB's (and 16 MiB's,
  // where it was run) over 4 KiB's.
  for (size_t at = 2; at <= last; ++at) {
    const double growth = figures[at].peakKiB / figures[0].peakKiB;
    table.Row("memory: peak at " + SizeName(figures[at].bytes) + " over peak at " + SizeName(figures[0].bytes),
              Fixed(growth, 3), "<= 1.1", MetIf(growth <= 1.1));
  }
  return true;
}

namespace {

// Entries with the same index in the two lists come from the same run.
struct Pair {
  std::vector<double> walls, cpus;
};

// `one` and `four` each run once per repetition, in turn.
bool MeasurePair(const BenchSettings& settings, const std::string& what,
                 const std::function<bool(int units, CliRun& run, std::string& reason)>& runUnits, Pair& one,
                 Pair& four, std::string& reason) {
  for (int i = 1; i <= settings.repeat; ++i) {
    for (const int units : {1, 4}) {
      Progress("4. " + what + ", " + std::to_string(units) + (units == 1 ? " unit" : " units") + ", run " +
               std::to_string(i) + " of " + std::to_string(settings.repeat));
      CliRun run;
      if (!runUnits(units, run, reason)) return false;
      // RunZeltestCli can return true although a unit failed, so the passes are counted against
      // the units asked for. A failed unit would otherwise put a shortened time into the medians.
      if (run.passedRuns != units) {
        reason = what + ": " + std::to_string(run.passedRuns) + " of " + std::to_string(units) + " runs passed";
        return false;
      }
      Pair& pair = units == 1 ? one : four;
      pair.walls.push_back(run.usage.wallSeconds);
      pair.cpus.push_back(run.usage.cpuSeconds);
    }
  }
  return true;
}

// Shares are of one core, so several busy threads could push one above 100 %. The goals allow four
// units 5 % more wall time and 10 % more CPU than four times one unit: 0.10 s against 0.42 s is a
// ratio of 4.2 and meets 4.4.
void PairRows(Table& table, const Pair& one, const Pair& four) {
  const double wall1 = Median(one.walls), wall4 = Median(four.walls);
  const double cpu1 = Median(one.cpus), cpu4 = Median(four.cpus);
  table.Row("one unit: wall, CPU (share of a core)",
            Seconds(wall1) + "   " + Seconds(cpu1) + " (" + Percent(cpu1 / wall1) + ")");
  table.Row("four units: wall, CPU (share of a core)",
            Seconds(wall4) + "   " + Seconds(cpu4) + " (" + Percent(cpu4 / wall4) + ")");
  table.Row("wall, four over one", Fixed(wall4 / wall1, 3), "<= 1.05", MetIf(wall4 / wall1 <= 1.05));
  table.Row("CPU, four over one", Fixed(cpu4 / cpu1, 2), "<= 4.4", MetIf(cpu4 / cpu1 <= 4.4));
}

}  // namespace

// Measures one unit against four in two ways. Each lambda sets up and makes one run for a given
// number of units, and MeasurePair repeats it and checks the passes. Both use 4 KiB files.
bool SeveralUnitsSection(const BenchSettings& settings, Table& table, std::string& reason) {
  const size_t bytes = 4 * 1024;
  Pair portOne, portFour;
  const auto portRun = [&](int units, CliRun& run, std::string& why) {
    const std::string dir = settings.workspace->NewDirectory("units-" + std::to_string(units));
    if (dir.empty() || !MakeTestFiles(dir, bytes, why)) return false;
    // Keeps the servers alive until the lambda returns; the CLI talks to them for the whole of its
    // run.
    std::vector<std::unique_ptr<ZelsimServer>> servers;
    std::vector<std::string> arguments;
    // Four units get working directories of their own below runs, so that their copies do not
    // overwrite each other. A single unit works in `dir` itself.
    if (units > 1) arguments = {"--workdir-per-port", dir + "/runs"};
    for (int u = 0; u < units; ++u) {
      const std::string logs = settings.workspace->NewDirectory("units-" + std::to_string(units) + "-zelsim-" +
                                                                std::to_string(u + 1));
      servers.push_back(std::make_unique<ZelsimServer>(settings.paths, logs));
      if (!servers.back()->Start(kBaud, kDefaultUnit, why)) return false;
      arguments.push_back(servers.back()->SlavePath());
    }
    if (!RunZeltestCli(settings.paths, arguments, dir, kRunTimeoutSeconds, run, why)) return false;
    // The byte counts are not needed here, but Stop still has to succeed for the run to count.
    LineBytes ignored;
    for (auto& server : servers) {
      if (!server->Stop(ignored, why)) return false;
    }
    return true;
  };
  if (!MeasurePair(settings, "port mode", portRun, portOne, portFour, reason)) return false;

  Pair clockedOne, clockedFour;
  const auto clockedRun = [&](int units, CliRun& run, std::string& why) {
    const std::string dir = settings.workspace->NewDirectory("zel7t-units-" + std::to_string(units));
    if (dir.empty() || !MakeTestFiles(dir, bytes, why)) return false;
    std::vector<std::string> arguments{"--zel7t"};
    if (units > 1) arguments.insert(arguments.end(), {"--workdir-per-port", dir + "/runs"});
    // One "sim" per unit stands where a port path would be, so this mode starts no zelsim and has
    // none to stop.
    for (int u = 0; u < units; ++u) arguments.push_back("sim");
    return RunZeltestCli(settings.paths, arguments, dir, kRunTimeoutSeconds, run, why);
  };
  if (!MeasurePair(settings, "ZEL7T", clockedRun, clockedOne, clockedFour, reason)) return false;

  table.Section("4. Several units at once: zeltest-cli --workdir-per-port DIR with four ports, against one",
                SizeName(bytes) + " files, the default unit; " + RunsNote(settings.repeat) + " each");
  table.Row("port mode, four zelsim --baud 19200 over pseudo-terminals:", "");
  PairRows(table, portOne, portFour);
  table.Row("ZEL7T, four built-in simulated units (--zel7t sim sim sim sim):", "");
  PairRows(table, clockedOne, clockedFour);
  return true;
}

}  // namespace zel::bench
