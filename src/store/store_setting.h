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

  bool HasServer() const { return enabled && !serverConninfo.empty(); }
  // How messages name the store: the file, or the server's string masked.
  std::string Shown() const;
};

// `option` is the --store value when one was given; otherwise `environment`
// (ZELTEST_STORE, when set and not empty). False with a reason when no
// default place can be found (neither XDG_DATA_HOME nor HOME).
bool ResolveStoreSetting(const std::optional<std::string>& option, const char* environment, StoreSetting& setting,
                         std::string& reason);
// The same from the process's ZELTEST_STORE.
bool ResolveStoreSetting(const std::optional<std::string>& option, StoreSetting& setting, std::string& reason);

// $XDG_DATA_HOME/zeltest/results.sqlite3 or ~/.local/share/...; empty when
// neither is known.
std::string DefaultStorePath();

// Whether `value` names a PostgreSQL server rather than a file.
bool IsServerValue(const std::string& value);

// A connection string for messages: the password of a URI's user part, and
// the value of every password key or query parameter, as ***.
std::string Masked(const std::string& conninfo);

// `text` (a message from libpq or a server) with every occurrence of the
// password that `conninfo` holds replaced by ***, for messages that might
// echo a piece of the string.
std::string WithoutPassword(const std::string& text, const std::string& conninfo);

// Makes the directories above `path` that are missing (0700 for the ones
// made). False with a reason.
bool MakeParentDirectories(const std::string& path, std::string& reason);

}  // namespace zel::store
