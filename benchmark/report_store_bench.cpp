// zelbench-report: the yield report over a store of 1 000 000 runs (90
// days, 8 stations of 4 sockets), from SQLite and from PostgreSQL on
// loopback: the summary's and the page's time and peak memory, and the
// fixtures table's time, each in a process of its own; the bench window's
// check of its ports on a station's file of 100 000 runs; and the page's
// drawing time in headless Chromium. Prints a table with each goal, met or
// MISSED. Not part of ctest.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "report.h"
#include "report/fixture_health.h"
#include "support/loopback_port.h"
#include "support/report_store.h"
#include "support/temp_dir.h"

namespace {

using zel::bench::Fixed;
using zel::bench::MetIf;
using zel::bench::Progress;

constexpr int64_t kDayMs = 86400000;

// The steady clock is not moved by changes to the system time, so the difference is true elapsed
// time.
double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Fills the store in chunks: runs spread evenly over `days`, a unit's
// retest now and then in another socket (mostly soon, a third of them up
// to two days later), a few runs without a serial, aborted runs, a soak
// loop a day; two operators a station, one until noon and one after. One
// socket, station 3's COM2 (of the only station, with one), fails good
// units: a fifth of its runs fail, and each such unit is tested again at
// once in the next socket, where it passes.
bool Fill(zel::testing::FixtureStore& store, int64_t runs, int64_t startMs, int days, std::string& reason,
          int stations = 8) {
  static const char* kStepNames[] = {"CheckVersion", "CheckCardInsertion", "CheckClock", "FormatCard",
                                     "TextWriteTest", "TextReadTest", "TextCompareTest", "BinaryWriteTest",
                                     "BinaryReadTest", "BinaryCompareTest"};
  static const char* kMessages[] = {"時計がずれています", "カードが挿入されていません", "フォーマットに失敗しました",
                                    "テキストファイルが一致しません", "バイナリ受信タイムアウト"};
  std::mt19937_64 random(42);
  const int64_t spacing = static_cast<int64_t>(days) * kDayMs / runs;
  std::vector<zel::testing::FixtureRun> chunk;
  int64_t serial = 0;
  const int badPlace = stations > 1 ? 2 * 4 + 1 : 1;
  std::optional<zel::testing::FixtureRun> failedAtBadSocket;
  for (int64_t i = 0; i < runs; ++i) {
    zel::testing::FixtureRun r;
    char id[64];
    std::snprintf(id, sizeof id, "%08llx-0000-4000-8000-%012llx", static_cast<unsigned long long>(i >> 20),
                  static_cast<unsigned long long>(i));
    r.runId = id;
    r.startedMs = startMs + i * spacing + static_cast<int64_t>(random() % static_cast<uint64_t>(spacing));
    const bool again = failedAtBadSocket.has_value();
    const int place = again ? badPlace + 1 : static_cast<int>(random() % (4 * stations));
    r.station = "station-" + std::to_string(stations > 1 ? place / 4 + 1 : 3);
    r.socket = place % 4 + 1;
    r.port = "COM" + std::to_string(r.socket);
    const int roll = again ? 999 : static_cast<int>(random() % 1000);
    const int64_t back = static_cast<int64_t>(random() % (roll < 20 ? 20000 : 3));
    const bool retest = roll < 60 && serial > back;
    if (again) {
      r.serial = failedAtBadSocket->serial;
      failedAtBadSocket.reset();
    } else if (roll >= 990) {
      r.serial.reset();
    } else {
      r.serial = "ZEL-" + std::to_string(retest ? serial - back : ++serial);
    }
    const bool afternoon = (r.startedMs % kDayMs) >= kDayMs / 2;
    r.operatorName = "operator-" + std::to_string(place / 4 * 2 + (afternoon ? 2 : 1));
    if (roll >= 980 && roll < 985) {
      r.outcome = "aborted";
    } else if (roll >= 985 && roll < 987) {
      r.outcome = "port not opened";
    } else if (!again && static_cast<int>(random() % 100) < (place == badPlace ? 20 : 8)) {
      r.outcome = "failed";
      if (place == badPlace && r.serial) failedAtBadSocket = r;
    }
    if (i % 20000 == 7) {
      r.loopId = "loop-" + std::to_string(i);
      r.iteration = 1;
    }
    const int ran = r.outcome == "passed" ? 10 : r.outcome == "failed" ? static_cast<int>(random() % 10) + 1 : 0;
    for (int s = 0; s < ran; ++s) {
      zel::testing::FixtureStep step;
      step.step = kStepNames[s];
      step.durationMs = 200 + s * 500 + static_cast<int64_t>(random() % 400);
      step.status = "テスト中です...";
      if (r.outcome == "failed" && s == ran - 1) {
        step.outcome = "failed";
        r.failedStep = step.step;
        r.status = kMessages[random() % 5];
        step.status = r.status;
      }
      r.steps.push_back(step);
    }
    r.durationMs = 40000 + static_cast<int64_t>(random() % 20000);
    chunk.push_back(std::move(r));
    if (chunk.size() == 50000 || i + 1 == runs) {
      if (!store.InsertAll(chunk, reason)) return false;
      chunk.clear();
      Progress("  " + std::to_string(i + 1) + " runs");
    }
  }
  return true;
}

// Starts out as a failed measurement; ok turns true only when the report itself exited with 0.
struct Measured {
  double seconds = 0;
  double megabytes = 0;
  bool ok = false;
};

// The programs sit beside the bench in the build directory.
std::string Beside(const std::string& name) {
  char self[4096];
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return name;
  // readlink does not end the text with a null byte, so the length it returned sets the string's
  // end.
  std::string path(self, static_cast<size_t>(length));
  return path.substr(0, path.rfind('/') + 1) + name;
}

// Runs PROGRAM ARGS... and writes its wall time, peak memory and exit
// status to FILE. The bench runs this in a fresh copy of itself: Linux
// keeps a process's peak memory across exec, and a child spawned straight
// from the bench (which made a million rows) would start with the bench's.
// The fresh copy is small, and so is the child it forks.
int MeasureChild(const std::string& file, char** argv) {
  // Taken before the spawn, so the time includes starting the program.
  const auto start = std::chrono::steady_clock::now();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The report's own output is thrown away, so that it does not land in the bench's table.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  const int spawned = ::posix_spawn(&child, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return 1;
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  const double seconds = Seconds(start);
  std::ofstream out(file);
  // On Linux ru_maxrss is in KiB. A child ended by a signal has no exit status and is written as
  // 255, which Measure takes for a failure.
  out << seconds << ' ' << usage.ru_maxrss << ' ' << (WIFEXITED(status) ? WEXITSTATUS(status) : 255) << '\n';
  return out ? 0 : 1;
}

// PROGRAM ARGS... as a program of its own, its time and peak memory its
// own (see MeasureChild).
Measured MeasureProgram(const std::vector<std::string>& command, const std::string& resultFile) {
  Measured m;
  std::vector<std::string> all = {Beside("zelbench-report"), "--measure-into", resultFile};
  all.insert(all.end(), command.begin(), command.end());
  std::vector<char*> argv;
  for (std::string& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t helper = 0;
  if (::posix_spawn(&helper, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return m;
  int status = 0;
  ::waitpid(helper, &status, 0);
  std::ifstream in(resultFile);
  long maxKb = 0;
  int exitCode = 1;
  if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0 && in >> m.seconds >> maxKb >> exitCode)) return m;
  m.megabytes = static_cast<double>(maxKb) / 1024.0;
  m.ok = exitCode == 0;
  return m;
}

// `repeat` measures of the same report: the median time, the highest peak
// memory, ok only when every run was.
Measured MedianOf(int repeat, const std::string& store, const std::vector<std::string>& args,
                  const std::string& resultFile, bool fixtures = false) {
  // The report as a program of its own (zeltest-report-dev), or the
  // fixtures command of zeltest-results.
  std::vector<std::string> command = {Beside("zeltest-report-dev"), store};
  if (fixtures) command = {Beside("zeltest-results"), "--store", store, "fixtures"};
  command.insert(command.end(), args.begin(), args.end());
  Measured all;
  all.ok = true;
  std::vector<double> seconds;
  for (int i = 0; i < repeat; ++i) {
    const Measured m = MeasureProgram(command, resultFile);
    seconds.push_back(m.seconds);
    all.megabytes = std::max(all.megabytes, m.megabytes);
    all.ok = all.ok && m.ok;
  }
  all.seconds = zel::bench::Median(seconds);
  return all;
}

// The whole range (nothing before it), then its last 30 days, with 60
// days of the same units' runs before them; medians of `repeat` runs.
void Rows(zel::bench::Table& table, const std::string& store, const std::string& range, const std::string& html,
          int repeat, bool& failed) {
  const std::string measured = html + ".measured";
  const Measured summary = MedianOf(repeat, store, {"--since", range, "--until", "2026-04-01"}, measured);
  const Measured page =
      MedianOf(repeat, store, {"--since", range, "--until", "2026-04-01", "--target", "95", "--html", html}, measured);
  const Measured month = MedianOf(repeat, store, {"--since", "2026-03-02", "--until", "2026-04-01"}, measured);
  failed = failed || !summary.ok || !page.ok || !month.ok;
  table.Row("summary, whole range", Fixed(summary.seconds, 2) + " s", "<= 3 s", MetIf(summary.ok && summary.seconds <= 3));
  table.Row("  its peak memory", Fixed(summary.megabytes, 0) + " MB", "<= 200 MB", MetIf(summary.megabytes <= 200));
  table.Row("summary and page (--html)", Fixed(page.seconds, 2) + " s", "<= 3 s", MetIf(page.ok && page.seconds <= 3));
  table.Row("  its peak memory", Fixed(page.megabytes, 0) + " MB", "<= 200 MB", MetIf(page.megabytes <= 200));
  table.Row("summary, last 30 days", Fixed(month.seconds, 2) + " s", "<= 3 s", MetIf(month.ok && month.seconds <= 3));
  // zeltest-results fixtures over every run of the store, and over its last week.
  const Measured fixtures = MedianOf(repeat, store, {"--since", range, "--until", "2026-04-01"}, measured, true);
  const Measured week = MedianOf(repeat, store, {"--since", "2026-03-25", "--until", "2026-04-01"}, measured, true);
  failed = failed || !fixtures.ok || !week.ok;
  table.Row("fixtures table, whole range", Fixed(fixtures.seconds, 2) + " s", "<= 1 s",
            MetIf(fixtures.ok && fixtures.seconds <= 1));
  table.Row("  its peak memory", Fixed(fixtures.megabytes, 0) + " MB");
  table.Row("fixtures table, last 7 days", Fixed(week.seconds, 2) + " s", "<= 1 s", MetIf(week.ok && week.seconds <= 1));
}

// The bench's check (report::StationFixtureHealth, as the bench window's
// lookup thread makes it): a station's own file of `runs` runs over `days`,
// its last 7 days asked; the median of 21, each on connections of its own.
void BenchCheckRows(zel::bench::Table& table, const std::string& path, int64_t runs, int days, int64_t startMs,
                    bool& failed) {
  std::string reason;
  auto store = zel::testing::MakeSqliteStore(path, reason);
  if (!store || !Fill(*store, runs, startMs, days, reason, 1)) {
    std::fprintf(stderr, "zelbench-report: %s\n", reason.c_str());
    failed = true;
    return;
  }
  store.reset();
  zel::store::StoreSetting setting;
  setting.localPath = path;
  const int64_t endMs = startMs + days * kDayMs;
  std::vector<double> ms;
  size_t suspect = 0;
  for (int i = 0; i < 21; ++i) {
    std::vector<zel::report::PortHealth> ports;
    const auto t = std::chrono::steady_clock::now();
    if (!zel::report::StationFixtureHealth(setting, "station-3", endMs, ports, reason)) {
      std::fprintf(stderr, "zelbench-report: %s\n", reason.c_str());
      failed = true;
      return;
    }
    ms.push_back(Seconds(t) * 1000.0);
    suspect = 0;
    for (const auto& port : ports) suspect += port.suspect ? 1 : 0;
  }
  const double median = zel::bench::Median(ms);
  table.Row("bench's check, " + std::to_string(runs) + " runs over " + std::to_string(days) + " days (" +
                std::to_string(suspect) + " suspect)",
            Fixed(median, 1) + " ms", "<= 50 ms", MetIf(median <= 50));
}

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 3 && std::string(argv[1]) == "--measure-into") return MeasureChild(argv[2], argv + 3);
  int64_t runs = 1000000;
  int repeat = 3;
  bool sqliteOnly = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::atoll(argv[++i]);
    } else if (arg == "--repeat" && i + 1 < argc) {
      repeat = std::atoi(argv[++i]);
      if (repeat < 1) runs = 0;
    } else if (arg == "--sqlite-only") {
      sqliteOnly = true;
    } else {
      runs = 0;
    }
  }
  if (runs <= 0) {
    std::fprintf(stderr, "usage: zelbench-report [--runs N] [--repeat N] [--sqlite-only]  (default 1000000 runs, "
                         "medians of 3)\n");
    return 2;
  }
  ::setenv("TZ", "UTC", 1);
  zel::testing::TempDir dir;
  zel::bench::Table table;
  bool failed = false;
  std::string reason;
  const int64_t startMs = 1767225600000 + 90LL * kDayMs - 90LL * kDayMs;  // 2026-01-01T00:00Z
  const std::string since = "2026-01-01";  // until 2026-04-01: 90 days

  Progress("SQLite store of " + std::to_string(runs) + " runs");
  auto t = std::chrono::steady_clock::now();
  auto sqlite = zel::testing::MakeSqliteStore(dir.File("store.sqlite"), reason);
  if (!sqlite || !Fill(*sqlite, runs, startMs, 90, reason) || !sqlite->Exec("ANALYZE", reason)) {
    std::fprintf(stderr, "zelbench-report: %s\n", reason.c_str());
    return 1;
  }
  const double sqliteFill = Seconds(t);
  table.Section("Yield report from SQLite", std::to_string(runs) + " runs over 90 days, 8 stations x 4 ports; filled in " +
                                                Fixed(sqliteFill, 0) + " s");
  const std::string loadBefore = LoadAverage();
  Rows(table, sqlite->Name(), since, dir.File("sqlite.html"), repeat, failed);

  Progress("a station's own store of 100000 runs, for the bench's check");
  table.Section("The bench's check of its ports' fixture health",
                "a station's file of 4 ports, the last 7 days asked, as the bench window asks it; median of 21");
  BenchCheckRows(table, dir.File("station.sqlite"), 100000, 90, startMs, failed);
  BenchCheckRows(table, dir.File("station-week.sqlite"), 100000, 7, startMs, failed);

  if (const char* keep = std::getenv("ZEL_BENCH_KEEP_STORE")) {  // for looking into a query plan
    std::string ignored;
    sqlite->Exec(std::string("VACUUM INTO '") + keep + "'", ignored);
  }
  if (sqliteOnly) {
    std::printf("load average (1, 5, 15 min) %s at the first report, %s at the end, on %u cores; medians of %d runs\n",
                loadBefore.c_str(), LoadAverage().c_str(), std::thread::hardware_concurrency(), repeat);
    table.Print(stdout);
    return failed ? 1 : 0;
  }
  Progress("PostgreSQL on 127.0.0.1");
  zel::testing::PostgresServer server;
  if (!server.Create(reason, zel::testing::UnusedLoopbackPort())) {
    std::fprintf(stderr, "zelbench-report: %s\n", reason.c_str());
    return 1;
  }
  t = std::chrono::steady_clock::now();
  auto pg = zel::testing::MakePostgresStore(server.Conninfo(), reason);
  if (!pg || !Fill(*pg, runs, startMs, 90, reason) || !pg->Exec("VACUUM ANALYZE", reason)) {
    std::fprintf(stderr, "zelbench-report: %s\n", reason.c_str());
    return 1;
  }
  table.Section("Yield report from PostgreSQL over TCP on loopback",
                "the same runs; filled in " + Fixed(Seconds(t), 0) + " s; the client's memory");
  Rows(table, server.Conninfo(), since, dir.File("pg.html"), repeat, failed);

  Progress("the page in headless Chromium");
  const std::string command = "timeout 60 /usr/bin/chromium --headless --disable-gpu --no-first-run "
                              "--disable-background-networking --disable-component-update --disable-sync "
                              "--proxy-server=127.0.0.1:9 --user-data-dir=" + dir.File("profile") +
                              (::geteuid() == 0 ? " --no-sandbox" : "") + " --dump-dom file://" +
                              dir.File("sqlite.html") + " 2>/dev/null";
  t = std::chrono::steady_clock::now();
  std::string dom;
  if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) dom.append(buffer, n);
    ::pclose(pipe);
  }
  const double browser = Seconds(t);
  std::smatch drawn, ms;
  const bool hasDrawn = std::regex_search(dom, drawn, std::regex("data-charts-drawn=\"(\\d+)\""));
  const bool hasMs = std::regex_search(dom, ms, std::regex("data-draw-ms=\"(\\d+)\""));
  const double drawSeconds = hasMs ? std::stod(ms[1].str()) / 1000.0 : 99;
  std::ifstream page(dir.File("sqlite.html"), std::ios::binary | std::ios::ate);
  table.Section("The page of the whole range in headless Chromium",
                "page of " + Fixed(static_cast<double>(page.tellg()) / 1e6, 2) + " MB; Chromium's whole run " +
                    Fixed(browser, 2) + " s (start and exit included)");
  table.Row("charts drawn", hasDrawn ? drawn[1].str() + " of 4" : "none", "4", MetIf(hasDrawn && drawn[1].str() == "4"));
  table.Row("opened and drawn (page's own clock)", Fixed(drawSeconds, 2) + " s", "<= 2 s", MetIf(drawSeconds <= 2));
  std::printf("load average (1, 5, 15 min) %s at the first report, %s at the end, on %u cores; medians of %d runs\n",
              loadBefore.c_str(), LoadAverage().c_str(), std::thread::hardware_concurrency(), repeat);
  table.Print(stdout);
  return failed ? 1 : 0;
}
