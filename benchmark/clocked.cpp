// Section 3: the clocked transport of the ZEL7T through the real Linux
// serial code (platform::PosixSerialPortOpener on a pseudo-terminal), its
// modem lines answered by a simulated far end
// (tests/support/modem_far_end.h): bytes per second, line operations and
// processor time per byte, the wait for DSR when the unit is slow or
// silent, and whole ZEL7T runs.
#include <sys/resource.h>

#include <algorithm>

#include "bench_settings.h"
#include "comm/comm.h"
#include "support/modem_far_end.h"
#include "support/pseudo_terminal.h"
#include "support/recording_beeper.h"
#include "platform/clock.h"
#include "platform/posix_serial_device.h"
#include "sim/sim_unit.h"

namespace zel::bench {
namespace {

using testing::ModemFarEnd;
using testing::ModemLineCalls;
using testing::PseudoTerminal;

// Processor time, user and system, of `who`: RUSAGE_THREAD or RUSAGE_SELF.
double CpuSeconds(int who) {
  rusage used{};
  ::getrusage(who, &used);
  return static_cast<double>(used.ru_utime.tv_sec + used.ru_stime.tv_sec) +
         static_cast<double>(used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1e6;
}
double ThreadCpuSeconds() { return CpuSeconds(RUSAGE_THREAD); }
double ProcessCpuSeconds() { return CpuSeconds(RUSAGE_SELF); }

std::string Percent(double share) { return Fixed(share * 100, 2) + " %"; }

// Opens the pseudo-terminal's slave with the Linux serial code, whatever the name.
class SlaveOpener final : public platform::SerialPortOpener {
 public:
  explicit SlaveOpener(std::string path) : path_(std::move(path)) {}
  std::unique_ptr<platform::SerialDevice> Open(const std::string& /*name*/, std::string& reason) override {
    return posix_.Open(path_, reason);
  }

 private:
  std::string path_;
  platform::PosixSerialPortOpener posix_;
};

class QuietWindow final : public comm::RunnerWindow {
 public:
  void SetStatusCaption(const std::string& /*text*/) override {}
  void SetVersionCaption(const std::string& /*text*/) override {}
  void ResetAfterRun(const model::RunReport& /*report*/) override {}
};

// A far end that takes every byte the PC clocks out.
class ByteSink final : public sim::SimPeer {
 public:
  void OnByte(uint8_t byte, sim::SimLine& /*line*/) override { bytes.push_back(byte); }
  std::vector<uint8_t> bytes;
};

sim::RealTime realTime;

// TComm on the real clock and the real serial code, its port's modem lines
// wired to `peer` on a simulated line.
struct ClockedPort {
  ClockedPort(std::shared_ptr<sim::SimPeer> peer, sim::LineCosts costs, comm::RunChoice choice = {})
      : line(std::make_shared<sim::SimLine>(realTime, std::move(peer), costs)),
        farEnd(line),
        opener(pty.Path()),
        comm(comm::CommServices{opener, clock, beeper, uiThread, window}, std::move(choice)) {}

  // Opens the port as a ZEL7T run does and raises RTS for an exchange.
  bool Open(std::string& reason) {
    farEnd.ClaimNextPort();
    comm.ClockedMode = true;
    if (pty.Path().empty() || !comm.OpenPort("bench") || !farEnd.HasPort()) {
      reason = "the serial code did not open the pseudo-terminal " + pty.Path();
      return false;
    }
    comm.RtsOn();
    return true;
  }

  PseudoTerminal pty;
  std::shared_ptr<sim::SimLine> line;
  ModemFarEnd farEnd;
  SlaveOpener opener;
  platform::SystemClock clock;
  testing::RecordingBeeper beeper;  // one beep a run, kept and never read
  platform::InlineUiThread uiThread;
  QuietWindow window;
  comm::TComm comm;
};

uint8_t PatternByte(int i) { return static_cast<uint8_t>(i * 37 + (i >> 8)); }

struct Transfer {
  double wall = 0;
  double cpu = 0;
  ModemLineCalls calls;
};

// `count` bytes out, DSR up at once (the sink always listens).
bool ClockOut(int count, Transfer& result, std::string& reason) {
  auto sink = std::make_shared<ByteSink>();
  ClockedPort port(sink, sim::LineCosts{0, 0});
  if (!port.Open(reason)) return false;
  port.farEnd.ResetCalls();
  const double wallStart = MonotonicSeconds();
  const double cpuStart = ThreadCpuSeconds();
  for (int i = 0; i < count; ++i) {
    if (!port.comm.ClockOutByte(PatternByte(i))) {
      reason = "ClockOutByte failed at byte " + std::to_string(i);
      return false;
    }
  }
  result.cpu = ThreadCpuSeconds() - cpuStart;
  result.wall = MonotonicSeconds() - wallStart;
  result.calls = port.farEnd.Calls();
  for (int i = 0; i < count; ++i) {
    if (sink->bytes.size() != static_cast<size_t>(count) || sink->bytes[static_cast<size_t>(i)] != PatternByte(i)) {
      reason = "the far end did not receive the bytes clocked out";
      return false;
    }
  }
  return true;
}

// `count` bytes in, all queued and due at once.
bool ClockIn(int count, Transfer& result, std::string& reason) {
  ClockedPort port(std::make_shared<ByteSink>(), sim::LineCosts{0, 0});
  if (!port.Open(reason)) return false;
  std::vector<uint8_t> bytes(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) bytes[static_cast<size_t>(i)] = PatternByte(i);
  port.line->Send(bytes.data(), bytes.size());
  port.farEnd.ResetCalls();
  const double wallStart = MonotonicSeconds();
  const double cpuStart = ThreadCpuSeconds();
  for (int i = 0; i < count; ++i) {
    uint8_t byte = 0;
    if (!port.comm.ClockInByte(byte) || byte != PatternByte(i)) {
      reason = "ClockInByte failed or read a wrong byte at byte " + std::to_string(i);
      return false;
    }
  }
  result.cpu = ThreadCpuSeconds() - cpuStart;
  result.wall = MonotonicSeconds() - wallStart;
  result.calls = port.farEnd.Calls();
  return true;
}

// One ClockOutByte against a unit that never raises DSR: the whole limit.
bool SilentUnit(Transfer& result, std::string& reason) {
  ClockedPort port(std::make_shared<ByteSink>(), sim::LineCosts{0, 0});
  if (!port.Open(reason)) return false;
  port.line->dsrNever = true;
  port.farEnd.ResetCalls();
  const double wallStart = MonotonicSeconds();
  const double cpuStart = ThreadCpuSeconds();
  if (port.comm.ClockOutByte(0x55)) {
    reason = "ClockOutByte succeeded without DSR";
    return false;
  }
  result.cpu = ThreadCpuSeconds() - cpuStart;
  result.wall = MonotonicSeconds() - wallStart;
  result.calls = port.farEnd.Calls();
  return true;
}

struct DsrDelay {
  std::vector<double> lateMicros;  // from DSR rising to the first break of the byte
  double wall = 0;
  double cpu = 0;
};

// ClockInByte for a byte that becomes due `delayMicros` after the call, `times` times.
bool DsrRisingLate(uint64_t delayMicros, int times, DsrDelay& result, std::string& reason) {
  ClockedPort port(std::make_shared<ByteSink>(), sim::LineCosts{0, 0});
  if (!port.Open(reason)) return false;
  for (int i = 0; i < times; ++i) {
    port.farEnd.ResetCalls();
    const double wallStart = MonotonicSeconds();
    const double cpuStart = ThreadCpuSeconds();
    const uint8_t sent = PatternByte(i);
    const uint64_t due = realTime.NowMicros() + delayMicros;
    port.line->Send(&sent, 1, delayMicros);
    uint8_t byte = 0;
    if (!port.comm.ClockInByte(byte) || byte != sent) {
      reason = "ClockInByte failed for a byte due after " + std::to_string(delayMicros) + " us";
      return false;
    }
    result.cpu += ThreadCpuSeconds() - cpuStart;
    result.wall += MonotonicSeconds() - wallStart;
    const uint64_t seen = port.farEnd.FirstBreakMicros();
    result.lateMicros.push_back(seen > due ? static_cast<double>(seen - due) : 0.0);
  }
  return true;
}

// A whole ZEL7T run of TComm through the serial code, against the
// simulated unit behind the far end, paced as the built-in one: each byte
// the unit gives is due a character time at 19200 baud after the one
// before.
bool WholeRunThroughSerialCode(const BenchSettings& settings, double& wall, double& cpu, std::string& reason) {
  const std::string dir = settings.workspace->NewDirectory("zel7t-serial-code");
  if (dir.empty() || !MakeTestFiles(dir, 4 * 1024, reason)) return false;
  auto unit = std::make_shared<sim::SimUnit>();
  ClockedPort port(unit, sim::LineCosts{0, 521}, comm::RunChoice{"bench", true, dir});
  port.farEnd.ClaimNextPort();
  const double wallStart = MonotonicSeconds();
  const double cpuStart = ProcessCpuSeconds();
  // On this thread, as a run session runs it on its own.
  port.comm.RunTests();
  cpu = ProcessCpuSeconds() - cpuStart;
  wall = MonotonicSeconds() - wallStart;
  if (port.comm.Report().outcome != model::Outcome::Passed) {
    reason = "the ZEL7T run through the serial code did not pass: " + port.comm.Report().finalStatus;
    return false;
  }
  return true;
}

std::string PerByte(const Transfer& t, int count) {
  return Fixed(count / t.wall, 0) + " bytes/s   " + Fixed(static_cast<double>(t.calls.Total()) / count, 2) +
         " line ops/byte   " + Fixed(t.cpu / count * 1e6, 2) + " us CPU/byte";
}

}  // namespace

bool ClockedSection(const BenchSettings& settings, Table& table, std::string& reason) {
  const int bytes = settings.quick ? 5000 : 20000;
  std::vector<Transfer> outs, ins, silents;
  for (int i = 1; i <= settings.repeat; ++i) {
    Progress("3. clocked bytes through the serial code, " + std::to_string(i) + " of " +
             std::to_string(settings.repeat));
    Transfer out, in;
    if (!ClockOut(bytes, out, reason) || !ClockIn(bytes, in, reason)) return false;
    outs.push_back(out);
    ins.push_back(in);
  }
  const auto median = [](const std::vector<Transfer>& runs) {
    // The run with the median wall time, whole, so that its figures fit together.
    std::vector<Transfer> sorted = runs;
    std::sort(sorted.begin(), sorted.end(), [](const Transfer& a, const Transfer& b) { return a.wall < b.wall; });
    return sorted[sorted.size() / 2];
  };
  const Transfer out = median(outs);
  const Transfer in = median(ins);

  const int silentRuns = settings.quick ? 1 : std::min(settings.repeat, 2);
  for (int i = 1; i <= silentRuns; ++i) {
    Progress("3. a unit that keeps DSR low for the whole limit, " + std::to_string(i) + " of " +
             std::to_string(silentRuns));
    Transfer silent;
    if (!SilentUnit(silent, reason)) return false;
    silents.push_back(silent);
  }
  const Transfer silent = median(silents);

  struct Delay {
    uint64_t micros;
    int times;
    const char* name;
  } delays[] = {{0, 400, "at once"},     {20, 400, "after 20 us"}, {200, 200, "after 200 us"},
                {2000, 50, "after 2 ms"}, {20000, 20, "after 20 ms"}, {200000, 5, "after 200 ms"}};
  std::vector<std::pair<const Delay*, DsrDelay>> delayed;
  Progress("3. DSR rising late");
  for (const Delay& delay : delays) {
    DsrDelay result;
    if (!DsrRisingLate(delay.micros, settings.quick ? std::max(1, delay.times / 4) : delay.times, result, reason)) {
      return false;
    }
    delayed.emplace_back(&delay, result);
  }

  std::vector<double> cliWalls, cliShares, codeWalls, codeShares;
  for (int i = 1; i <= settings.repeat; ++i) {
    Progress("3. whole ZEL7T runs, " + std::to_string(i) + " of " + std::to_string(settings.repeat));
    const std::string dir = settings.workspace->NewDirectory("zel7t-cli");
    if (dir.empty() || !MakeTestFiles(dir, 4 * 1024, reason)) return false;
    CliRun run;
    if (!RunZeltestCli(settings.paths, {"--zel7t", "sim"}, dir, 600, run, reason)) return false;
    cliWalls.push_back(run.usage.wallSeconds);
    cliShares.push_back(run.usage.cpuSeconds / run.usage.wallSeconds);
    double wall = 0, cpu = 0;
    if (!WholeRunThroughSerialCode(settings, wall, cpu, reason)) return false;
    codeWalls.push_back(wall);
    codeShares.push_back(cpu / wall);
  }

  table.Section("3. Clocked transport (ZEL7T) through the Linux serial code",
                "PosixSerialPortOpener on a pseudo-terminal; TIOCMGET/TIOCMBIS/TIOCMBIC/TIOCSBRK/TIOCCBRK answered "
                "by a simulated far end (ld --wrap=ioctl) and counted");
  const double outOps = static_cast<double>(out.calls.Total()) / bytes;
  const double inOps = static_cast<double>(in.calls.Total()) / bytes;
  table.Row("ClockOutByte, DSR up at once (" + std::to_string(bytes) + " bytes)", PerByte(out, bytes));
  table.Row("  line ops per byte out", Fixed(outOps, 2), "<= 25", MetIf(outOps <= 25.0));
  table.Row("  of which modem status readings per byte",
            Fixed(static_cast<double>(out.calls.statusReads) / bytes, 2));
  table.Row("ClockInByte, DSR up at once (" + std::to_string(bytes) + " bytes)", PerByte(in, bytes));
  table.Row("  line ops per byte in", Fixed(inOps, 2), "<= 25", MetIf(inOps <= 25.0));
  const double silentShare = silent.cpu / silent.wall;
  // The limit is 5000 ticks of a millisecond counter, so up to a tick less in real time.
  table.Row("DSR never up: ClockOutByte gives up after", Fixed(silent.wall * 1000, 1) + " ms", "4999 to 5010 ms",
            MetIf(silent.wall >= 4.999 && silent.wall <= 5.010));
  table.Row("  CPU share of the wait", Percent(silentShare), "<= 3 %", MetIf(silentShare <= 0.03));
  table.Row("  DSR readings per second", Fixed(static_cast<double>(silent.calls.statusReads) / silent.wall, 0));
  for (const auto& [delay, result] : delayed) {
    const double late = Median(result.lateMicros);
    const double share = result.cpu / result.wall;
    // A short wait is mostly the byte's own clocking: its share says nothing.
    const bool longWait = delay->micros >= 2000;
    std::string goal;
    Verdict verdict = Verdict::None;
    if (delay->micros <= 20) {
      goal = "seen within 50 us";
      verdict = MetIf(late <= 50);
    } else if (delay->micros >= 20000) {
      goal = "<= 3 % CPU";
      verdict = MetIf(share <= 0.03);
    }
    table.Row(std::string("DSR up ") + delay->name + ": seen late by (median)" + (longWait ? ", CPU share" : ""),
              Fixed(late, 1) + " us" + (longWait ? "   " + Percent(share) : ""), goal, verdict);
  }
  table.Row("whole run, zeltest-cli --zel7t sim: wall, CPU share",
            Fixed(Median(cliWalls), 2) + " s   " + Percent(Median(cliShares)));
  table.Row("whole ZEL7T run through the serial code: wall, CPU share",
            Fixed(Median(codeWalls), 2) + " s   " + Percent(Median(codeShares)));
  return true;
}

}  // namespace zel::bench
