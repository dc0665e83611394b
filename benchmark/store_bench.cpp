// zelbench-store: the results store under load. Appending a run to a store
// that holds a million, the file's growth per run, 10 000 queued runs sent
// to a PostgreSQL server on loopback with the memory it takes, and a queue
// of a million runs (a long outage's) drained to it, its rate at the start
// and at the end; and the station's rules checked before a run against a
// store of a million runs, from SQLite and from the server on loopback.
// Prints a table like zelbench's: each figure with its goal, met or MISSED.
#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <random>
#include <sqlite3.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "support/postgres_server.h"
#include "report.h"
#include "rules/rules_decision.h"
#include "store/rules_history.h"
#include "support/report_store.h"
#include "sample_runs.h"
#include "store/fleet_sender.h"
#include "store/local_store.h"
#include "store/run_columns.h"
#include "store/server_link.h"
#include "store/store_recorder.h"
#include "support/temp_dir.h"

namespace {

using namespace zel;
namespace zt = zel::testing;

// Counted from the steady clock's own arbitrary start, so only the difference of two calls means
// anything.
double Seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

long ResidentKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    // The number follows the six characters of "VmRSS:"; atol skips the blanks before it and stops
    // at the unit. Without such a line the result is 0.
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// Most runs pass (ten steps); the rest end as the runner's other outcomes.
model::RunReport BenchRun(int64_t n) {
  const model::Outcome outcome = n % 10 < 7 ? model::Outcome::Passed : zt::kOutcomes[n % 5];
  return zt::SampleRun(outcome, zt::RunIdFor(static_cast<int>(n >> 32) + 1, static_cast<int>(n & 0x7fffffff)),
                       static_cast<int>(n % 100000));
}

// Fills the store fast (one transaction, no syncs): the figures are taken
// afterwards, on the store's own path.
bool Fill(const std::string& path, int64_t from, int64_t to, bool queue, std::string& reason) {
  auto store = store::LocalStore::Open(path, store::OpenMode::Write, reason);
  if (!store) return false;
  sqlite3* db = store->Handle();
  if (!store::Execute(db, "PRAGMA synchronous=OFF; BEGIN", reason)) return false;
  store::SqliteStatement runs(db, store::InsertRunSql(), reason);
  store::SqliteStatement steps(
      db, std::string("INSERT INTO steps (") + store::kStepColumns + ") VALUES (?1, ?2, ?3, ?4, ?5, ?6)", reason);
  store::SqliteStatement outbox(db, "INSERT INTO outbox (run_id, queued_ms) VALUES (?1, ?2)", reason);
  for (int64_t n = from; n < to; ++n) {
    store::StoredRun run = store::FromReport(BenchRun(n));
    run.startedMs += n;
    store::BindRun(runs, run);
    if (runs.Step() != SQLITE_DONE) {
      reason = store::SqliteMessage(db);
      return false;
    }
    runs.Reset();
    for (size_t p = 0; p < run.steps.size(); ++p) {
      steps.Bind(1, run.runId);
      steps.Bind(2, static_cast<int64_t>(p));
      steps.Bind(3, run.steps[p].step);
      steps.Bind(4, run.steps[p].outcome);
      steps.Bind(5, run.steps[p].durationMs);
      steps.Bind(6, run.steps[p].status);
      if (steps.Step() != SQLITE_DONE) {
        reason = store::SqliteMessage(db);
        return false;
      }
      steps.Reset();
    }
    if (queue) {
      outbox.Bind(1, run.runId);
      outbox.Bind(2, n);
      outbox.Step();
      outbox.Reset();
    }
  }
  return store::Execute(db, "COMMIT; PRAGMA wal_checkpoint(TRUNCATE)", reason);
}

int64_t FileBytes(const std::string& path) {
  std::error_code error;
  int64_t bytes = static_cast<int64_t>(std::filesystem::file_size(path, error));
  const auto wal = std::filesystem::file_size(path + "-wal", error);
  // A store without a -wal file is normal: the error then means there is nothing to add.
  if (!error) bytes += static_cast<int64_t>(wal);
  return bytes;
}

// Port 0 asks the kernel for an unused port; the socket is closed again so that the PostgreSQL
// server can bind to it.
int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

bool AppendSection(int64_t runs, bench::Table& table, std::string& reason) {
  zt::TempDir dir;
  const std::string path = dir.File("results.sqlite3");
  std::vector<std::pair<int64_t, int64_t>> sizes;  // runs, bytes
  const int64_t step = runs / 4;
  for (int64_t filled = 0; filled < runs; filled += step) {
    bench::Progress("filling the store: " + std::to_string(filled) + " of " + std::to_string(runs) + " runs");
    if (!Fill(path, filled, std::min(runs, filled + step), false, reason)) return false;
    sizes.emplace_back(std::min(runs, filled + step), FileBytes(path));
  }
  bench::Progress("appending 2000 runs through the recorder");
  store::StoreSetting setting;
  setting.localPath = path;
  store::StoreRecorder recorder(setting);
  std::vector<double> times;
  for (int n = 0; n < 2000; ++n) {
    model::RunReport report = BenchRun(runs + n);
    report.identity.runId = zt::RunIdFor(0x7fff, n);
    const double started = Seconds();
    if (!recorder.Record(report, reason)) return false;
    times.push_back((Seconds() - started) * 1000);
  }
  std::sort(times.begin(), times.end());
  const double p50 = times[times.size() / 2];
  const double p99 = times[times.size() * 99 / 100];
  table.Section("Store: appending a run (SQLite, WAL, synchronous=FULL)",
                std::to_string(runs) + " runs in the store, 2000 appended one transaction each through StoreRecorder");
  table.Row("append, median", bench::Fixed(p50, 2) + " ms");
  table.Row("append, 99th percentile", bench::Fixed(p99, 2) + " ms", "at most 5 ms", bench::MetIf(p99 <= 5));
  table.Row("append, longest", bench::Fixed(times.back(), 2) + " ms");
  double first = 0, last = 0;
  for (size_t i = 0; i < sizes.size(); ++i) {
    const double prevRuns = i == 0 ? 0 : static_cast<double>(sizes[i - 1].first);
    const double prevBytes = i == 0 ? 0 : static_cast<double>(sizes[i - 1].second);
    const double perRun = (static_cast<double>(sizes[i].second) - prevBytes) / (static_cast<double>(sizes[i].first) - prevRuns);
    if (i == 0) first = perRun;
    last = perRun;
    table.Row("file bytes per run, runs " + std::to_string(static_cast<int64_t>(prevRuns)) + ".." +
                  std::to_string(sizes[i].first),
              bench::Fixed(perRun, 0) + " B");
  }
  table.Row("growth per run, last quarter over first", bench::Fixed(last / first, 3), "linear: 0.9 to 1.1",
            bench::MetIf(last / first >= 0.9 && last / first <= 1.1));
  return true;
}

// A PostgreSQL server of the benchmark's own on 127.0.0.1 (the tests'
// fixture), for the sections that send to one.
bool StartServer(zt::PostgresServer& server, std::string& reason) {
  if (server.Running()) return true;
  bench::Progress("starting a PostgreSQL server on 127.0.0.1");
  return server.Create(reason, FreePort());
}

bool SyncSection(zt::PostgresServer& server, bench::Table& table, std::string& reason) {
  if (!StartServer(server, reason)) return false;
  const std::string database = server.NewDatabase(reason);
  if (database.empty()) return false;
  zt::TempDir dir;
  const std::string path = dir.File("results.sqlite3");
  constexpr int64_t kQueued = 10000;
  if (!Fill(path, 0, kQueued, true, reason)) return false;
  auto local = store::LocalStore::Open(path, store::OpenMode::Write, reason);
  if (!local) return false;
  store::ServerLink link(server.Conninfo(database));
  bench::Progress("sending 10000 queued runs");
  long firstBatchKiB = 0, peakKiB = 0;
  const double started = Seconds();
  int64_t sent = 0;
  if (!link.Connect(5000, reason) || !store::SendQueued(*local, link, sent, reason, [&](int64_t, int64_t) {
        const long now = ResidentKiB();
        if (firstBatchKiB == 0) firstBatchKiB = now;
        peakKiB = std::max(peakKiB, now);
      })) {
    return false;
  }
  const double seconds = Seconds() - started;
  store::QueryResult count;
  if (!link.Exec("SELECT count(*) FROM runs", {}, &count, nullptr, reason)) return false;
  const int64_t onServer = store::ToInteger(count.rows.at(0).at(0));
  table.Section("Store: 10 000 queued runs to PostgreSQL on 127.0.0.1",
                "SendQueued in batches of " + std::to_string(store::kSendBatch) +
                    ", one server transaction each, out of the queue after each COMMIT");
  table.Row("runs on the server", std::to_string(onServer), "10000", bench::MetIf(onServer == kQueued && sent == kQueued));
  table.Row("time to send them", bench::Fixed(seconds, 2) + " s", "at most 10 s", bench::MetIf(seconds <= 10));
  table.Row("runs a second", bench::Fixed(static_cast<double>(kQueued) / seconds, 0));
  table.Row("resident memory growth after the first batch", std::to_string(peakKiB - firstBatchKiB) + " KiB",
            "flat: at most 4096 KiB", bench::MetIf(peakKiB - firstBatchKiB <= 4096));
  return true;
}

// A long outage's queue drained: `queued` runs sent from the station's
// queue as the sender sends them, the rate of the whole and of its first and
// last tenth. A queue read by sorting it for every batch slows as it drains;
// one read in its own order does not.
bool DrainSection(zt::PostgresServer& server, int64_t queued, bench::Table& table, std::string& reason) {
  if (!StartServer(server, reason)) return false;
  const std::string database = server.NewDatabase(reason);
  if (database.empty()) return false;
  zt::TempDir dir;
  const std::string path = dir.File("results.sqlite3");
  const int64_t step = std::max<int64_t>(1, queued / 4);
  for (int64_t filled = 0; filled < queued; filled += step) {
    bench::Progress("filling the queue: " + std::to_string(filled) + " of " + std::to_string(queued) + " runs");
    if (!Fill(path, filled, std::min(queued, filled + step), true, reason)) return false;
  }
  auto local = store::LocalStore::Open(path, store::OpenMode::Write, reason);
  if (!local) return false;
  store::ServerLink link(server.Conninfo(database));
  if (!link.Connect(5000, reason) || !link.EnsureSchema(reason)) return false;
  bench::Progress("draining a queue of " + std::to_string(queued) + " runs");
  const int64_t tenth = std::max<int64_t>(1, queued / 10);
  double started = Seconds(), firstTenthEnds = 0, lastTenthStarts = 0;
  int64_t lastShown = 0;
  int64_t sent = 0;
  const bool done = store::SendQueued(*local, link, sent, reason, [&](int64_t done, int64_t) {
    const double now = Seconds();
    if (firstTenthEnds == 0 && done >= tenth) firstTenthEnds = now;
    if (lastTenthStarts == 0 && done >= queued - tenth) lastTenthStarts = now;
    if (done - lastShown >= tenth) {
      lastShown = done;
      bench::Progress("drained " + std::to_string(done) + " of " + std::to_string(queued));
    }
  });
  const double ended = Seconds();
  if (!done) return false;
  // The first tenth's time from the start, the last tenth's to the end.
  const double overall = static_cast<double>(sent) / (ended - started);
  const double first = static_cast<double>(tenth) / (firstTenthEnds - started);
  const double last = static_cast<double>(tenth) / (ended - lastTenthStarts);
  table.Section("Store: a queue of " + std::to_string(queued) + " runs drained to PostgreSQL on 127.0.0.1",
                "SendQueued as the sender runs it: the queue read in its own order, batches of " +
                    std::to_string(store::kSendBatch) + ", one server transaction each");
  table.Row("runs sent", std::to_string(sent), std::to_string(queued), bench::MetIf(sent == queued));
  table.Row("time to drain it", bench::Fixed(ended - started, 1) + " s");
  table.Row("runs a second, overall", bench::Fixed(overall, 0), "at least 5000", bench::MetIf(overall >= 5000));
  table.Row("runs a second, first 10 %", bench::Fixed(first, 0));
  table.Row("runs a second, last 10 %", bench::Fixed(last, 0));
  table.Row("last 10 % over first 10 %", bench::Fixed(last / first, 3), "at least 0.8", bench::MetIf(last / first >= 0.8));
  return true;
}

// The station's rules over a store of `runs` runs made in a year at eight
// stations: 200 000 units tested about five times each (most pass, one in
// five fails, now and then an abort or a soak loop), a repair now and then,
// and at each station a known-good and a known-bad unit run every eight
// hours. Each check is what a run asks before its port opens (refuse_passed,
// max_failures 3, [verify] every 8h: the one statement to the store, the
// decision), for units picked at random at random stations.
bool RulesSection(zt::PostgresServer& server, int64_t runs, bench::Table& table, std::string& reason) {
  constexpr int kStations = 8;
  constexpr int64_t kDayMs = 86400000;
  const int64_t units = std::max<int64_t>(1, runs / 5);
  const int64_t endMs = 1797300000000;  // "now": the year ends here
  const int64_t startMs = endMs - 365 * kDayMs;
  std::mt19937_64 random(36);
  std::vector<zt::FixtureRun> all;
  all.reserve(static_cast<size_t>(runs));
  // The known units' verifications, every eight hours at each station.
  for (int64_t at = startMs; at < endMs && static_cast<int64_t>(all.size()) + 2 * kStations <= runs; at += kDayMs / 3) {
    for (int s = 0; s < kStations; ++s) {
      for (const bool good : {true, false}) {
        zt::FixtureRun r;
        r.serial = (good ? "GOLD-" : "BAD-") + std::to_string(s + 1);
        r.station = "station-" + std::to_string(s + 1);
        r.startedMs = at + s * 60000 + (good ? 0 : 600000);
        r.outcome = good ? "passed" : "failed";
        if (!good) r.failedStep = "CheckCardInsertion";
        r.purpose = "verification";
        all.push_back(std::move(r));
      }
    }
  }
  const int64_t spacing = std::max<int64_t>(1, (endMs - startMs) / std::max<int64_t>(1, runs - static_cast<int64_t>(all.size())));
  for (int64_t i = 0; static_cast<int64_t>(all.size()) < runs; ++i) {
    zt::FixtureRun r;
    r.serial = "ZEL-" + std::to_string(static_cast<int64_t>(random() % static_cast<uint64_t>(units)));
    r.station = "station-" + std::to_string(random() % kStations + 1);
    r.startedMs = startMs + i * spacing;
    const int roll = static_cast<int>(random() % 100);
    r.outcome = roll < 75 ? "passed" : roll < 95 ? "failed" : "aborted";
    if (r.outcome == "failed") r.failedStep = "CheckClock";
    if (random() % 100 == 0) {
      r.loopId = "loop-" + std::to_string(i);
      r.iteration = 1;
    }
    all.push_back(std::move(r));
  }
  for (size_t i = 0; i < all.size(); ++i) {
    char id[64];
    std::snprintf(id, sizeof id, "0e%06llx-0000-4000-8000-%012llx", static_cast<unsigned long long>(i >> 24),
                  static_cast<unsigned long long>(i));
    all[i].runId = id;
  }
  // A repair for one unit in fifty.
  std::string repairs;
  for (int64_t u = 0; u < units; u += 50) {
    repairs += std::string(repairs.empty() ? "" : ", ") + "('r-" + std::to_string(u) + "', 'repair', 'ZEL-" +
               std::to_string(u) + "'@, 'bay'@, 'op'@, 't', " + std::to_string(startMs + u * 1000) + ", NULL, 'fixed'@)";
  }
  const auto withType = [&repairs](const char* cast) {
    std::string sql;
    for (const char c : repairs) sql += c == '@' ? std::string(cast) : std::string(1, c);
    return "INSERT INTO unit_events VALUES " + sql;
  };
  const auto fill = [&](zt::FixtureStore& store, const char* cast) {
    for (size_t from = 0; from < all.size(); from += 50000) {
      const std::vector<zt::FixtureRun> chunk(all.begin() + static_cast<std::ptrdiff_t>(from),
                                              all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), from + 50000)));
      if (!store.InsertAll(chunk, reason)) return false;
      bench::Progress("  " + std::to_string(from + chunk.size()) + " runs");
    }
    return store.Exec(withType(cast), reason) && store.Exec("ANALYZE", reason);
  };

  rules::StationRules rules;
  rules.refusePassed = true;
  rules.maxFailures = 3;
  // Measures `checks` checks through `history`: the times in ms, sorted,
  // and how the first (which opens the connections) went.
  const auto measure = [&](store::RulesHistory& history, int checks, double& first, std::vector<double>& times) {
    std::mt19937_64 pick(7);
    times.clear();
    for (int n = 0; n <= checks; ++n) {
      const int station = static_cast<int>(pick() % kStations) + 1;
      rules.verify = rules::VerifyRule{8 * 3600 * 1000,
                                       {"GOLD-" + std::to_string(station)},
                                       {{"BAD-" + std::to_string(station), model::StepId::CheckCardInsertion}}};
      const rules::RunQuestion question{"ZEL-" + std::to_string(static_cast<int64_t>(pick() % static_cast<uint64_t>(units))),
                                        "station-" + std::to_string(station), endMs, std::nullopt};
      const double started = Seconds();
      rules::UnitHistory found;
      if (!history.Read(rules::AskFor(rules, question), found, reason)) return false;
      const rules::Decision decision = rules::Decide(rules, question, found);
      const double ms = (Seconds() - started) * 1000;
      if (!found.fleetProblem.empty()) {
        reason = found.fleetProblem;
        return false;
      }
      if (!decision.station || !decision.station->verified) {
        reason = "the benchmark's station is not verified: " + decision.reason;
        return false;
      }
      if (n == 0) {
        first = ms;
      } else {
        times.push_back(ms);
      }
    }
    std::sort(times.begin(), times.end());
    return true;
  };
  constexpr int kChecks = 2000;
  zt::TempDir dir;
  bench::Progress("filling an SQLite store for the rules: " + std::to_string(all.size()) + " runs");
  std::unique_ptr<zt::FixtureStore> sqlite = zt::MakeSqliteStore(dir.File("rules.sqlite3"), reason);
  if (!sqlite || !fill(*sqlite, "")) return false;
  sqlite.reset();
  store::StoreSetting local;
  local.localPath = dir.File("rules.sqlite3");
  store::RulesHistory fromFile(local);
  double firstLocal = 0;
  std::vector<double> localTimes;
  bench::Progress("checking the rules from SQLite");
  if (!measure(fromFile, kChecks, firstLocal, localTimes)) return false;

  if (!StartServer(server, reason)) return false;
  const std::string database = server.NewDatabase(reason);
  if (database.empty()) return false;
  bench::Progress("filling the server for the rules: " + std::to_string(all.size()) + " runs");
  std::unique_ptr<zt::FixtureStore> postgres = zt::MakePostgresStore(server.Conninfo(database), reason);
  if (!postgres || !fill(*postgres, "::bytea")) return false;
  postgres.reset();
  store::StoreSetting fleet;
  fleet.localPath = dir.File("station/results.sqlite3");  // a station that has kept no run yet
  fleet.serverConninfo = server.Conninfo(database);
  store::RulesHistory fromServer(fleet);
  double firstServer = 0;
  std::vector<double> serverTimes;
  bench::Progress("checking the rules from the server");
  if (!measure(fromServer, kChecks, firstServer, serverTimes)) return false;

  const auto p = [](const std::vector<double>& times, int percent) { return times[times.size() * percent / 100]; };
  table.Section("Store: the station's rules checked before a run",
                std::to_string(all.size()) + " runs of " + std::to_string(units) +
                    " units at 8 stations, known units every 8 h; refuse_passed, max_failures 3, [verify]; " +
                    std::to_string(kChecks) + " checks of random units at random stations");
  table.Row("from SQLite, median", bench::Fixed(p(localTimes, 50), 3) + " ms");
  table.Row("from SQLite, 99th percentile", bench::Fixed(p(localTimes, 99), 3) + " ms", "at most 5 ms",
            bench::MetIf(p(localTimes, 99) <= 5));
  table.Row("from SQLite, the first (opening the file)", bench::Fixed(firstLocal, 2) + " ms");
  table.Row("from the server on 127.0.0.1, median", bench::Fixed(p(serverTimes, 50), 3) + " ms");
  table.Row("from the server, 99th percentile", bench::Fixed(p(serverTimes, 99), 3) + " ms", "at most 50 ms",
            bench::MetIf(p(serverTimes, 99) <= 50));
  table.Row("from the server, the first (connecting)", bench::Fixed(firstServer, 2) + " ms");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int64_t runs = 1000000;
  int64_t drained = 1000000;
  bool drainOnly = false;
  bool rulesOnly = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = drained = std::atoll(argv[++i]);
    } else if (arg == "--quick") {
      runs = drained = 100000;
    } else if (arg == "--drain-only") {
      drainOnly = true;
    } else if (arg == "--rules-only") {
      rulesOnly = true;
    } else {
      std::printf("usage: zelbench-store [--runs N | --quick] [--drain-only | --rules-only]\n"
                  "The results store: a run appended to a store of N runs (default 1000000,\n"
                  "--quick 100000), the file's bytes per run, 10000 queued runs sent to a\n"
                  "PostgreSQL server on loopback with the memory that takes, a queue of\n"
                  "N runs drained to it (--drain-only: that alone), and the station's rules\n"
                  "checked against N runs from SQLite and from the server (--rules-only).\n");
      return arg == "--help" ? 0 : 2;
    }
  }
  if (runs < 4) runs = drained = 4;
  bench::Table table;
  std::string reason;
  if (!zt::PostgresServer::Installed()) {
    std::fprintf(stderr, "zelbench-store: no PostgreSQL server binaries in %s (run scripts/setup.sh)\n", zt::kPostgresBin);
    return 1;
  }
  zt::PostgresServer server;
  const bool all = !drainOnly && !rulesOnly;
  if ((all && (!AppendSection(runs, table, reason) || !SyncSection(server, table, reason))) ||
      ((all || drainOnly) && !DrainSection(server, drained, table, reason)) ||
      ((all || rulesOnly) && !RulesSection(server, runs, table, reason))) {
    std::fprintf(stderr, "zelbench-store: %s\n", reason.c_str());
    return 1;
  }
  table.Print(stdout);
  std::printf("\n%d goal%s missed\n", table.Missed(), table.Missed() == 1 ? "" : "s");
  return 0;
}
