// zeltest-results: its options, its subcommands and how one is added.
//
// A subcommand is an entry of Subcommands(): its name, the line the usage
// gives it, its help, and a function that takes the program's context and
// the words after the name and returns the exit status (0 done, 1 failed,
// 2 bad usage: say it with BadUsage). "COMMAND --help" (or -h) prints the
// command's own help and exits 0 before anything else is read. The context
// resolves the store once; a command reads either back end through
// Context::Open.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "store/read_connection.h"
#include "store/store_setting.h"

namespace zel::results {

inline constexpr int kDone = 0;
inline constexpr int kFailed = 1;
inline constexpr int kBadUsage = 2;

struct Context {
  store::StoreSetting setting;
  // A read connection: the fleet's server when the store names one (else
  // the station's file), or the station's file. Null with a reason, which
  // has been said on standard error.
  std::unique_ptr<store::ReadConnection> Open(store::ReadFrom from) const;
};

using CommandFunction = int (*)(const Context& context, const std::vector<std::string>& args);

struct Subcommand {
  const char* name;
  const char* synopsis;  // "history SERIAL"
  const char* summary;   // for --help, lines of at most 50 columns joined by \n
  // "COMMAND --help" below its usage line: what it does, then its options
  // as a list ("  --since TIME  ..."), in the shape of every help here, so
  // that the manual page takes them.
  const char* help;
  CommandFunction run;
};

const std::vector<Subcommand>& Subcommands();

// "usage: zeltest-results [--store STORE] history SERIAL" and its help.
std::string CommandHelp(const Subcommand& command);

// "zeltest-results: <reason>" and where the help is; returns kBadUsage.
int BadUsage(const std::string& reason);
// "zeltest-results: <text>" on standard error.
void Note(const std::string& text);

// The whole program.
int Main(int argc, char** argv);

}  // namespace zel::results
