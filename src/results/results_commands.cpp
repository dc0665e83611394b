#include "results/results_commands.h"

#include "report/fixtures_command.h"
#include "report/report_command.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "identity/identity_text.h"
#include "identity/run_id.h"
#include "identity/station.h"
#include "platform/clock.h"
#include "platform/display_text.h"
#include "platform/termination_signals.h"
#include "records/records.h"
#include "records/trace_folder.h"
#include "store/fleet_sender.h"
#include "store/local_store.h"
#include "store/record_import.h"
#include "store/server_link.h"
#include "store/store_recorder.h"

namespace zel::results {
namespace {

// Prints the complaint itself; the caller only has to return kBadUsage when this is false.
bool NoArguments(const char* command, const std::vector<std::string>& args) {
  if (args.empty()) return true;
  BadUsage(std::string(command) + " takes no arguments");
  return false;
}

// Says why nothing happens when the store is off, so callers return kFailed without a note of
// their own.
bool StoreOn(const Context& context) {
  if (context.setting.enabled) return true;
  Note("the store is turned off (none): nothing to do");
  return false;
}

// What a text from outside may hold, shown on one line.
std::string Shown(const std::string& text) { return platform::OneLine(text); }

// A clock that never goes back, for measuring intervals only. Times compared with stored ones come
// from store::UnixMsNow instead.
int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// Shows at most two units and drops the rest: 11100000 ms is 11100 s, so 3 h, and 185 min % 60
// gives 5 min. A negative age, as when the clock was set back after a run was queued, counts as 0
// s.
std::string Age(int64_t ms) {
  const int64_t seconds = std::max<int64_t>(0, ms / 1000);
  if (seconds < 60) return std::to_string(seconds) + " s";
  if (seconds < 3600) return std::to_string(seconds / 60) + " min";
  if (seconds < 86400) return std::to_string(seconds / 3600) + " h " + std::to_string(seconds / 60 % 60) + " min";
  return std::to_string(seconds / 86400) + " d " + std::to_string(seconds / 3600 % 24) + " h";
}

namespace {

// The traces folder of failed runs: its size and its budget.
void TracesStatus() {
  std::string problem;
  const uint64_t budget = records::TraceBudgetFromEnvironment(problem);
  if (!problem.empty()) Note(problem);
  const std::string directory = records::DefaultTraceDirectory();
  if (directory.empty()) {
    std::printf("traces: none (no data directory), budget %s\n", records::BytesShown(budget).c_str());
    return;
  }
  records::TraceFolderUsage usage;
  std::string reason;
  if (!records::MeasureTraceFolder(directory, usage, reason)) {
    Note(reason);
    return;
  }
  std::printf("traces: %s, %llu file%s, %s of a budget of %s\n", Shown(directory).c_str(),
              static_cast<unsigned long long>(usage.files), usage.files == 1 ? "" : "s",
              records::BytesShown(usage.bytes).c_str(), records::BytesShown(budget).c_str());
}

// The store, its runs and queue, and its server.
int StoreStatus(const Context& context) {
  if (!context.setting.enabled) {
    std::printf("store: none\n");
    return kDone;
  }
  const store::StoreSetting& setting = context.setting;
  std::string reason;
  std::unique_ptr<store::LocalStore> local = store::LocalStore::Open(setting.localPath, store::OpenMode::Read, reason);
  // A file that is not there is said, not taken for an empty store.
  if (!local && !setting.HasServer()) {
    Note(reason);
    return kFailed;
  }
  std::printf("store: %s\n", Shown(setting.localPath).c_str());
  int status = kDone;
  if (local) {
    store::LocalStore::Counts counts;
    if (local->Count(counts, reason)) {
      std::printf("schema: version %d\n", counts.schemaVersion);
      std::printf("runs: %lld\n", static_cast<long long>(counts.runs));
      std::printf("queued: %lld", static_cast<long long>(counts.queued));
      if (counts.oldestQueuedMs) {
        std::printf(" (the oldest queued %s ago)", Age(store::UnixMsNow() - *counts.oldestQueuedMs).c_str());
      }
      std::printf("\n");
      if (counts.events > 0) {
        std::printf("unit events: %lld (repairs and refusals), %lld queued\n", static_cast<long long>(counts.events),
                    static_cast<long long>(counts.queuedEvents));
      }
    } else {
      Note(reason);
      status = kFailed;
    }
  } else if (setting.HasServer() && store::StoreFileMissing(setting.localPath)) {
    // A station whose runs all go to the server has made no queue yet.
    std::printf("runs: 0 here (no run stored on this station yet)\n");
  } else {
    Note(reason);
    status = kFailed;
  }
  if (!setting.HasServer()) {
    std::printf("server: none\n");
    return status;
  }
  store::ServerLink server(setting.serverConninfo);
  store::QueryResult runs;
  if (server.Connect(store::kConnectTimeoutMs, reason) && server.EnsureSchema(reason) &&
      server.Exec("SELECT count(*) FROM runs", {}, &runs, nullptr, reason)) {
    std::printf("server: %s answers, schema version %d, %lld runs\n", Shown(server.Shown()).c_str(),
                server.SchemaVersion(), static_cast<long long>(store::ToInteger(runs.rows.at(0).at(0))));
  } else {
    // "the fleet store X refused the password: ..." as "server: X refused ...".
    const std::string prefix = "the fleet store ";
    const std::string said = reason.rfind(prefix, 0) == 0 ? reason.substr(prefix.size()) : reason;
    std::printf("server: %s\n", Shown(said).c_str());
  }
  return status;
}

}  // namespace

int StatusCommand(const Context& context, const std::vector<std::string>& args) {
  if (!NoArguments("status", args)) return kBadUsage;
  const int status = StoreStatus(context);
  TracesStatus();
  return status;
}

namespace {

// sync --follow: the sender of a program that runs only to send, until
// SIGTERM or SIGINT. It looks at the queue twice a second for the runs any
// program of the station queued, and backs off while the server is away.
int FollowCommand(const store::StoreSetting& setting) {
  platform::TerminationSignals signals;  // before the sender's thread, which then never sees them
  if (!signals.Ok()) {
    Note("cannot set up the signal handling");
    return kFailed;
  }
  store::SenderOptions options;
  options.follow = store::kFollowEvery;
  store::FleetSender sender(setting, [](const std::string& text) { Note(text); }, options);
  Note("sending the runs queued in " + Shown(setting.localPath) + " to " + Shown(setting.Shown()) +
       " as they come; SIGTERM or SIGINT ends it");
  sender.Start();
  signals.Wait();
  // Whatever is under way ends at once: a batch not committed on the server
  // stays queued and goes again.
  sender.Stop();
  std::string reason;
  store::LocalStore::Counts counts;
  std::unique_ptr<store::LocalStore> local =
      store::StoreFileMissing(setting.localPath) ? nullptr
                                                 : store::LocalStore::Open(setting.localPath, store::OpenMode::Read, reason);
  const bool counted = local && local->Count(counts, reason);
  Note("stopped: " + std::to_string(sender.Sent()) + " runs sent" +
       (counted ? ", " + std::to_string(counts.queued) + " still queued" : std::string()));
  return kDone;
}

}  // namespace

int SyncCommand(const Context& context, const std::vector<std::string>& args) {
  const bool follow = args.size() == 1 && args[0] == "--follow";
  if (!follow && !args.empty()) {
    return BadUsage(args[0] == "--follow" || args[0].rfind("-", 0) != 0 ? "sync takes no arguments but --follow"
                                                                          : "unknown option " + args[0] + " of sync");
  }
  if (!StoreOn(context)) return kFailed;
  const store::StoreSetting& setting = context.setting;
  if (!setting.HasServer()) {
    Note("the store " + setting.Shown() + " has no fleet server: nothing to send (give --store postgresql://...)");
    return kFailed;
  }
  if (follow) return FollowCommand(setting);
  std::string reason;
  if (store::StoreFileMissing(setting.localPath)) {
    std::printf("nothing queued: no run has been stored on this station yet (%s)\n", Shown(setting.localPath).c_str());
    return kDone;
  }
  std::unique_ptr<store::LocalStore> local = store::LocalStore::Open(setting.localPath, store::OpenMode::Read, reason);
  if (!local) {
    Note(reason);
    return kFailed;
  }
  store::LocalStore::Counts counts;
  if (!local->Count(counts, reason)) {
    Note(reason);
    return kFailed;
  }
  store::ServerLink server(setting.serverConninfo);
  int64_t sent = 0;
  // A line a second for a long queue.
  int64_t lastLine = SteadyMs();
  const store::SendProgress progress = [&](int64_t done, int64_t left) {
    if (SteadyMs() - lastLine < 1000) return;
    lastLine = SteadyMs();
    Note("sent " + std::to_string(done) + ", about " + std::to_string(left) + " still queued");
  };
  const bool done = server.Connect(store::kConnectTimeoutMs, reason) &&
                    store::SendQueued(*local, server, sent, reason, progress);
  std::string ignored;
  local->Count(counts, ignored);
  if (!done) {
    Note(reason + "; " + std::to_string(sent) + " sent, " + std::to_string(counts.queued) + " still queued");
    return kFailed;
  }
  std::printf("sent %lld runs to %s; %lld queued\n", static_cast<long long>(sent), Shown(server.Shown()).c_str(),
              static_cast<long long>(counts.queued));
  return kDone;
}

namespace {

// The first field in which two records of one run id differ, as the
// records name them.
std::string FirstDifference(const store::StoredRun& file, const store::StoredRun& stored) {
  if (file.recordFormat != stored.recordFormat) return "record_format";
  model::RunReport a;
  model::RunReport b;
  std::string ignored;
  if (!store::ToReport(file, a, ignored) || !store::ToReport(stored, b, ignored)) return "steps";
  const nlohmann::json one = nlohmann::json::parse(records::JsonLine(a));
  const nlohmann::json other = nlohmann::json::parse(records::JsonLine(b));
  for (auto field = one.begin(); field != one.end(); ++field) {
    if (!other.contains(field.key()) || other.at(field.key()) != field.value()) return field.key();
  }
  return "steps";
}

}  // namespace

int ImportCommand(const Context& context, const std::vector<std::string>& args) {
  bool skipBad = false;
  std::vector<std::string> files;
  for (const std::string& arg : args) {
    if (arg == "--skip-bad") {
      skipBad = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return BadUsage("import: unknown option " + arg);
    } else {
      files.push_back(arg);
    }
  }
  if (files.size() != 1) return BadUsage("import needs one FILE.jsonl");
  if (!StoreOn(context)) return kFailed;
  const std::string& file = files[0];
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    Note("cannot read " + Shown(file));
    return kFailed;
  }
  std::string reason;
  std::unique_ptr<store::LocalStore> local =
      store::LocalStore::Open(context.setting.localPath, store::WriteMode(context.setting), reason);
  if (!local) {
    Note(reason);
    return kFailed;
  }
  // A file is taken whole or not at all: one transaction, kept only when
  // every record is good (or, with --skip-bad, for the good ones).
  constexpr int64_t kBadSaidWhole = 10;  // without --skip-bad the first ones say enough
  int64_t added = 0, present = 0, refused = 0, records = 0, number = 0;
  const auto refuse = [&](const std::string& why) {
    if (++refused <= kBadSaidWhole || skipBad) Note(Shown(file) + ":" + std::to_string(number) + ": " + why);
  };
  bool kept = false;
  const bool done = local->Import(
      context.setting.HasServer(), store::UnixMsNow(),
      [&](const store::LocalStore::AddImported& add, std::string& failure) {
        std::string line;
        while (std::getline(in, line)) {
          ++number;
          if (!line.empty() && line.back() == '\r') line.pop_back();
          if (line.find_first_not_of(" \t") == std::string::npos) continue;
          ++records;
          store::StoredRun run;
          std::string why;
          if (!store::ParseRecordLine(line, run, why)) {
            refuse("not a record: " + why);
            continue;
          }
          store::LocalStore::Imported imported = store::LocalStore::Imported::Added;
          store::StoredRun stored;
          if (!add(run, imported, stored, why)) {
            failure = Shown(file) + ":" + std::to_string(number) + ": " + why;
            return false;
          }
          switch (imported) {
            case store::LocalStore::Imported::Added: ++added; break;
            case store::LocalStore::Imported::Present: ++present; break;
            case store::LocalStore::Imported::Conflict:
              refuse("a conflict: run " + run.runId + " is stored already with another record (its \"" +
                     FirstDifference(run, stored) + "\" differs)");
              break;
          }
        }
        if (in.bad()) {
          failure = "cannot read " + Shown(file) + " to its end";
          return false;
        }
        return refused == 0 || skipBad;
      },
      kept, reason);
  if (!done) {
    Note(reason + "; nothing imported");
    return kFailed;
  }
  if (!kept) {
    if (refused > kBadSaidWhole) Note(std::to_string(refused - kBadSaidWhole) + " more records were refused");
    Note(Shown(file) + ": nothing imported: " + std::to_string(refused) + " of " + std::to_string(records) +
         " records refused (--skip-bad imports the others)");
    return kFailed;
  }
  std::printf("%lld runs imported, %lld already in the store, %lld lines refused\n", static_cast<long long>(added),
              static_cast<long long>(present), static_cast<long long>(refused));
  return refused == 0 ? kDone : kFailed;
}

int ExportCommand(const Context& context, const std::vector<std::string>& args) {
  if (!NoArguments("export", args)) return kBadUsage;
  if (!StoreOn(context)) return kFailed;
  std::unique_ptr<store::ReadConnection> connection = context.Open(store::ReadFrom::Fleet);
  if (!connection) return kFailed;
  std::string reason;
  bool written = true;
  // One record a line; a run still in this station's queue is marked so.
  const auto write = [&](const store::StoredRun& run, bool queued) {
    model::RunReport report;
    std::string why;
    if (!store::ToReport(run, report, why)) {
      Note(why);
      return true;
    }
    std::string line = records::JsonLine(report);
    if (queued) line.insert(line.size() - 1, ",\"queued\":true");
    line += "\n";
    written = std::fwrite(line.data(), 1, line.size(), stdout) == line.size();
    return written;
  };
  bool done = store::ForEachRun(
      *connection, std::nullopt, [&](const store::StoredRun& run) { return write(run, false); }, reason);
  // From the server: then the runs it does not have yet, from this
  // station's queue, so that a run just made is never missing.
  if (done && written && connection->Kind() == store::Backend::Postgres &&
      !store::StoreFileMissing(context.setting.localPath)) {
    std::unique_ptr<store::ReadConnection> local =
        store::OpenReadConnection(context.setting, store::ReadFrom::Local, reason);
    bool asked = true;  // the server said which of a page it has
    done = local && store::ForEachQueuedPage(
                        *local,
                        [&](std::vector<store::StoredRun>& page) {
                          std::set<std::string> held;
                          asked = store::HeldOf(*connection, page, held, reason);
                          for (size_t i = 0; asked && i < page.size(); ++i) {
                            if (held.count(page[i].runId) == 0 && !write(page[i], true)) return false;
                          }
                          return asked;
                        },
                        reason);
    done = done && asked;
  }
  if (!done) Note(reason);
  if (std::fflush(stdout) != 0) written = false;
  return done && written ? kDone : kFailed;
}

int HistoryCommand(const Context& context, const std::vector<std::string>& args) {
  if (args.size() != 1) return BadUsage("history needs one SERIAL");
  if (!StoreOn(context)) return kFailed;
  std::unique_ptr<store::ReadConnection> connection = context.Open(store::ReadFrom::Fleet);
  if (!connection) return kFailed;
  std::string reason;
  // The unit's repairs among its runs, in time order: from a repair on,
  // the station's rules count its failures afresh.
  std::vector<store::StoredEvent> repairs;
  if (!store::UnitEventsOf(*connection, args[0], store::kRepairEvent, repairs, reason)) {
    Note(reason);
    return kFailed;
  }
  size_t nextRepair = 0;
  int64_t count = 0;
  const auto heading = [&count] {
    if (count++ == 0) std::printf("started\tstation\tsocket\tport\toutcome\tfailed step\tseconds\tversion\trun\n");
  };
  const auto repairsUntil = [&](std::optional<int64_t> ms) {
    for (; nextRepair < repairs.size() && (!ms || repairs[nextRepair].atMs <= *ms); ++nextRepair) {
      const store::StoredEvent& repair = repairs[nextRepair];
      heading();
      std::printf("%s\t%s\t-\t-\trepaired\t-\t-\t-\tby %s: %s\n", Shown(repair.at).c_str(), Shown(repair.station).c_str(),
                  Shown(repair.operatorName).c_str(), Shown(repair.note.value_or("")).c_str());
    }
  };
  const bool done = store::ForEachRun(
      *connection, args[0],
      [&](const store::StoredRun& run) {
        repairsUntil(run.startedMs);
        heading();
        std::printf("%s\t%s\t%lld\t%s\t%s\t%s\t%.1f\t%s\t%s\n", Shown(run.started).c_str(), Shown(run.station).c_str(),
                    static_cast<long long>(run.socket), Shown(run.port).c_str(), Shown(run.outcome).c_str(),
                    Shown(run.failedStep.value_or("-")).c_str(), static_cast<double>(run.durationMs) / 1000,
                    run.version ? Shown(*run.version).c_str() : "-", Shown(run.runId).c_str());
        return true;
      },
      reason);
  if (!done) {
    Note(reason);
    return kFailed;
  }
  repairsUntil(std::nullopt);
  if (count == 0) std::printf("no run of %s in %s\n", Shown(args[0]).c_str(), connection->Shown().c_str());
  return kDone;
}

int RepairCommand(const Context& context, const std::vector<std::string>& args) {
  std::optional<std::string> serial;
  std::optional<std::string> note;
  std::optional<std::string> operatorName;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool valued = arg == "--note" || arg == "--operator";
    if (valued && i + 1 >= args.size()) return BadUsage("repair: " + arg + " needs a value");
    if (arg == "--note") {
      note = args[++i];
    } else if (arg.rfind("--note=", 0) == 0) {
      note = arg.substr(7);
    } else if (arg == "--operator") {
      operatorName = args[++i];
    } else if (arg.rfind("--operator=", 0) == 0) {
      operatorName = arg.substr(11);
    } else if (arg.size() > 1 && arg[0] == '-') {
      return BadUsage("repair: unknown option " + arg);
    } else if (serial) {
      return BadUsage("repair needs one SERIAL");
    } else {
      serial = arg;
    }
  }
  if (!serial) return BadUsage("repair needs one SERIAL");
  if (!note) return BadUsage("repair needs --note TEXT: what was done to the unit");
  std::string reason;
  store::StoredEvent repair;
  repair.kind = store::kRepairEvent;
  std::string checked;
  if (identity::CheckSerial(*serial, checked, reason) != identity::IdentityRefusal::None) return BadUsage("repair: " + reason);
  repair.serial = checked;
  if (identity::CheckNote("--note", *note, checked, reason) != identity::IdentityRefusal::None) {
    return BadUsage("repair: " + reason);
  }
  repair.note = checked;
  // Who and where, as a run's record has them.
  if (identity::CheckIdentityName("--operator", operatorName.value_or(identity::DefaultOperator()), checked, reason) !=
      identity::IdentityRefusal::None) {
    return BadUsage("repair: " + reason);
  }
  repair.operatorName = checked;
  if (identity::CheckIdentityName("the station (ZELTEST_STATION, else the host name)", identity::DefaultStation(),
                                  checked, reason) != identity::IdentityRefusal::None) {
    Note(reason);
    return kFailed;
  }
  repair.station = checked;
  if (!StoreOn(context)) return kFailed;
  const store::StoreSetting& setting = context.setting;
  repair.eventId = identity::NewRunId();
  repair.atMs = store::UnixMsNow();
  repair.at = platform::Iso8601(platform::LocalTimeAt(repair.atMs));
  {
    std::unique_ptr<store::LocalStore> local = store::LocalStore::Open(setting.localPath, store::WriteMode(setting), reason);
    if (!local || !local->AppendEvent(repair, setting.HasServer(), repair.atMs, reason)) {
      Note(reason);
      return kFailed;
    }
  }
  std::printf("repair of %s recorded: %s at %s by %s: %s\n", Shown(*repair.serial).c_str(), repair.at.c_str(),
              Shown(repair.station).c_str(), Shown(repair.operatorName).c_str(), Shown(*repair.note).c_str());
  if (!setting.HasServer()) return kDone;
  // To the fleet as a run goes: from the station's queue, exactly once,
  // tried now for at most 2 s; what is left goes with the next sender.
  store::FleetSender sender(setting, [](const std::string& text) { Note(text); });
  sender.Start();
  const bool sent = sender.SendNow(std::chrono::milliseconds(2000));
  sender.Stop();
  if (!sent) Note("the repair stays queued for the fleet store " + setting.Shown() + ": the next send takes it (zeltest-results sync)");
  return kDone;
}

