// Section 5: units on a network device server. zeltest-cli reaches zelsim,
// paced like a 19200 baud line, through ser2net on loopback (rfc2217://),
// next to the same unit reached directly on its pseudo-terminal; then eight
// units through one ser2net against one.
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "bench_settings.h"
#include "support/loopback_port.h"

namespace zel::bench {
namespace {

// An absolute path, because RemotePortsSection tests this very file with access() before the child
// process is started from it.
constexpr const char* kSer2net = "/usr/sbin/ser2net";
constexpr uint32_t kBaud = 19200;
constexpr const char* kUnit = "card=after:5,format-delay=2000";
constexpr int kRunTimeoutSeconds = 3600;
// Bounds two waits: for every port to listen after the start, and for ser2net to end after
// SIGTERM.
constexpr int kListenMs = 5000;
constexpr int kManyUnits = 8;

// The README's configuration passes each byte from the unit on at once;
// ser2net's default waits a little after each one first.
constexpr const char* kReadmeOptions = "  options:\n    chardelay: false\n";

using testing::UnusedLoopbackPort;

// Whether something listens on 127.0.0.1:port, from the kernel's table: a
// trial connection would make ser2net open the device and start a session.
bool ListeningOnLoopback(uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  char local[32];
  std::snprintf(local, sizeof local, "0100007F:%04X 00000000:0000 0A", port);
  for (std::string line; std::getline(table, line);) {
    if (line.find(local) != std::string::npos) return true;
  }
  return false;
}

// ser2net serving pseudo-terminals on rfc2217://127.0.0.1:PORT, one
// connection each.
class Ser2net {
 public:
  explicit Ser2net(std::string logDirectory) : logs_(std::move(logDirectory)) {}
  ~Ser2net() { Stop(); }

  bool Start(const std::vector<std::string>& slaves, const std::string& options, std::string& reason) {
    const std::string config = logs_ + "/ser2net.yaml";
    std::ofstream out(config);
    out << "%YAML 1.1\n---\n";
    for (size_t i = 0; i < slaves.size(); ++i) {
      // Kept in the order of the slaves, so that entry i of Names() leads to slaves[i].
      ports_.push_back(UnusedLoopbackPort());
      // The YAML anchor must differ for each connection, hence unit1, unit2 and so on.
      out << "connection: &unit" << i + 1 << "\n"
          << "  accepter: telnet(rfc2217),tcp,127.0.0.1," << ports_.back() << "\n"
          << "  connector: serialdev," << slaves[i] << ",19200n81,local\n"
          << options;
    }
    // Closed before the start, so that the buffered text is in the file by the time ser2net reads
    // it.
    out.close();
    // -n: in the foreground; -u: no UUCP lock files.
    if (!process_.Start({kSer2net, "-n", "-u", "-c", config}, logs_, logs_ + "/ser2net.out", logs_ + "/ser2net.err",
                        reason)) {
      return false;
    }
    // Counts the sleeps only: at most 500 rounds of 10 ms, with the time for reading the kernel's
    // table on top.
    for (int waited = 0; waited < kListenMs; waited += 10) {
      bool all = true;
      // The && stops looking at the first port that is not up yet; the next round starts again
      // from the first one.
      for (const uint16_t port : ports_) all = all && ListeningOnLoopback(port);
      if (all) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // What ser2net wrote on standard error goes into the reason, since a rejected configuration
    // would otherwise look like a plain timeout.
    reason = "ser2net does not listen: " + ReadWholeFile(logs_ + "/ser2net.err");
    return false;
  }

  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const uint16_t port : ports_) names.push_back("rfc2217://127.0.0.1:" + std::to_string(port));
    return names;
  }

  void Stop() {
    // Makes a second call harmless: RunUnits stops ser2net itself, and the destructor calls this
    // again. On the direct route no process was ever started.
    if (!process_.Running()) return;
    process_.Signal(SIGTERM);
    ChildUsage usage;
    std::string ignored;
    // SIGKILL is the last resort, sent only when the wait after SIGTERM did not succeed.
    if (!process_.Wait(kListenMs, usage, ignored)) process_.Signal(SIGKILL);
  }

