// A PostgreSQL server of the test's own: initdb into a temporary directory
// (as the postgres user when the test runs as root), listening only on a
// Unix socket in that directory, stopped and removed at the end. Logins
// are trusted except for the role `zel_login`, which needs its password.
#pragma once

#include <string>

namespace zel::testing {

inline constexpr const char* kPostgresBin = "/usr/lib/postgresql/15/bin";
inline constexpr const char* kLoginRole = "zel_login";
inline constexpr const char* kLoginPassword = "S3cr3t-pa55";

class PostgresServer {
 public:
  static bool Installed();
  PostgresServer() = default;
  ~PostgresServer();
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  // initdb, then Start; with `tcpPort` on 127.0.0.1 at that port too.
  bool Create(std::string& reason, int tcpPort = 0);
  bool Start();
  bool Stop();  // fast shutdown: connections are cut
  bool Running() const { return running_; }

  // The socket directory: host=<it> reaches the server.
  const std::string& SocketDir() const { return dir_; }
  // A key=value string for `database` as the trusted superuser.
  std::string Conninfo(const std::string& database = "postgres") const;
  // A fresh database of its own for one test.
  std::string NewDatabase(std::string& reason);

 private:
  bool Command(const std::string& command) const;

  std::string dir_;
  bool running_ = false;
  int databases_ = 0;
  int tcpPort_ = 0;
};

}  // namespace zel::testing