int CheckCommand(const Context& context, const std::vector<std::string>& args) {
  if (!NoArguments("check", args)) return kBadUsage;
  if (!StoreOn(context)) return kFailed;
  const store::StoreSetting& setting = context.setting;
  int status = kDone;
  std::string reason;
  std::vector<std::string> problems;
  std::unique_ptr<store::LocalStore> local;
  if (setting.HasServer() && store::StoreFileMissing(setting.localPath)) {
    std::printf("%s: no run stored on this station yet\n", Shown(setting.localPath).c_str());
  } else if (!(local = store::LocalStore::Open(setting.localPath, store::OpenMode::Read, reason)) ||
             !local->Check(problems, reason)) {
    Note(reason);
    status = kFailed;
  } else if (problems.empty()) {
    std::printf("%s: ok\n", Shown(setting.localPath).c_str());
  } else {
    for (const std::string& problem : problems) std::printf("%s: %s\n", Shown(setting.localPath).c_str(), Shown(problem).c_str());
    status = kFailed;
  }
  if (!setting.HasServer()) return status;
  store::ServerLink server(setting.serverConninfo);
  store::QueryResult orphans;
  if (!server.Connect(store::kConnectTimeoutMs, reason) || !server.EnsureSchema(reason) ||
      !server.Exec("SELECT (SELECT count(*) FROM steps LEFT JOIN runs USING (run_id) WHERE runs.run_id IS NULL),"
                   " (SELECT count(*) FROM runs WHERE outcome NOT IN ('passed', 'failed', 'port not opened',"
                   " 'aborted', 'no work directory'))",
                   {}, &orphans, nullptr, reason)) {
    Note(reason);
    return kFailed;
  }
  const int64_t stray = store::ToInteger(orphans.rows.at(0).at(0));
  const int64_t unknown = store::ToInteger(orphans.rows.at(0).at(1));
  if (stray == 0 && unknown == 0) {
    std::printf("%s: ok\n", Shown(server.Shown()).c_str());
    return status;
  }
  std::printf("%s: %lld steps without their run, %lld runs of an unknown outcome\n", Shown(server.Shown()).c_str(),
              static_cast<long long>(stray), static_cast<long long>(unknown));
  return kFailed;
}

int ReportCommand(const Context& context, const std::vector<std::string>& args) {
  const store::StoreSetting& setting = context.setting;
  if (!setting.enabled) {
    Note("the store is none: there is nothing to report");
    return 1;
  }
  return report::ReportMain(setting, args);
}

int FixturesCommand(const Context& context, const std::vector<std::string>& args) {
  if (!context.setting.enabled) {
    Note("the store is none: there are no ports to look at");
    return 1;
  }
  return report::FixturesMain(context.setting, args);
}

}  // namespace zel::results
