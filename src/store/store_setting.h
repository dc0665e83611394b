// Where a program keeps its runs: from a `--store` value or ZELTEST_STORE.
//   none                            no store
//   a path                          that SQLite file
//   postgresql://... postgres://... a PostgreSQL server shared by a fleet
//   key=value ... / service=NAME    the same, as a libpq connection string
// With nothing given: $XDG_DATA_HOME/zeltest/results.sqlite3
// (~/.local/share/zeltest/results.sqlite3). With a server, the station's
// default SQLite file is still written first: it is the queue for the
// server.
#pragma once

#include <optional>
#include <string>

namespace zel::store {

struct StoreSetting {
  bool enabled = true;        // false: `none`
  std::string localPath;      // the SQLite store (the queue when there is a server)
  std::string serverConninfo; // empty: no server; as given, password and all (never shown: see Masked)
  // The default place ($XDG_DATA_HOME/zeltest/...): made with its missing
  // directories. A file the user named is made only in a directory that is
  // there.
  bool makeDirectories = false;

  bool HasServer() const { return enabled && !serverConninfo.empty(); }
  // How messages name the store: the file, or the server's string masked.
  std::string Shown() const;
};

// `option` is the --store value when one was given; otherwise `environment`
// (ZELTEST_STORE, when set and not empty). False with a reason when no
// default place can be found (neither XDG_DATA_HOME nor HOME), or when the
// value names a server in a string libpq cannot read (CheckServerValue).
bool ResolveStoreSetting(const std::optional<std::string>& option, const char* environment, StoreSetting& setting,
                         std::string& reason);
// The same from the process's ZELTEST_STORE.
bool ResolveStoreSetting(const std::optional<std::string>& option, StoreSetting& setting, std::string& reason);

// $XDG_DATA_HOME/zeltest/results.sqlite3 or ~/.local/share/...; empty when
// neither is known.
std::string DefaultStorePath();

// Whether `value` names a PostgreSQL server rather than a file: it starts
// with postgresql:// or postgres://, or has the key=value form of a libpq
// connection string (a keyword, then '='; service=NAME among them). Any
// other value is a file's path ("./runs=2.sqlite3" is one).
bool IsServerValue(const std::string& value);

// False with libpq's reason, the password masked, when libpq cannot read
// the server's string `value` (an unknown keyword, a quote left open, a
// URI cut short).
bool CheckServerValue(const std::string& value, std::string& reason);

// Whether a server's string holds a password.
bool HoldsPassword(const std::string& value);
// For a --store value given on the command line: a warning (the value
// masked, and where a password belongs instead) when it holds a password,
// which every user of the machine can read in the list of processes; ""
// otherwise.
std::string CommandLinePasswordWarning(const std::string& value);

// A connection string for messages: the password of a URI's user part, and
// the value of every password key or query parameter, as ***; also of a
// string libpq cannot read.
std::string Masked(const std::string& conninfo);

// `text` (a message from libpq or a server) with the whole of `conninfo`
// shown masked and every occurrence of the password it holds (as written,
// and as libpq reads it) replaced by ***, for messages that might echo a
// piece of the string.
std::string WithoutPassword(const std::string& text, const std::string& conninfo);

// Makes the directories above `path` that are missing (0700 for the ones
// made). False with a reason.
bool MakeParentDirectories(const std::string& path, std::string& reason);

}  // namespace zel::store
