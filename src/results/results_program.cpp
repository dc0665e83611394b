#include "results/results_program.h"

#include <cstdio>
#include <optional>

#include "platform/diagnostics.h"
#include "platform/version.h"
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
    std::string term = command.synopsis;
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
      "Exit status: 0 done, 1 failed (the store could not be read or written,\n"
      "the server did not take the runs, a check found a fault), 2 bad usage.\n";
  return text;
}

}  // namespace

void Note(const std::string& text) { platform::ReportDiagnostic(std::string(kProgram) + ": " + text); }

int BadUsage(const std::string& reason) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", kProgram, reason.c_str(), kProgram);
  return kBadUsage;
}

std::unique_ptr<store::ReadConnection> Context::Open(store::ReadFrom from) const {
  std::string reason;
  std::unique_ptr<store::ReadConnection> connection = store::OpenReadConnection(setting, from, reason);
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
       StatusCommand},
      {"sync", "sync [--follow]",
       "send the queued runs to the server now; with\n--follow keep sending the runs any program\n"
       "queues until SIGTERM (the zeltest-sync user\nservice)",
       SyncCommand},
      {"import", "import [--skip-bad] FILE.jsonl",
       "store the records of a JSON Lines file (as\nzeltest-cli --results writes them, of any\n"
       "version), each once however often imported;\na file with a bad record is imported whole\n"
       "or not at all (--skip-bad: the good ones)",
       ImportCommand},
      {"export", "export",
       "every run as a JSON Lines record on standard\noutput, in the order they started; with a\n"
       "server, then the runs still queued here, each\nmarked \"queued\":true",
       ExportCommand},
      {"report", "report [OPTIONS]",
       "the yield of a time range (the last 24 hours\nunless --since and --until say): a summary, and\n"
       "with --html FILE a page with its charts, with\n--json FILE its figures ('report --help')",
       ReportCommand},
      {"fixtures", "fixtures [OPTIONS]",
       "the ports that fail good units: each station's\nports, their failures that passed at another\n"
       "port, the suspect ones first (the last 7 days\nunless --since and --until say; 'fixtures --help')",
       FixturesCommand},
      {"history", "history SERIAL", "every run of the unit SERIAL, across the fleet\nwith a server", HistoryCommand},
      {"check", "check", "check the store's integrity (and the server's\ntables)", CheckCommand},
  };
  return commands;
}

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
