/*
 * Runs a throwaway database server through shell commands: Create makes the directory, writes the
 * configuration, starts the server and adds the login role, after which NewDatabase hands out
 * numbered databases. The server's own programs all go through Command, which needs dir_ set
 * because its log lies there. tcpPort_ decides whether clients come by TCP or through the socket.
 */
#include "support/postgres_server.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include "store/server_link.h"

namespace zel::testing {
namespace {

// initdb and the server refuse to run as root, so under root Command switches to the postgres
// user.
bool AsRoot() { return ::geteuid() == 0; }

}  // namespace

bool PostgresServer::Installed() { return ::access((std::string(kPostgresBin) + "/initdb").c_str(), X_OK) == 0; }

PostgresServer::~PostgresServer() {
  if (running_) Stop();
  std::error_code ignored;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

// The calling shell opens the log before runuser changes the user. True only when the command
// exits with 0.
bool PostgresServer::Command(const std::string& command) const {
  // The paths are this fixture's own temporary directory.
  const std::string line = (AsRoot() ? "runuser -u postgres -- " : "") + command + " >>'" + dir_ + "/fixture.log' 2>&1";
  return std::system(line.c_str()) == 0;
}

bool PostgresServer::Create(std::string& reason, int tcpPort) {
  tcpPort_ = tcpPort;
  std::string pattern = "/tmp/zelpg-XXXXXX";
  // mkdtemp fills in the X's in place and opens the directory to its owner alone, so a root test
  // has to give it to postgres below.
  if (::mkdtemp(pattern.data()) == nullptr) {
    reason = "cannot make a temporary directory";
    return false;
  }
  dir_ = pattern;
  if (AsRoot()) {
    const passwd* user = ::getpwnam("postgres");
    if (!user || ::chown(dir_.c_str(), user->pw_uid, user->pw_gid) != 0) {
      reason = "no postgres user to run the server as";
      return false;
    }
  }
  const std::string bin = kPostgresBin;
  if (!Command(bin + "/initdb --no-sync -A trust -U postgres -E UTF8 --locale=C -D '" + dir_ + "/data'")) {
    reason = "initdb failed: see " + dir_ + "/fixture.log";
    return false;
  }
  {
    // Of two lines for one setting the server takes the last, so appending overrides what initdb
    // wrote. The end of the block closes both streams, so their text is written out before Start.
    std::ofstream conf(dir_ + "/data/postgresql.conf", std::ios::app);
    conf << "listen_addresses = '" << (tcpPort_ ? "127.0.0.1" : "") << "'\nunix_socket_directories = '" << dir_
         << "'\nfsync = off\nsynchronous_commit = off\nfull_page_writes = off\nmax_connections = 40\n";
    // The password role first: everyone else is trusted.
    std::ofstream hba(dir_ + "/data/pg_hba.conf", std::ios::trunc);
    hba << "local all " << kLoginRole << " scram-sha-256\nlocal all all trust\n";
    if (tcpPort_) {
      conf << "port = " << tcpPort_ << "\n";
      hba << "host all all 127.0.0.1/32 trust\n";
    }
  }
  if (AsRoot()) {  // the files above are root's: hand them over
    const std::string own = "chown postgres:postgres '" + dir_ + "/data/postgresql.conf' '" + dir_ + "/data/pg_hba.conf'";
    if (std::system(own.c_str()) != 0) {
      reason = "cannot hand the configuration to postgres";
      return false;
    }
  }
  if (!Start()) {
    reason = "the server did not start: see " + dir_ + "/fixture.log";
    return false;
  }
  store::ServerLink link(Conninfo());
  if (!link.Connect(10000, reason) ||
      !link.Exec(std::string("CREATE ROLE ") + kLoginRole + " LOGIN SUPERUSER PASSWORD '" + kLoginPassword + "'", {},
                 nullptr, nullptr, reason)) {
    return false;
  }
  return true;
}

bool PostgresServer::Start() {
  // With -w pg_ctl waits, up to 30 seconds, until the server is up, so Create can connect right
  // after.
  running_ = Command(std::string(kPostgresBin) + "/pg_ctl -w -t 30 -D '" + dir_ + "/data' -l '" + dir_ +
                     "/server.log' start");
  return running_;
}

bool PostgresServer::Stop() {
  const bool stopped = Command(std::string(kPostgresBin) + "/pg_ctl -w -t 30 -m fast -D '" + dir_ + "/data' stop");
  // After a failed stop running_ stays true, and the destructor tries again.
  if (stopped) running_ = false;
  return stopped;
}

std::string PostgresServer::Conninfo(const std::string& database) const {
  if (tcpPort_) return "host=127.0.0.1 port=" + std::to_string(tcpPort_) + " user=postgres dbname=" + database;
  // libpq takes a host that begins with a slash as a socket directory.
  return "host=" + dir_ + " user=postgres dbname=" + database;
}

std::string PostgresServer::NewDatabase(std::string& reason) {
  // The number is used up even when CREATE DATABASE fails, so no name comes twice: zel_test_1,
  // zel_test_2 and so on.
  const std::string name = "zel_test_" + std::to_string(++databases_);
  store::ServerLink link(Conninfo());
  if (!link.Connect(10000, reason) || !link.Exec("CREATE DATABASE " + name, {}, nullptr, nullptr, reason)) return "";
  return name;
}

}  // namespace zel::testing
