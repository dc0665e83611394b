// Section 7: what long soaks and big racks cost. The trace every run keeps
// in memory, against the same run without it and with a trace written as
// it goes; hundreds and a thousand built-in simulated units in one
// zeltest-cli against one; a soak loop's JUnit report against the same
// loop without one.
#include <algorithm>
#include <map>
#include <memory>

#include "bench_settings.h"

namespace zel::bench {
namespace {

constexpr int kRunTimeoutSeconds = 3600;
constexpr double kMiB = 1024.0 * 1024.0;
// Files of the size of the samples a new station runs on.
constexpr size_t kSampleBytes = 1300;

std::string Seconds(double seconds) { return Fixed(seconds, seconds < 10 ? 3 : 2) + " s"; }
std::string MiBText(double kib) { return Fixed(kib / 1024, 1) + " MiB"; }
std::string RunsNote(int runs) { return runs == 1 ? "one run" : "median of " + std::to_string(runs) + " runs"; }

// One unpaced zeltest-cli run against zelsim with files of `bytes`, with
// `arguments` before the port and `environment` for it.
bool UnpacedRun(const BenchSettings& settings, size_t bytes, const std::vector<std::string>& arguments,
                const std::vector<std::string>& environment, CliRun& run, std::string& reason) {
  const std::string dir = settings.workspace->NewDirectory("kept-trace");
  if (dir.empty() || !MakeTestFiles(dir, bytes, reason)) {
    if (reason.empty()) reason = "cannot make a directory for the kept trace's runs";
    return false;
  }
  ZelsimServer zelsim(settings.paths, dir);
  const std::string unit = "card=after:3,format-delay=0,card-size=" + std::to_string(2 * bytes + 4096);
  if (!zelsim.Start(0, unit, reason)) return false;
  std::vector<std::string> all = arguments;
  all.push_back(zelsim.SlavePath());
  if (!RunZeltestCli(settings.paths, all, dir, kRunTimeoutSeconds, run, reason, environment)) return false;
  LineBytes ignored;
  if (!zelsim.Stop(ignored, reason)) return false;
  if (run.passedRuns != 1) {
    reason = "the kept trace's run did not pass";
    return false;
  }
  return true;
}

void KeptTraceRows(const BenchSettings& settings, Table& table, const std::map<std::string, std::vector<double>>& cpu,
                   size_t bytes) {
  const double mib = 2.0 * static_cast<double>(bytes) / kMiB;  // both files
  const double kept = Median(cpu.at("kept"));
  const double none = Median(cpu.at("none"));
  const double traced = Median(cpu.at("traced"));
  table.Section("7. Long soaks and big racks",
                "the kept trace: an unpaced run against zelsim with " + SizeName(bytes) +
                    " files, CPU of zeltest-cli per MiB of the two files; " + RunsNote(settings.repeat) + " each, in turn");
  table.Row("without a kept trace (ZELTEST_TRACE_BUDGET=0)", Seconds(none) + "   " + Fixed(none / mib, 4) + " s/MiB");
  table.Row("with the kept trace (as every run)", Seconds(kept) + "   " + Fixed(kept / mib, 4) + " s/MiB");
  table.Row("with --trace=/dev/null (written as it goes, and kept)",
            Seconds(traced) + "   " + Fixed(traced / mib, 4) + " s/MiB");
  table.Row("kept over without", Fixed(kept / none, 3), "<= 1.05", MetIf(kept / none <= 1.05));
  table.Row("kept over --trace=/dev/null", Fixed(kept / traced, 3), "< 0.5", MetIf(kept / traced < 0.5));
}

struct RackRun {
  std::vector<double> walls, cpus, peaks;
};

void RackRows(Table& table, int units, const RackRun& rack, const RackRun& one) {
  const double wall = Median(rack.walls), cpu = Median(rack.cpus), peak = Median(rack.peaks);
  const double perUnit = (peak - Median(one.peaks)) / (units - 1);
  const double cores = cpu / wall;
  const std::string name = std::to_string(units) + " units";
  table.Row(name + ": wall, CPU, peak memory",
            Seconds(wall) + "   " + Seconds(cpu) + "   " + MiBText(peak));
  table.Row(name + ": wall over one unit's", Fixed(wall / Median(one.walls), 3), "<= 1.05",
            MetIf(wall / Median(one.walls) <= 1.05));
  if (units >= 1024) {
    table.Row(name + ": cores (CPU / wall)", Fixed(cores, 3), "<= 1", MetIf(cores <= 1));
  } else {
    table.Row(name + ": cores (CPU / wall)", Fixed(cores, 3));
  }
  const double goalMiB = units >= 1024 ? 96 : 24;
  table.Row(name + ": peak memory", MiBText(peak), "<= " + Fixed(goalMiB, 0) + " MiB", MetIf(peak / 1024 <= goalMiB));
  table.Row(name + ": memory per unit beyond the first", Fixed(perUnit, 1) + " KiB", "<= 48 KiB",
            MetIf(perUnit <= 48));
}

}  // namespace

bool LongRunsSection(const BenchSettings& settings, Table& table, std::string& reason) {
  // The kept trace's cost, the three ways in turn.
  const size_t traceBytes = settings.quick ? 1024 * 1024 : 4 * 1024 * 1024;
  std::map<std::string, std::vector<double>> cpu;
  const std::vector<std::pair<std::string, std::pair<std::vector<std::string>, std::vector<std::string>>>> modes = {
      {"none", {{}, {"ZELTEST_TRACE_BUDGET=0"}}},
      {"kept", {{}, {}}},
      {"traced", {{"--trace=/dev/null"}, {}}},
  };
  for (int i = 1; i <= settings.repeat; ++i) {
    for (const auto& [mode, setting] : modes) {
      Progress("7. the kept trace, " + mode + ", run " + std::to_string(i) + " of " + std::to_string(settings.repeat));
      CliRun run;
      if (!UnpacedRun(settings, traceBytes, setting.first, setting.second, run, reason)) return false;
      cpu[mode].push_back(run.usage.cpuSeconds);
    }
  }
  KeptTraceRows(settings, table, cpu, traceBytes);

  // Racks of built-in simulated units, paced as a real line.
  std::vector<int> racks{1, 256, 1024};
  std::map<int, RackRun> rack;
  for (int i = 1; i <= settings.repeat; ++i) {
    for (const int units : racks) {
      Progress("7. " + std::to_string(units) + " simulated units at once, run " + std::to_string(i) + " of " +
               std::to_string(settings.repeat));
      const std::string dir = settings.workspace->NewDirectory("rack-" + std::to_string(units));
      if (dir.empty() || !MakeTestFiles(dir, kSampleBytes, reason)) return false;
      std::vector<std::string> arguments;
      if (units > 1) arguments = {"--workdir-per-port", dir + "/runs"};
      for (int u = 0; u < units; ++u) arguments.push_back("sim");
      CliRun run;
      // A store of its own, new: one unit and a rack meet the same store,
      // not one that has grown (SQLite's page cache, shared by all, fills
      // as the file grows).
      if (!RunZeltestCli(settings.paths, arguments, dir, kRunTimeoutSeconds, run, reason,
                         {"XDG_DATA_HOME=" + dir + "/data"})) {
        return false;
      }
      if (run.passedRuns != units) {
        reason = std::to_string(run.passedRuns) + " of " + std::to_string(units) + " simulated units passed";
        return false;
      }
      rack[units].walls.push_back(run.usage.wallSeconds);
      rack[units].cpus.push_back(run.usage.cpuSeconds);
      rack[units].peaks.push_back(static_cast<double>(run.usage.peakKiB));
    }
  }
  table.Row("racks: zeltest-cli --workdir-per-port DIR sim sim ... (the built-in unit at 19200 baud, " +
                SizeName(kSampleBytes) + " files, a new store each; " + RunsNote(settings.repeat) + " each, in turn):",
            "");
  table.Row("one unit: wall, CPU, peak memory", Seconds(Median(rack[1].walls)) + "   " +
                                                     Seconds(Median(rack[1].cpus)) + "   " +
                                                     MiBText(Median(rack[1].peaks)));
  for (const int units : {256, 1024}) RackRows(table, units, rack[units], rack[1]);

  // A soak loop of runs that fail at once (hundreds a second), with and
  // without its JUnit report; a short one shows the memory flat. No store:
  // its own page cache (SQLite's, up to 2 MB) fills over the first
  // thousands of runs, whatever the JUnit report does.
  const int iterations = settings.quick ? 300 : 1000;
  const int shortLoop = iterations / 10;
  std::map<std::string, std::vector<double>> walls, peaks;
  for (int i = 1; i <= settings.repeat; ++i) {
    for (const auto& [mode, count] : std::vector<std::pair<std::string, int>>{
             {"plain", iterations}, {"junit", iterations}, {"junit-short", shortLoop}}) {
      Progress("7. a soak loop of " + std::to_string(count) + (mode == "plain" ? "" : " with --junit") + ", run " +
               std::to_string(i) + " of " + std::to_string(settings.repeat));
      const std::string dir = settings.workspace->NewDirectory("soak-" + mode);
      if (dir.empty() || !MakeTestFiles(dir, kSampleBytes, reason)) return false;
      std::vector<std::string> arguments{"--store", "none", "--repeat", std::to_string(count)};
      if (mode != "plain") arguments.insert(arguments.end(), {"--junit", dir + "/runs.xml"});
      arguments.push_back("sim:error=VERSION:1");
      CliRun run;
      // Every iteration fails: exit status 1.
      if (!RunZeltestCli(settings.paths, arguments, dir, kRunTimeoutSeconds, run, reason, {}, 1)) return false;
      walls[mode].push_back(run.usage.wallSeconds);
      peaks[mode].push_back(static_cast<double>(run.usage.peakKiB));
    }
  }
  const double plain = Median(walls["plain"]), junit = Median(walls["junit"]);
  table.Row("a soak loop of " + std::to_string(iterations) +
                " iterations that fail at once (sim:error=VERSION:1, --store none), with and without --junit:",
            "");
  table.Row("without --junit, with --junit: wall", Seconds(plain) + "   " + Seconds(junit));
  table.Row("wall, with over without", Fixed(junit / plain, 3), "<= 1.10", MetIf(junit / plain <= 1.10));
  const double flat = Median(peaks["junit"]) / Median(peaks["junit-short"]);
  table.Row("with --junit: peak memory at " + std::to_string(iterations) + " iterations over " +
                std::to_string(shortLoop),
            MiBText(Median(peaks["junit"])) + " / " + MiBText(Median(peaks["junit-short"])) + " = " + Fixed(flat, 3),
            "<= 1.05 (flat)", MetIf(flat <= 1.05));
  const double overPlain = Median(peaks["junit"]) / Median(peaks["plain"]);
  table.Row("peak memory, with --junit over without", Fixed(overPlain, 3), "<= 1.05", MetIf(overPlain <= 1.05));
  return true;
}

}  // namespace zel::bench
