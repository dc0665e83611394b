#include "results/results_program.h"

#include <cstdio>
#include <optional>

#include "platform/diagnostics.h"
#include "platform/version.h"
#include "report/fixtures_command.h"
#include "report/report_options.h"
#include "results/results_commands.h"

namespace zel::results {
namespace {

constexpr const char* kProgram = "zeltest-results";

std::string Usage() {
  std::string text =
      "usage: zeltest-results [--store STORE] COMMAND [ARGS...]\n"
      "       zeltest-results --version | --help\n"
      "Shows, sends, imports and exports the runs kept in zeltest's results store.\n"
      "\n"
      "  --store STORE   the store: a file (SQLite), none, or a fleet's PostgreSQL\n"
      "                  server as postgresql://USER@HOST/DB, a libpq connection\n"
      "                  string (host=... dbname=...) or service=NAME; by default\n"
      "                  $ZELTEST_STORE, else $XDG_DATA_HOME/zeltest/results.sqlite3\n"
      "  --version       show the version\n"
      "  -h, --help      show this text\n"
      "\n"
      "Commands:\n";
  for (const Subcommand& command : Subcommands()) {
    // A command with a long usage is listed as "NAME [OPTIONS]": its own
    // help has them.
    std::string term = command.synopsis;
    if (term.size() > 32) term = std::string(command.name) + " [OPTIONS]";
    std::string summary = command.summary;
    std::string indent(22, ' ');
    for (size_t at = summary.find('\n'); at != std::string::npos; at = summary.find('\n', at + 1)) {
      summary.insert(at + 1, indent);
    }
    text += "  " + term + std::string(term.size() < 18 ? 20 - term.size() : 2, ' ') + summary + "\n";
  }
  text +=
      "\n"
      "With a fleet server the station's own file is still written first and\n"
      "holds the runs not yet on the server; status, history and export ask the\n"
      "server, and this station's file when the server does not answer.\n"
      "A password belongs in ~/.pgpass (or PGPASSFILE), the service file or\n"
      "PGPASSWORD; one written into STORE is never shown, and one given with\n"
      "--store is warned about. A STORE that starts with a keyword and '='\n"
      "is a connection string: write a file of such a name as ./NAME.\n"
      "\n"
      "Each command answers --help with its own usage and options.\n"
      "\n"
      "Exit status: 0 done, 1 failed (the store could not be read or written,\n"
      "the server did not take the runs, a check found a fault), 2 bad usage.\n";
  return text;
}

}  // namespace

void Note(const std::string& text) { platform::ReportDiagnostic(std::string(kProgram) + ": " + text); }

// Returns the status so that a caller can complain and leave in one statement.
int BadUsage(const std::string& reason) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", kProgram, reason.c_str(), kProgram);
  return kBadUsage;
}

std::unique_ptr<store::ReadConnection> Context::Open(store::ReadFrom from) const {
  std::string reason;
  std::unique_ptr<store::ReadConnection> connection = store::OpenReadConnection(setting, from, reason);
  // Falls back to the station's file only if the fleet was asked for and a server is set;
  // otherwise the first attempt already was the last. The note must come before the second
  // attempt, which reuses the reason.
  if (!connection && from == store::ReadFrom::Fleet && setting.HasServer()) {
    Note(reason + "; showing this station's runs only");
    connection = store::OpenReadConnection(setting, store::ReadFrom::Local, reason);
  }
  if (!connection) Note(reason);
  return connection;
}

