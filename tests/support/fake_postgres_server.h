// A hostile PostgreSQL server of a test's own on 127.0.0.1: enough of the
// wire protocol (version 3) for libpq to log in and send statements, each
// answered with the notices and the error the test gives, texts and all
// (escape sequences, BEL, CR, line breaks). It refuses TLS, so that libpq
// goes on in plain text; one connection at a time.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zel::testing {

struct PgMessage {
  std::string severity;  // ERROR, FATAL, WARNING, NOTICE, ...
  std::string sqlstate;  // "28P01"
  std::string text;      // the primary message, as the server sends it
};

class FakePostgresServer {
 public:
  // With `loginError` every login is refused with it; otherwise every login
  // succeeds and every statement gets `notices`, then `error`.
  FakePostgresServer(std::optional<PgMessage> loginError, std::vector<PgMessage> notices, PgMessage error);
  ~FakePostgresServer();
  FakePostgresServer(const FakePostgresServer&) = delete;
  FakePostgresServer& operator=(const FakePostgresServer&) = delete;

  int Port() const { return port_; }
  // The logins it has seen.
  int Logins() const { return logins_.load(); }

 private:
  void Serve();
  void Answer(int client);

  std::optional<PgMessage> loginError_;
  std::vector<PgMessage> notices_;
  PgMessage error_;
  int listener_ = -1;
  int stopFd_ = -1;
  int port_ = 0;
  std::atomic<int> logins_{0};
  std::thread thread_;
};

}  // namespace zel::testing