 private:
  std::string logs_;
  ChildProcess process_;
  std::vector<uint16_t> ports_;
};

// The numeric value becomes part of the run's directory name, and RemoteDefaultChardelay differs
// from Remote only in leaving kReadmeOptions out of the configuration.
enum class Route { Direct, Remote, RemoteDefaultChardelay };

// One run of zeltest-cli against `units` paced zelsims, directly or through
// one ser2net.
bool RunUnits(const BenchSettings& settings, const std::string& name, int units, Route route, size_t bytes,
              CliRun& run, std::string& reason) {
  const std::string dir = settings.workspace->NewDirectory(name);
  if (dir.empty() || !MakeTestFiles(dir, bytes, reason)) {
    // A failed NewDirectory shows only as an empty path, so the reason is supplied here; one set
    // by MakeTestFiles is kept.
    if (reason.empty()) reason = "cannot make a directory for " + name;
    return false;
  }
  // Declared before ser2net and so destroyed after it: on an early return ser2net lets go of the
  // pseudo-terminals before the simulators behind them are destroyed.
  std::vector<std::unique_ptr<ZelsimServer>> zelsims;
  std::vector<std::string> slaves;
  for (int u = 0; u < units; ++u) {
    const std::string logs = settings.workspace->NewDirectory(name + "-zelsim-" + std::to_string(u + 1));
    zelsims.push_back(std::make_unique<ZelsimServer>(settings.paths, logs));
    // Each simulator has to be started before its SlavePath is taken, and both routes need all the
    // paths before zeltest-cli starts.
    if (!zelsims.back()->Start(kBaud, kUnit, reason)) return false;
    slaves.push_back(zelsims.back()->SlavePath());
  }
  Ser2net ser2net(dir);
  std::vector<std::string> arguments;
  // Several units in one zeltest-cli call get a working directory each under runs; a single unit
  // needs no such option.
  if (units > 1) arguments = {"--workdir-per-port", dir + "/runs"};
  if (route == Route::Direct) {
    arguments.insert(arguments.end(), slaves.begin(), slaves.end());
  } else {
    if (!ser2net.Start(slaves, route == Route::Remote ? kReadmeOptions : "", reason)) return false;
    const std::vector<std::string> names = ser2net.Names();
    arguments.insert(arguments.end(), names.begin(), names.end());
  }
  if (!RunZeltestCli(settings.paths, arguments, dir, kRunTimeoutSeconds, run, reason)) return false;
  LineBytes ignored;
  for (auto& zelsim : zelsims) {
    // A simulator that does not stop properly fails the run too, even though zeltest-cli has
    // already finished.
    if (!zelsim->Stop(ignored, reason)) return false;
  }
  ser2net.Stop();
  // A run counts only if every unit passed, so the time of a run that broke off early never enters
  // a median. Eight remote units with one failure give "remote-8-1: 7 of 8 runs passed".
  if (run.passedRuns != units) {
    reason = name + ": " + std::to_string(run.passedRuns) + " of " + std::to_string(units) + " runs passed";
    return false;
  }
  return true;
}

// Keeps short times readable to the millisecond: 9.5 becomes "9.500 s" and 12.5 becomes "12.50 s".
std::string Seconds(double seconds) { return Fixed(seconds, seconds < 10 ? 3 : 2) + " s"; }

}  // namespace

bool RemotePortsSection(const BenchSettings& settings, Table& table, std::string& reason) {
  const std::string title = "5. Remote ports: zeltest-cli through ser2net on loopback, against zelsim --baud 19200";
  if (::access(kSer2net, X_OK) != 0) {
    table.Section(title, std::string(kSer2net) + " is not installed (Debian package ser2net): not measured");
    // A missing ser2net is no failure: the section says why it has no figures, and the caller can
    // go on.
    return true;
  }
  const size_t bytes = 4 * 1024;
  // The order of the entries matters, because the medians below pick them by index.
  struct Series {
    const char* what;
    int units;
    Route route;
    std::vector<double> walls, cpus;
  } series[] = {
      {"direct", 1, Route::Direct, {}, {}},
      {"remote", 1, Route::Remote, {}, {}},
      {"remote, default chardelay", 1, Route::RemoteDefaultChardelay, {}, {}},
      {"eight remote", kManyUnits, Route::Remote, {}, {}},
  };
  // In turn, so that a change in the machine's load touches every series alike.
  for (int i = 1; i <= settings.repeat; ++i) {
    for (Series& s : series) {
      Progress("5. " + std::string(s.what) + ", run " + std::to_string(i) + " of " + std::to_string(settings.repeat));
      CliRun run;
      if (!RunUnits(settings, "remote-" + std::to_string(s.units) + "-" + std::to_string(static_cast<int>(s.route)),
                    s.units, s.route, bytes, run, reason)) {
        // One failed run ends the section before anything is added to the table, so no median is
        // made from fewer repetitions than the note claims.
        return false;
      }
      s.walls.push_back(run.usage.wallSeconds);
      s.cpus.push_back(run.usage.cpuSeconds);
    }
  }
  const double direct = Median(series[0].walls);
  const double remote = Median(series[1].walls);
  const double chardelay = Median(series[2].walls);
  const double eight = Median(series[3].walls);
  table.Section(title, SizeName(bytes) + " files, the default unit; ser2net configured as in the README (chardelay "
                                         "off); " +
                           (settings.repeat == 1 ? std::string("one run") :
                                                   "median of " + std::to_string(settings.repeat) + " runs") +
                           " each");
  table.Row("direct, on the pseudo-terminal: wall", Seconds(direct));
  table.Row("remote, rfc2217:// through ser2net: wall", Seconds(remote));
  // The verdict uses the unrounded ratio: 10.15 s over 10 s is 1.0150 and meets the goal, while
  // 1.02004 would print as 1.0200 and still miss it.
  table.Row("remote over direct (wall)", Fixed(remote / direct, 4), "<= 1.02", MetIf(remote / direct <= 1.02));
  // Shown for comparison only, so it has no goal and cannot count as missed.
  table.Row("remote with ser2net's default chardelay: wall, over direct",
            Seconds(chardelay) + "   " + Fixed(chardelay / direct, 4));
  table.Row("eight remote units through one ser2net: wall", Seconds(eight));
  // Measured against one remote unit, not the direct one, so the ratio shows the cost of sharing
  // ser2net and zeltest-cli among eight units.
  table.Row("eight over one (wall)", Fixed(eight / remote, 4), "<= 1.05", MetIf(eight / remote <= 1.05));
  table.Row("zeltest-cli CPU: direct, remote, eight remote",
            Seconds(Median(series[0].cpus)) + "   " + Seconds(Median(series[1].cpus)) + "   " +
                Seconds(Median(series[3].cpus)));
  return true;
}

}  // namespace zel::bench