const std::vector<Subcommand>& Subcommands() {
  static const std::vector<Subcommand> commands = {
      {"status", "status",
       "the store, its schema version, its runs, the runs\nqueued for the server and the oldest's age, and\n"
       "whether the server answers",
       "Shows the store, its schema version and its runs, the runs queued for the\n"
       "fleet's server and how old the oldest of them is, and whether the server\n"
       "answers. Exit status 1 when the store cannot be read.\n",
       StatusCommand},
      {"sync", "sync [--follow]",
       "send the queued runs to the server now; with\n--follow keep sending the runs any program\n"
       "queues until SIGTERM (the zeltest-sync user\nservice)",
       "Sends the runs queued in this station's file to the fleet's server now, in\n"
       "batches, with a progress line a second for a long queue. Exit status 1 when\n"
       "the server did not take them; they stay queued.\n"
       "\n"
       "  --follow   keep sending until SIGTERM or SIGINT: the queue is looked at\n"
       "             twice a second, so the runs any program of the station queues\n"
       "             reach the server within 2 s; while the server is away the\n"
       "             tries back off as the sender's do (the user service\n"
       "             zeltest-sync runs it so)\n",
       SyncCommand},
      {"import", "import [--skip-bad] FILE.jsonl",
       "store the records of a JSON Lines file (as\nzeltest-cli --results writes them, of any\n"
       "version), each once however often imported;\na file with a bad record is imported whole\n"
       "or not at all (--skip-bad: the good ones)",
       "Stores the records of FILE.jsonl, as zeltest-cli --results and the windows'\n"
       "ZELTEST_RESULTS write them, of any version: each once however often it is\n"
       "imported. Every field of every record is checked; a file with a bad record\n"
       "is imported whole or not at all, in one transaction, and the bad records\n"
       "are said by their line. Exit status 1 when one was refused.\n"
       "\n"
       "  --skip-bad   import the good records of a file that has bad ones, and\n"
       "               list the bad\n",
       ImportCommand},
      {"export", "export",
       "every run as a JSON Lines record on standard\noutput, in the order they started; with a\n"
       "server, then the runs still queued here, each\nmarked \"queued\":true",
       "Writes every run of the store as a JSON Lines record on standard output,\n"
       "in the order they started: the fleet's server's, or this station's file\n"
       "when the server does not answer; with a server, then the runs still\n"
       "queued on this station, each marked \"queued\":true.\n",
       ExportCommand},
      {"report", report::kReportSynopsis,
       "the yield of a time range (the last 24 hours\nunless --since and --until say): a summary, and\n"
       "with --html FILE a page with its charts, with\n--json FILE its figures ('report --help')",
       report::kReportHelp, ReportCommand},
      {"fixtures", report::kFixturesSynopsis,
       "the ports that fail good units: each station's\nports, their failures that passed at another\n"
       "port, the suspect ones first (the last 7 days\nunless --since and --until say; 'fixtures --help')",
       report::kFixturesHelp, FixturesCommand},
      {"history", "history SERIAL", "every run of the unit SERIAL, and its repairs,\nacross the fleet with a server",
       "Lists every run of the unit SERIAL, one a line: when it started, the\n"
       "station, socket and port, the outcome and the step that failed, its\n"
       "seconds, the unit's version and the run's id; and its repairs among them\n"
       "in time order (outcome \"repaired\", by whom and the note). Across the\n"
       "fleet with a server; this station's runs when the server does not answer.\n",
       HistoryCommand},
      {"repair", "repair SERIAL --note TEXT [--operator NAME]",
       "record a repair of the unit SERIAL, sent to the\nfleet as runs are; the station's max_failures\n"
       "counts the unit's failures from it",
       "Records a repair of the unit SERIAL: who (--operator NAME, else\n"
       "$ZELTEST_OPERATOR, else the login name), where ($ZELTEST_STATION, else the\n"
       "host name), when, and what was done (--note TEXT, up to 200 characters\n"
       "with no control character). It is kept in this station's file and, with\n"
       "a fleet's server, queued for it as runs are: sent at once for at most\n"
       "2 s, else by the next sender or sync, and on the server once. The\n"
       "station's rules (max_failures) count a unit's failed runs from its last\n"
       "repair; history shows it among the unit's runs.\n\n"
       "  --note TEXT       what was done to the unit (needed)\n"
       "  --operator NAME   who did it\n",
       RepairCommand},
      {"check", "check", "check the store's integrity (and the server's\ntables)",
       "Checks the integrity of this station's file (PRAGMA integrity_check and\n"
       "its foreign keys) and, with a fleet's server, the server's tables. Exit\n"
       "status 1 when a check found a fault.\n",
       CheckCommand},
  };
  return commands;
}

std::string CommandHelp(const Subcommand& command) {
  return std::string("usage: ") + kProgram + " [--store STORE] " + command.synopsis + "\n" + command.help;
}

namespace {

// "--help" or "-h" among a command's words.
bool AsksForHelp(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "-h") return true;
  }
  return false;
}

}  // namespace

int Main(int argc, char** argv) {
  std::optional<std::string> storeOption;
  int at = 1;
  for (; at < argc; ++at) {
    const std::string arg = argv[at];
    if (arg == "--help" || arg == "-h") {
      std::fputs(Usage().c_str(), stdout);
      return kDone;
    }
    if (arg == "--version") {
      std::printf("%s\n", platform::VersionLine(kProgram).c_str());
      return kDone;
    }
    if (arg == "--store" || arg.rfind("--store=", 0) == 0) {
      if (arg == "--store" && at + 1 >= argc) return BadUsage("--store needs a value");
      storeOption = arg == "--store" ? std::string(argv[++at]) : arg.substr(8);
      continue;
    }
    if (arg.size() > 1 && arg[0] == '-') return BadUsage("unknown option " + arg);
    break;
  }
  if (at >= argc) return BadUsage("no command given");
  const std::string name = argv[at];
  const std::vector<std::string> args(argv + at + 1, argv + argc);
  for (const Subcommand& command : Subcommands()) {
    if (name != command.name) continue;
    if (AsksForHelp(args)) {
      std::fputs(CommandHelp(command).c_str(), stdout);
      return kDone;
    }
    Context context;
    std::string reason;
    // A server's string on the command line that libpq cannot read is bad
    // usage; it is never taken for a file.
    if (storeOption && store::IsServerValue(*storeOption) && !store::CheckServerValue(*storeOption, reason)) {
      return BadUsage("--store: " + reason);
    }
    if (!store::ResolveStoreSetting(storeOption, context.setting, reason)) {
      Note(reason);
      return kFailed;
    }
    if (storeOption) {
      if (const std::string warning = store::CommandLinePasswordWarning(*storeOption); !warning.empty()) Note(warning);
    }
    return command.run(context, args);
  }
  return BadUsage("unknown command " + name);
}

}  // namespace zel::results
